// What a client's file commands may name. The server may run with rights its clients should not
// have, so its engine confines the file names of "export", "save", "backup", "import", "load" and
// "restore" to its working folder, and refuses there the files that make up the server itself:
// the configuration file, the log and the program.
#pragma once

#include "engine/catalogue.h"

namespace zu::server {

// Records the program's and the log's paths (server_main, before the configuration is read).
void set_server_files(const char* program, const char* log);

// Turns the engine's confinement on, guarding the configuration file of the working folder and the
// files given to set_server_files, each with its links resolved. False when memory ran out: the
// engine must then not serve clients.
bool confine_file_names(db::voru& engine);

} // namespace zu::server
