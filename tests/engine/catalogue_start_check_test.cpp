// At start each record of "tdb.meta" is checked against its row file, and row files that no record
// names are named: a damaged byte of the catalogue must never move, empty or hide a table in
// silence. Every case goes through the real start (voru_create on a temporary folder).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "engine/catalogue.h"
#include "engine/row_file_check.h"
#include "tests/support/fault_injection.h"
#include "tests/support/temp_db.h"

namespace {

namespace fs = std::filesystem;
using zu::test::read_file;
using zu::test::temp_db;
using zu::test::write_file;

using zu::test::memory_temp_folder;

// Table t of record 0 in a catalogue that holds it first: one i32 field "a", width 4.
// Record: name length (8), "t", field count (8), field record (8 + 1 + 8 + 16), width (8), begin
// (11), end (11), count (8).
constexpr size_t name_at = 16;
constexpr size_t begin_at = 8 + 8 + 1 + 8 + 33 + 8;
constexpr size_t end_at = begin_at + 11;
constexpr size_t count_at = end_at + 11;

std::string rendered_cell(const zu::value_cell& c) {
    return std::string(reinterpret_cast<const char*>(c.value), sizeof c.value) + std::string(c.bytes ? c.bytes : "", c.length);
}

std::string rendered(const zu::result_set& rs) {
    std::string out;
    for (uint64_t r = 0; r < rs.rows.size; ++r) {
        for (uint64_t c = 0; c < rs.rows[r].cells.size; ++c) out += rendered_cell(rs.rows[r].cells[c]) + "|";
        out += "\n";
    }
    return out;
}

// What a user sees of each table: its line of "show", its fields and every row with its time.
std::map<std::string, std::string> tables_seen(temp_db& db) {
    std::map<std::string, std::string> seen;
    zu::test::outcome shown = db.run("show x");
    for (uint64_t r = 0; r < shown.rs.rows.size; ++r) {
        std::string name = zu::test::cell_text(shown.rs.rows[r].cells[0]);
        std::string& out = seen[name];
        for (uint64_t c = 0; c < shown.rs.rows[r].cells.size; ++c) out += rendered_cell(shown.rs.rows[r].cells[c]);
        zu::test::outcome fields = db.run("field_of " + name);
        out += rendered(fields.rs);
        std::string view = "view " + name;
        for (uint64_t f = 0; f < fields.rs.rows.size; ++f) view += " " + zu::test::cell_text(fields.rs.rows[f].cells[0]);
        out += rendered(db.run(view + " btw 0001-01-01 00:00:00 9999-12-31 23:59:59 max 1000").rs);
    }
    return seen;
}

// Every file of the data folder with its bytes.
std::map<std::string, std::string> row_files() {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator("tdb")) files[e.path().filename().string()] = read_file(e.path());
    return files;
}

// A database with table t (three rows over a day) and table u (two fields, one row), closed; the
// catalogue, its previous copy and the row files as they stand are kept to start from again.
struct damaged_start : memory_temp_folder, temp_db {
    std::string meta, backup;
    std::map<std::string, std::string> files, seen;
    std::string messages, damaged; // what the last start said, and the catalogue it started on

    damaged_start() {
        EXPECT_TRUE(ok("create t a i32"));
        EXPECT_TRUE(ok("create u b i64 c string"));
        EXPECT_TRUE(ok("push x t a values 1 at 2026-03-01 10:00:00"));
        EXPECT_TRUE(ok("push x t a values 2 at 2026-03-01 10:00:05"));
        EXPECT_TRUE(ok("push x t a values 3 at 2026-03-02 09:30:00.25"));
        EXPECT_TRUE(ok("push x u b c values 7 seven at 2026-04-01 00:00:00"));
        seen = tables_seen(*this);
        close();
        meta = read_file("tdb.meta");
        backup = read_file("tdb.meta.bak");
        files = row_files();
    }

    // Starts on the catalogue with byte `at` changed by `flip` (none when at is past the end),
    // from the kept files; the start's messages go to `messages`.
    void start_damaged(size_t at, uint8_t flip, bool with_backup = true) {
        close();
        damaged = meta;
        if (at < damaged.size()) damaged[at] = static_cast<char>(damaged[at] ^ flip);
        start_on(damaged, with_backup);
    }
    void start_on(const std::string& bytes, bool with_backup = true) {
        close();
        for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
        fs::create_directory("tdb");
        for (const auto& [name, rows] : files) write_file("tdb/" + name, rows);
        write_file("tdb.meta", bytes);
        if (with_backup) write_file("tdb.meta.bak", backup);
        testing::internal::CaptureStdout();
        open();
        messages = testing::internal::GetCapturedStdout();
    }
    bool named(const std::string& table) const {
        return messages.find("\"" + table + "\"") != std::string::npos ||
               messages.find("tdb/" + table + " ") != std::string::npos;
    }
};

enum class outcome { loads_as_before, set_aside };

