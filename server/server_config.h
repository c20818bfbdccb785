// The server's configuration file "qlx_tdb.toml" in the working folder:
//
//     [server]
//     port = 55553
//     max_connections = 4096      (optional, as are the two below)
//     login_timeout_ms = 5000
//     reply_timeout_ms = 30000
//     [users]
//     users_list = [ { name = "ann", password = "<digest of her password>" } ]
//
// (or one [[users.users_list]] section per user after [users]). The file holds password digests
// (qlx_voru_digest makes them), never passwords.
#pragma once

#include <cstdint>

#include "base/adt_tree.h"
#include "base/xstring.h"

namespace zu::server {

using adt::string::xstring;

inline constexpr char config_file_name[] = "qlx_tdb.toml";
inline constexpr uint16_t default_port = 55553;

// User name -> password digest text. Filled once by server_config_load before the server thread
// starts, only read afterwards (no lock).
using user_map = adt::adt_tree<xstring, xstring>;
user_map& user_table();

// The limits on connections, from the [server] table. A key that is missing, or whose value is no
// integer from 1 to its maximum, keeps its default (the latter with a message).
struct connection_settings {
    uint32_t max_connections = 4096;   // connections open at once; more are refused at accept
    uint32_t login_timeout_ms = 5000;  // a connection not logged in this long after accept is closed
    uint32_t reply_timeout_ms = 30000; // a reply that makes no progress this long closes its connection
};
inline constexpr uint32_t max_connections_ceiling = 1000000;
inline constexpr uint32_t timeout_ceiling_ms = 86400000;
// Filled by server_config_load before the server thread starts; only read afterwards.
connection_settings& server_settings();

// What the configuration load yields.
struct server_config {
    uint16_t port = default_port;
    // False when the file is there but cannot be used whole: the server must not start. The
    // message naming the key (or the place) has been printed.
    bool usable = true;
};

// Reads the configuration file once: the port, and the users added to user_table. A missing or
// empty file, or one of only comments, blank lines and spaces, prints "error at position: 0" and
// gives 55553 and no users, as before. Any file that is there must load whole: the text must
// parse to its end, `server.port` (when given) must be a whole number from 0 to 65535 (0: any free
// port), and `users.users_list` (when given) must be a list whose every entry is a table with a
// string `name` and a string `password`, no name twice.
// Anything else prints what is wrong and comes back unusable, so no mistake costs a user or a port
// silently. A usable file's keys and tables that the server does not read are named in one line,
// and the load goes on. All messages go through the engine's message sink.
server_config server_config_load(const char* path = config_file_name);

} // namespace zu::server
