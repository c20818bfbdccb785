// The server's configuration file "qlx_tdb.toml" in the working folder:
//
//     [server]
//     port = 55553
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

// Reads the configuration file once: returns the port and adds the users to user_table (an earlier
// entry of the same name wins). Whatever goes wrong, a port comes back: a file that is missing,
// empty or whose first statement does not parse prints "error at position: %d\n" and gives 55553
// and no users; a document the builder refuses gives the same after the builder's message. All
// messages go through the engine's message sink.
uint16_t server_config_load(const char* path = config_file_name);

} // namespace zu::server
