// Who made the programs and which build they are: the texts of the shells' version lines.
#pragma once

#include "base/xstring.h"

namespace zu {

inline constexpr char program_author[] = "qlx_voru developers";
inline constexpr char program_contact[] = "qlx_voru@localhost";
inline constexpr char program_code_name[] = "tesk";
inline constexpr char program_build_identifier[] = "linux-x86_64";

// "major.minor.patch-build@" followed by the build identifier.
adt::string::xstring program_version_text(unsigned major, unsigned minor, unsigned patch, unsigned build);

} // namespace zu
