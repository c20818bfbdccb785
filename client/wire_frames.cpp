#include "client/wire_frames.h"

#include <cstring>

#include "base/little_endian.h"

namespace zu::client {

using adt::string::xstring;

namespace {

// Lengths travel as the low 32 bits; the client never builds a payload near 4 GiB (a typed line is
// at most 1 MiB).
void append_u32(xstring& out, uint64_t v) {
    char b[4];
    store_le32(b, uint32_t(v));
    out.append_bytes(b, 4);
}

} // namespace

void login_frame(const xstring& user, const xstring& password, xstring& out) {
    // Sized once, so no growth leaves a copy of the password behind in a freed block.
    uint64_t at = out.length;
    char* p = out.resize(at + 12 + user.length + password.length) + at;
    store_le32(p, uint32_t(8 + user.length + password.length));
    store_le32(p + 4, uint32_t(user.length));
    if (user.length) std::memcpy(p + 8, user.data, user.length);
    store_le32(p + 8 + user.length, uint32_t(password.length));
    if (password.length) std::memcpy(p + 12 + user.length, password.data, password.length);
}

void command_frame(const xstring& command, xstring& out) {
    append_u32(out, command.length);
    out.append_bytes(command.data, command.length);
}

void wipe_secret(xstring& s) {
    volatile char* p = s.data;
    for (uint64_t i = 0; p && i < s.capacity; i++) p[i] = 0;
    s.resize(0);
}

} // namespace zu::client
