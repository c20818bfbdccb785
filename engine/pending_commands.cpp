// Commands whose subsystems have not landed yet: each answers false until its own source file
// takes over its definition (and its stub here is removed).
#include "ops/binary_requests.h"
#include "ops/push.h"
#include "ops/update.h"
#include "ops/view.h"
#include "transfer/backup.h"
#include "transfer/import_export.h"
#include "transfer/save_load.h"

namespace zu::db {

bool cmd_backup(voru&, const char*, uint64_t, result_set&) { return false; }
bool cmd_restore(voru&, const char*, bool) { return false; }

} // namespace zu::db
