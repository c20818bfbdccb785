// Reading a secret (a password) from standard input.
#pragma once

#include <string>

namespace zu::platform {

// Reads one line from standard input without its line end (a final line without one counts).
// When standard input is a terminal, the typed characters are not echoed, and `prompt` is shown on
// standard error first. False at the end of input before any byte, or on a read error.
bool read_secret_line(const char* prompt, std::string& out);

} // namespace zu::platform
