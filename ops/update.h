// "update": rewrites named fields of the row stored at one time point.
#pragma once

#include <cstdint>

#include "engine/catalogue.h"

namespace zu::db {

// update <table> <any> <field> <value> ... (at <date> <time> | <any> <offset>)
// Runs under the engine lock held exclusively (voru_execute, or the caller of voru_replay).
// Leaves the result set untouched. False on any failure.
bool cmd_update(voru& db, const char* command, uint64_t length);

} // namespace zu::db
