// "push": stores one row given as text, at a date and time, a time offset or the current time.
#pragma once

#include <cstdint>

#include "engine/catalogue.h"

namespace zu::db {

// push <any> <table> <field>... values <value>... [at <date> <time> | at <offset>]
// Runs under the engine lock held exclusively (voru_execute, or the caller of voru_replay).
// Leaves the result set untouched. False on any failure.
bool cmd_push(voru& db, const char* command, uint64_t length);

} // namespace zu::db
