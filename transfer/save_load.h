// "save" and "load": one table to and from a binary table file ("qttb") or a statement script.
#pragma once

#include <cstdint>

#include "engine/catalogue.h"

namespace zu::db {

// save <table> <any> <mode> <path> [r...]
// load <table> <any> <mode> <path>
// Run under the engine lock held exclusively ("load" also from voru_replay under its caller's
// lock). Leave the result set untouched. False on any failure.
// A load replaces the table of its name only once the new content is complete: the binary file is
// read and checked whole first, a statement script must run to its end (a failing script gives
// every table back as it was: those it made, dropped or loaded included). A load run by a script
// is a step of the outer load (voru::replacing), which commits or puts back the whole.
bool cmd_save(voru& db, const char* command, uint64_t length);
bool cmd_load(voru& db, const char* command, uint64_t length);

} // namespace zu::db
