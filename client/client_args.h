// The client's command line: user password [address [port]].
#pragma once

#include <cstdint>

#include "base/xstring.h"

namespace zu::client {

inline constexpr char default_address[] = "127.0.0.1";
// Deliberately not the server's default port (55553): each program keeps its own default as it stands.
inline constexpr uint16_t default_port = 55555;

struct client_settings {
    adt::string::xstring user;
    adt::string::xstring password;
    adt::string::xstring address; // dotted IPv4 text
    uint16_t port = default_port;
};

enum class args_read {
    ok,
    usage,    // fewer than two arguments after the program name
    bad_port, // a port that is not wholly a decimal number from 1 to 65535
};

// Reads the settings from argv[1..argc): the user name, the password, the address when there are
// at least three arguments, and the port only when there are exactly four. `usage` leaves *out
// untouched; `bad_port` leaves its port unset (a port is never taken wrapped or cut).
//
// The password is copied and then overwritten with zero bytes in argv itself, so that it no
// longer shows in the process's command line (as other users can see it in the process list).
args_read client_args_read(int argc, char** argv, client_settings* out);

// The port in `text`: one to five decimal digits and nothing else, from 1 to 65535.
bool client_port_read(const char* text, uint16_t& port);

} // namespace zu::client
