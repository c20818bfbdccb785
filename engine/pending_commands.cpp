// Commands whose subsystems have not landed yet: each answers false until its own source file
// takes over its definition (and its stub here is removed).
#include "transfer/backup.h"

namespace zu::db {

bool cmd_backup(voru&, const char*, uint64_t, result_set&) { return false; }
bool cmd_restore(voru&, const char*, bool) { return false; }

} // namespace zu::db
