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

bool client_args_read(int argc, char** argv, client_settings* out) {
    if (argc < 3) return false;
    out->user.assign(argv[1]);
    out->password.assign(argv[2]);
    wipe(argv[2]);
    out->address.assign(argc >= 4 ? argv[3] : default_address);
    out->port = argc == 5 ? uint16_t(adt::string::parse_u64(argv[4])) : default_port;
    return true;
}

} // namespace zu::client
