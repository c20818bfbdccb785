// The start-up script "init.tdb": statements run once when the local shell starts or the library
// is loaded.
#pragma once

#include "engine/catalogue.h"

namespace zu {

inline constexpr char init_script_file[] = "init.tdb";

// Runs the statements of the script at `path` (relative to the working folder) on the engine,
// each through voru_execute, in file order. Statements are its lines as every statement line is
// read (engine/script_line.h: a line feed or CR LF ends one, empty lines are skipped), up to the
// size the file had when it was opened.
// Reports on standard output and carries on without a script when the file is no regular file (a
// folder, FIFO or device is refused before any read), cannot be opened, or its line buffer cannot
// be had for want of memory: nothing of it then runs; a read error stops it there. Stops at the
// first statement that fails, printing it with its index among the statements (from 0); the
// statements before it keep their effect. A statement that script_line_usable refuses (a NUL byte,
// a first byte that is no text) or a line longer than statement_line_limit fails so without
// running, its reason printed after it. Results are thrown away; each statement gets an empty
// result set.
void init_script_run(db::voru* engine, const char* path = init_script_file);

} // namespace zu
