// Names inside a backup archive.
//
// A table's member is named by the hexadecimal text of its name's bytes (two lower-case digits per
// byte), "_" and the backup's stamp; the catalogue member is named as a table "meta" would be and
// stands last. The stamp is the local time of the backup with "_" for ":", so every name is a
// plain file name.
#pragma once

#include <cstdint>

#include "base/datetime.h"
#include "base/text_view.h"
#include "base/xstring.h"

namespace zu::transfer {

// The name whose hex part marks the catalogue member.
inline constexpr char catalogue_member_table[] = "meta";

// "YYYY-MM-DD HH_MM_SS", then "." and the nanoseconds without trailing zeros when they are not 0.
adt::xstring backup_stamp(const datetime& now);

// hex(table) + "_" + stamp.
adt::xstring backup_member_name(adt::text_view table, const adt::xstring& stamp);

// The table name a member name stands for: the hex part before the first "_", digits of either
// case, two per byte; an odd last digit is ignored. False for a name without "_" or with another
// byte in the hex part.
bool member_table_name(adt::text_view member, adt::xstring& table);

} // namespace zu::transfer