TEST(CatalogueStartCheck, EachOneByteDamageOfATableIsNamedAndMovesNoRow) {
    struct row {
        const char* name;
        size_t at;
        uint8_t flip;
        bool with_backup;
        outcome t;
        const char* message; // a part of what the start says
    };
    const row cases[] = {
        {"a name byte (t becomes u: two tables named u)", name_at, 0x01, true, outcome::set_aside, "row file tdb/t (48 bytes) belongs to no table"},
        {"a name byte (t becomes v)", name_at, 0x02, true, outcome::set_aside, "\"v\" set aside: its row file is missing"},
        {"a begin byte (2026 becomes 2030)", begin_at, 0x04, true, outcome::set_aside, "\"t\" set aside: its begin 2030-03-01 10:00:00"},
        {"a begin byte (the day)", begin_at + 3, 0x02, true, outcome::set_aside, "\"t\" set aside"},
        {"a begin byte out of the calendar (month 15)", begin_at + 2, 0x0c, true, outcome::set_aside, "\"t\" set aside"},
        {"an end byte (2026 becomes 2030)", end_at, 0x04, true, outcome::loads_as_before, "its end 2030-03-02 09:30:00.25 disagrees"},
        {"an end byte, no previous catalogue", end_at, 0x04, false, outcome::set_aside, "\"t\" set aside: its begin 2026-03-01 10:00:00 and end 2030"},
        {"an end byte out of the calendar (hour 25)", end_at + 4, 0x10, false, outcome::loads_as_before, "its end"},
        {"a count byte (3 becomes 2)", count_at, 0x01, true, outcome::loads_as_before, "3 rows in its row file, 2 in tdb.meta"},
        {"a count byte (3 becomes 0)", count_at, 0x03, true, outcome::loads_as_before, "3 rows in its row file, 0 in tdb.meta"},
        {"a count byte (3 becomes 259)", count_at + 1, 0x01, false, outcome::loads_as_before, "3 rows in its row file, 259 in tdb.meta"},
    };
    damaged_start db;
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        db.start_damaged(c.at, c.flip, c.with_backup);
        EXPECT_NE(db.messages.find(c.message), std::string::npos) << db.messages;
        EXPECT_EQ(read_file("tdb.meta.damaged"), db.damaged);
        std::map<std::string, std::string> seen = tables_seen(db);
        EXPECT_EQ(seen["u"], db.seen["u"]);
        if (c.t == outcome::loads_as_before) {
            EXPECT_EQ(seen["t"], db.seen["t"]);
            // The end is the last row's again: an earlier time is refused, a later one taken.
            EXPECT_EQ(db.refusal_of("push x t a values 9 at 2026-03-02 09:00:00"), "out_of_order_time");
            EXPECT_EQ(db.refusal_of("push x t a values 9 at 2026-03-02 09:30:01"), "ok");
            continue;
        }
        EXPECT_EQ(db.run("show x").rs.rows.size, 1u);
        EXPECT_EQ(db.refusal_of("view t a"), "no_such_table");
        // The rows stay where they were, and no new table takes their file over.
        EXPECT_EQ(db.refusal_of("create t a i32"), "file_exists");
        EXPECT_EQ(row_files()["t"], db.files["t"]);
        // Two more starts: the damaged copy, the only one that holds the record, stays, and the
        // row file is named each time.
        db.reopen();
        testing::internal::CaptureStdout();
        db.reopen();
        std::string later = testing::internal::GetCapturedStdout();
        EXPECT_NE(later.find("row file tdb/t (48 bytes) belongs to no table"), std::string::npos) << later;
        EXPECT_EQ(read_file("tdb.meta.damaged"), db.damaged);
        EXPECT_FALSE(fs::exists("tdb.meta.damaged.1"));
        EXPECT_EQ(row_files()["t"], db.files["t"]);
    }
}

// Every byte of a small catalogue damaged in turn: each table either loads exactly as before or is
// named, and no row file changes.
TEST(CatalogueStartCheck, NoOneByteDamageChangesATableInSilence) {
    damaged_start db;
    for (size_t at = 0; at < db.meta.size(); ++at) {
        for (uint8_t flip : {0x01, 0x10, 0x80}) {
            db.start_damaged(at, flip);
            std::map<std::string, std::string> seen = tables_seen(db);
            for (const auto& [name, before] : db.seen)
                EXPECT_TRUE(seen[name] == before || db.named(name))
                    << "byte " << at << " ^ " << int(flip) << " changed table " << name << " in silence\n" << db.messages;
            std::map<std::string, std::string> files = row_files();
            for (const auto& [name, rows] : db.files) EXPECT_EQ(files[name], rows) << "byte " << at << " ^ " << int(flip);
        }
    }
}

