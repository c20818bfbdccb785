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
// (or one [[users.users_list]] section per user after [users]). Only the low 16 bits of the port
// count. The file holds password digests (qlx_voru_digest makes them), never passwords.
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

// Reads the configuration file once: returns the port and adds the users to user_table (an earlier
// entry of the same name wins). Whatever goes wrong, a port comes back: a file that is missing,
// empty or whose first statement does not parse prints "error at position: %d\n" and gives 55553
// and no users; a document the builder refuses gives the same after the builder's message. All
// messages go through the engine's message sink.
uint16_t server_config_load(const char* path = config_file_name);

} // namespace zu::server
