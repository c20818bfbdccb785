// The wire protocol between client and server. Every unit is a frame: a u32 little-endian payload
// length N, then N payload bytes; the length 0xFFFFFFFF is the exit frame, which has no payload.
//   login frame (first): u32 U, U bytes of user name, u32 W, W bytes of password (plain);
//   command frame: a request for voru_execute, passed on unchanged (may be empty);
//   reply: status byte 0 (success) or 1 (failure), then on a command's success the result-set
//   encoding. Login replies are 01 00 00 00 00 and 01 00 00 00 01.
// A client may send its next frames before the reply: the server answers them one at a time, in
// order, each once the reply before it is out.
#pragma once

#include <cstdint>

#include "base/xstring.h"
#include "engine/result_set.h"
#include "engine/wire_buffer.h"

namespace zu::server {

using adt::string::xstring;

inline constexpr uint64_t frame_header_bytes = 4;
inline constexpr uint32_t exit_frame_length = 0xFFFFFFFF;
// The largest payload: every other length value is a length.
inline constexpr uint32_t max_payload_length = 0xFFFFFFFE;

// The largest login frame payload the server reads: a user name and a password need far less, and
// a larger frame would only buy its sender the server's time computing the digest.
inline constexpr uint32_t max_login_payload_length = 4096;
// The longest password a login can carry: the payload less its two 4-byte lengths, with an empty
// user name (a name of n bytes leaves n bytes fewer).
inline constexpr uint32_t max_login_password_length = max_login_payload_length - 2 * 4;

inline constexpr uint8_t reply_success = 0;
inline constexpr uint8_t reply_failure = 1;
inline constexpr uint64_t status_reply_bytes = 5;
// 01 00 00 00 00 and 01 00 00 00 01.
extern const char success_reply[status_reply_bytes];
extern const char failure_reply[status_reply_bytes];

// The two texts of a login frame, pointing into its payload.
struct login_frame {
    const char* user = nullptr;
    uint32_t user_length = 0;
    const char* password = nullptr;
    uint32_t password_length = 0;
};

// Reads a login frame's payload of n bytes; false when its lengths do not fit in it. Bytes after
// the password are ignored.
bool login_frame_parse(const char* payload, uint64_t n, login_frame& out);

// Appends whole frames to out.
void login_frame_append(xstring& out, const char* user, uint32_t user_length, const char* password,
                        uint32_t password_length);
void command_frame_append(xstring& out, const char* request, uint32_t length);
void exit_frame_append(xstring& out);

// True when the result set can be encoded so that a reader decodes it: every row holds one cell
// per column, with the type code of the first row's cell in that column.
bool result_set_wire_consistent(const result_set& rs);

// Replaces out with the whole reply frame of a command that succeeded with rs: length, status 0 and
// the result-set encoding. False (out then undefined) when rs is not wire-consistent or the reply
// would not fit the 32-bit length: the caller sends the failure reply instead.
bool command_reply_build(const result_set& rs, xstring& out);

// The reply frame of a view that writes its encoding in place (result_set::encoded): the head
// (length and status) is reserved first, the encoding appended behind it, then the head filled
// in. reserve: false when the 5 bytes cannot be had. fill: false when the payload would not fit
// the 32-bit length; the caller then sends the failure reply.
bool reply_head_reserve(wire_buffer& out);
bool reply_head_fill(wire_buffer& out);

} // namespace zu::server
