#include "client/client_args.h"

#include <cstring>

namespace zu::client {

namespace {

// Overwrites the bytes through a volatile pointer: a plain memset of memory that is never read
// again may be left out by the compiler.
void wipe(char* text) {
    volatile char* p = text;
    while (*p) *p++ = 0;
}

} // namespace

bool client_port_read(const char* text, uint16_t& port) {
    uint32_t value = 0;
    int digits = 0;
    for (; text[digits]; digits++) {
        char c = text[digits];
        if (c < '0' || c > '9' || digits == 5) return false;
        value = value * 10 + uint32_t(c - '0');
    }
    if (digits == 0 || value == 0 || value > 65535) return false;
    port = uint16_t(value);
    return true;
}

args_read client_args_read(int argc, char** argv, client_settings* out) {
    if (argc < 3) return args_read::usage;
    out->user.assign(argv[1]);
    out->password.assign(argv[2]);
    wipe(argv[2]);
    out->address.assign(argc >= 4 ? argv[3] : default_address);
    out->port = default_port;
    if (argc == 5 && !client_port_read(argv[4], out->port)) return args_read::bad_port;
    return args_read::ok;
}

} // namespace zu::client
