// The commands the client answers itself instead of sending them: exit, cls, version and help.
#pragma once

#include "base/xstring.h"

namespace zu::client {

enum class client_builtin { none, exit, cls, version, help };

// "exit" is the converted line exactly (so "exit " goes to the server); cls, version and help are
// prefixes of the line as typed, case included ("helpme" is help, "CLS" is a command).
client_builtin builtin_of(const char* typed_line, const adt::string::xstring& converted);

// Prints what cls, version or help show; nothing for the others.
void builtin_print(client_builtin which);

} // namespace zu::client
