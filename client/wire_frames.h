// The frames the client sends: u32 little-endian payload length, then the payload.
#pragma once

#include <cstdint>

#include "base/xstring.h"

namespace zu::client {

// The exit frame: a length field of all ones and no payload. The server closes the connection.
inline constexpr char exit_frame[4] = {'\xFF', '\xFF', '\xFF', '\xFF'};

// Appends the login frame: payload u32 user length, user bytes, u32 password length, password
// bytes (in plain text, as the server expects it).
void login_frame(const adt::string::xstring& user, const adt::string::xstring& password,
                 adt::string::xstring& out);

// Appends the command frame: the command's bytes as the payload.
void command_frame(const adt::string::xstring& command, adt::string::xstring& out);

// Overwrites a string's bytes (up to its capacity) with zeros and empties it: for buffers that
// held the password.
void wipe_secret(adt::string::xstring& s);

} // namespace zu::client
