// Test fixtures: a fresh temporary working folder, and an engine opened in one.
//
// The engine keeps its data in the working folder ("tdb/", "tdb.meta"), so each fixture creates a
// unique folder, makes it the working folder for its lifetime, and goes back and removes it at the
// end. ctest runs each test in a process of its own, so changing the working folder is safe.
//
//     zu::test::temp_db db;
//     ASSERT_TRUE(db.ok("create t a i32"));
//     EXPECT_EQ(db.refusal_of("drop nosuch"), "no_such_table");
//     zu::test::outcome r = db.run("show x");   // r.ok and r.rs, a result_set the outcome owns
//     EXPECT_EQ(zu::test::cell_text(r.rs.rows[0].cells[0]), "t");
//     db.reopen();                              // close the engine (saving the catalogue), open again
//
// Header-only: every test program compiles tests/support/*.cpp, and most of them do not link the
// engine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "engine/result_set.h"
#include "command/command_entry.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace zu::test {

// What one command gave: its success flag and the result set it filled.
struct outcome {
    bool ok = false;
    result_set rs;
};

// An engine opened in a fresh temporary working folder.
class temp_db : public temp_folder {
public:
    temp_db() { open(); }   // voru_create in the new folder (which creates "tdb/")
    ~temp_db() { close(); } // voru_close, then the folder goes

    // voru_execute of the command's bytes (any bytes, NULs included).
    outcome run(std::string_view command) {
        outcome out;
        out.ok = zu::db::voru_execute(db, command.data(), command.size(), out.rs);
        return out;
    }
    bool ok(std::string_view command) { return run(command).ok; }
    // The reason a command was refused, by its code's name ("no_such_table"); "ok" when it
    // succeeded. A test of a failure checks this, so a command failing for another reason shows.
    std::string refusal_of(std::string_view command) {
        if (ok(command)) return "ok";
        return zu::db::refusal_code_name(zu::db::last_refusal().code);
    }
    // voru_replay, the path statements take inside other commands.
    bool replay(std::string_view statement) { return zu::db::voru_replay(db, statement.data(), statement.size()); }

    void close() { // voru_close; db becomes null
        zu::db::voru_close(db);
        db = nullptr;
    }
    void open() { // voru_create in the same folder
        if (!db) db = zu::db::voru_create();
    }
    void reopen() {
        close();
        open();
    }

    zu::db::voru* db = nullptr;
};

// Readers of result cells for assertions.
inline std::string cell_text(const value_cell& cell) { return std::string(cell.bytes ? cell.bytes : "", cell.length); }
inline uint64_t cell_u64(const value_cell& cell) { return value_integer_bits(cell); }
inline std::string column_names(const result_set& rs) {
    std::string out;
    for (uint64_t i = 0; i < rs.columns.size; ++i) {
        if (i) out += ",";
        out.append(rs.columns[i].c_str(), rs.columns[i].length);
    }
    return out;
}

} // namespace zu::test
