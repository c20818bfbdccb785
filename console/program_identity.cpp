/*
 * Formats the version numbers and the build identifier into one text.
 */
#include "console/program_identity.h"

#include <cstdio>

namespace zu {

adt::string::xstring program_version_text(unsigned major, unsigned minor, unsigned patch, unsigned build) {
    // Four ten-digit numbers, four separators, the identifier and the NUL take 57 bytes.
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u-%u@%s", major, minor, patch, build, program_build_identifier);
    adt::string::xstring out;
    out.assign(text);
    return out;
}

} // namespace zu
