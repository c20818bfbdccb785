// The running program: its own folder, the working folder, and a detached run.
#pragma once

#include <string>

namespace zu::platform {

// The folder that holds the program's executable file as the system knows it (links resolved),
// without a trailing "/"; when that cannot be read, the folder part of `argv0` ("." when it has
// none).
std::string program_folder(const char* argv0);

// The program's executable file as the system knows it (links resolved); `argv0` when that cannot
// be read.
std::string program_path(const char* argv0);

// Makes the folder the working folder; false when it cannot.
bool change_working_folder(const char* path);

// Leaves the terminal: the process forks, the parent ends at once with status 0, and the child
// goes on in a new session with standard input, output and error on /dev/null. Returns true in the
// child; false (nothing changed) when the fork fails. Call it before any thread is started.
bool detach_from_terminal();

// The process id.
long process_id();

} // namespace zu::platform
