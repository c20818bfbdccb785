// The library's start-up hook, linked as the very last object of the library.
//
// A shared object runs its initialisers in link order, and the start-up script may run any command,
// so every table that the engine builds at start-up (the per-row-class operations, the checksum
// table, the match finder's pool, ...) must be ready first: hence an object of its own at the end
// of the link line, which only calls into what the objects before it define.
#include "lib/library_engine.h"

__attribute__((constructor)) static void on_library_load() { zu::lib::library_init(); }