// A catalogue cut short loses the records behind the cut: each of those tables is named by its row
// file, which stays as it is.
TEST(CatalogueStartCheck, ACutShortCatalogueNamesEverySkippedTable) {
    memory_temp_folder in_memory;
    temp_db db;
    for (const char* t : {"a", "b", "c", "d", "e"}) {
        ASSERT_TRUE(db.ok(std::string("create ") + t + " x i32"));
        ASSERT_TRUE(db.ok(std::string("push x ") + t + " x values 7 at 2024-01-01 00:00:00"));
    }
    db.close();
    std::string meta = read_file("tdb.meta");
    write_file("tdb.meta", meta.substr(0, 8 + 88 + 40)); // a whole, b cut in its field record
    testing::internal::CaptureStdout();
    db.open();
    std::string messages = testing::internal::GetCapturedStdout();
    EXPECT_EQ(db.run("show x").rs.rows.size, 1u);
    for (const char* t : {"b", "c", "d", "e"}) {
        EXPECT_NE(messages.find(std::string("row file tdb/") + t + " (16 bytes) belongs to no table"), std::string::npos)
            << t << "\n" << messages;
        EXPECT_EQ(db.refusal_of(std::string("create ") + t + " x i32"), "file_exists") << t;
    }
    EXPECT_EQ(read_file("tdb.meta.damaged"), meta.substr(0, 8 + 88 + 40));
}

// A row file that cannot be read tells nothing about its record: the record is taken as it stands
// and reported unread, not mended (which would keep the catalogue aside as damaged).
TEST(CatalogueStartCheck, ARowFileThatCannotBeReadLeavesItsRecordUnmended) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t x i32"));
    ASSERT_TRUE(db.ok("push x t x values 7 at 2024-01-01 00:00:00"));
    zu::db::table* t = zu::db::find_table(*db.db, zu::adt::text_view::from_cstr("t"));
    ASSERT_NE(t, nullptr);
    // A descriptor that refuses reads stands in for a disk that fails them.
    int readable = t->store->fd;
    t->store->fd = ::open("tdb/t", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(t->store->fd, 0);
    zu::db::catalogue_witness none;
    testing::internal::CaptureStdout();
    zu::db::row_file_verdict verdict = zu::db::check_row_file(*t, none);
    std::string messages = testing::internal::GetCapturedStdout();
    ::close(t->store->fd);
    t->store->fd = readable;
    EXPECT_EQ(verdict, zu::db::row_file_verdict::unread);
    EXPECT_EQ(messages, "table \"t\": its row file cannot be read; its record is taken as it stands\n");
    EXPECT_EQ(t->row_count, 1u);
}

// Table t given other fields at the same begin by commands that answered, the process then
// killed before it saved again: no damage, the new table loads. A field name damaged in "tdb.meta"
// alone afterwards is still caught through "tdb.meta.bak".
TEST(CatalogueStartCheck, ATableReplacedByACommandThatAnsweredIsNoDamage) {
    const std::string at = " at 2026-03-01 10:00:00";
    const std::string backups = "create t a i64;push x t a values 5" + at + ";backup x bin t.gz;backup x cmd t_cmd.gz;" +
                                "save t x bin t.bin;save t x cmd t.sm;drop t";
    struct {
        const char* name;
        std::string commands; // run by a process that is then killed, each separated by ';'
    } cases[] = {
        {"a binary load", "load t x bin t.bin"},
        {"a script load", "load t x cmd t.sm"},
        {"a script load whose script loads the table", "load z x cmd nested.sm"},
        {"a binary restore", "restore x bin t.gz"},
        {"a statement restore", "restore x cmd t_cmd.gz"},
        {"a drop and a create", "drop t;create t a i64;push x t a values 5" + at},
    };
    memory_temp_folder in_memory;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_db db;
        write_file("nested.sm", "create z q i16\nload t x bin t.bin\n");
        auto run_all = [&](const std::string& list) {
            for (size_t from = 0; from < list.size();) {
                size_t end = std::min(list.find(';', from), list.size());
                EXPECT_TRUE(db.ok(list.substr(from, end - from))) << list.substr(from, end - from);
                from = end + 1;
            }
        };
        run_all(backups);
        run_all("create t a i32;push x t a values 1" + at);
        db.close();
        zu::test::run_in_child([&] {
            db.open();
            run_all(c.commands);
        });
        testing::internal::CaptureStdout();
        db.open();
        std::string messages = testing::internal::GetCapturedStdout();
        EXPECT_EQ(messages.find("set aside"), std::string::npos) << messages;
        EXPECT_FALSE(fs::exists("tdb.meta.damaged"));
        std::map<std::string, std::string> seen = tables_seen(db);
        EXPECT_NE(seen["t"].find("i64"), std::string::npos) << seen["t"];
        EXPECT_EQ(db.run("view t a").rs.rows.size, 1u);
        db.close();
        // The field's name ("a" becomes "c") in the record of t, which the catalogue holds first.
        std::string meta = read_file("tdb.meta");
        constexpr size_t field_name_at = 8 + 8 + 1 + 8 + 8;
        ASSERT_EQ(meta[field_name_at], 'a');
        meta[field_name_at] = 'c';
        write_file("tdb.meta", meta);
        testing::internal::CaptureStdout();
        db.open();
        messages = testing::internal::GetCapturedStdout();
        EXPECT_NE(messages.find("table \"t\" set aside: its fields differ from those tdb.meta.bak holds for it"),
                  std::string::npos)
            << messages;
    }
}

}  // namespace
