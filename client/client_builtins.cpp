/*
 * Sorts a typed line into a built-in command or none, then prints that command's output.
 * Classifying has no side effects, so ending the program on exit is left to the caller.
 */
#include "client/client_builtins.h"

#include <cstdio>
#include <cstring>

#include "client/client_identity.h"
#include "console/program_identity.h"

namespace zu::client {

namespace {

// Prefix match, case-sensitive and without skipping blanks: "help me" and "helpx" both match
// "help", " help" does not.
bool starts_with(const char* line, const char* word) { return std::strncmp(line, word, std::strlen(word)) == 0; }

} // namespace

client_builtin builtin_of(const char* typed_line, const adt::string::xstring& converted) {
    // Only exit is tested on the converted text; the other commands look at the raw typed bytes.
    if (adt::string::xstring::compare(converted, "exit", 4) == 0) return client_builtin::exit;
    if (starts_with(typed_line, "cls")) return client_builtin::cls;
    if (starts_with(typed_line, "version")) return client_builtin::version;
    if (starts_with(typed_line, "help")) return client_builtin::help;
    return client_builtin::none;
}

void builtin_print(client_builtin which) {
    switch (which) {
    // ANSI sequences: erase the whole screen, then move the cursor to the top left.
    case client_builtin::cls: std::printf("\x1b[2J\x1b[H"); break;
    case client_builtin::version: {
        // The named local keeps the c_str() pointer valid during printf.
        adt::string::xstring version = client_version_text();
        std::printf("version: %s, author: %s, mail: %s, code: %s.\n", version.c_str(), program_author, program_contact,
                    program_code_name);
        break;
    }
    case client_builtin::help:
        std::printf("    help      show this help infomation.\n");
        std::printf("    exit      exit this application.\n");
        std::printf("    version   show version.\n");
        std::printf("    cls       clear screen.\n");
        std::printf("              all other string will as be a sql to execute.\n");
        break;
    case client_builtin::none:
    case client_builtin::exit: break;
    }
}

} // namespace zu::client
