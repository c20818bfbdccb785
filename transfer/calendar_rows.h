// The calendar check of a whole row file that arrived from outside (a loaded table file, a
// restored raw backup): its dates and times must be values a text form can give and read back.
#pragma once

#include "engine/catalogue.h"

namespace zu::transfer {

// Reads every row of t's open row file and refuses, bad_file, the first whose date, time or
// datetime field holds no calendar value, naming `source`, the row, the table and the field. False
// also when a row cannot be read (io_error). Nothing is changed. Checked once the file is in place
// and before it is kept, so a refusal gives the old table back.
bool check_calendar_rows(db::table& t, const char* source);

} // namespace zu::transfer
