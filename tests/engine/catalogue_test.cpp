// The catalogue file "tdb.meta": its bytes, its previous copy, safe saves and hostile files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/datetime.h"
#include "engine/catalogue.h"
#include "engine/table_commands.h"
#include "tests/support/datetime_make.h"
#include "tests/support/fault_injection.h"
#include "tests/support/temp_db.h"

namespace {

namespace fs = std::filesystem;
using zu::test::cell_text;
using zu::test::cell_u64;
using zu::test::make_datetime;
using zu::test::read_file;
using zu::test::temp_db;
using zu::test::write_file;

// Builds catalogue bytes the way the file format lays them out, independently of the engine.
struct meta_bytes {
    std::string b;
    meta_bytes& u64(uint64_t v) {
        for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
        return *this;
    }
    meta_bytes& text(const std::string& s) {
        u64(s.size());
        b += s;
        return *this;
    }
    meta_bytes& field(const std::string& name, uint8_t size_code, uint8_t kind, uint8_t category, uint64_t offset,
                      uint64_t size) {
        text(name);
        b.push_back(static_cast<char>(size_code));
        b.push_back(static_cast<char>(kind));
        b.push_back(static_cast<char>(category));
        b.append(5, '\0');
        return u64(offset).u64(size);
    }
    meta_bytes& zero_times() {
        b.append(22, '\0');
        return *this;
    }
    // Blob tail with zero begin and end.
    meta_bytes& tail(uint64_t width, uint64_t rows) { return u64(width).zero_times().u64(rows); }
};

// One table "name" with one i32 field "a" as its only field.
meta_bytes one_i32_table(meta_bytes m, const std::string& name) {
    return m.text(name).u64(1).field("a", 2, 0, 0, 0, 4).tail(4, 0);
}

uint64_t table_count(temp_db& db) { return db.run("show x").rs.rows.size; }

TEST(Catalogue, EmptyCatalogueIsEightZeroBytes) {
    temp_db db;
    EXPECT_TRUE(fs::is_directory("tdb"));
    db.close();
    EXPECT_EQ(read_file("tdb.meta"), std::string(8, '\0'));
    db.open();
    zu::test::outcome r = db.run("show x");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.rs.columns.size, 0u);
    ASSERT_TRUE(db.ok("create t a i32"));
    zu::db::drop_all(*db.db);
    EXPECT_EQ(read_file("tdb.meta"), std::string(8, '\0'));
    EXPECT_FALSE(fs::exists("tdb/t"));
}

TEST(Catalogue, OneTableIsNinetySixBytes) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    std::string expected = one_i32_table(meta_bytes().u64(1), "t").b;
    ASSERT_EQ(expected.size(), 96u);
    EXPECT_EQ(read_file("tdb.meta"), expected);
}

TEST(Catalogue, FieldRecordsComeInNameOrder) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t b u08 a u64"));
    std::string expected =
        meta_bytes().u64(1).text("t").u64(2).field("a", 3, 1, 0, 1, 8).field("b", 0, 1, 0, 0, 1).tail(9, 0).b;
    EXPECT_EQ(read_file("tdb.meta"), expected);
}

TEST(Catalogue, EverySaveKeepsExactlyOnePreviousCopy) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    std::string first = read_file("tdb.meta");
    ASSERT_TRUE(db.ok("create u a i32"));
    std::string second = read_file("tdb.meta");
    EXPECT_EQ(read_file("tdb.meta.bak"), first);
    ASSERT_TRUE(db.ok("drop t"));
    EXPECT_EQ(read_file("tdb.meta.bak"), second);
    EXPECT_FALSE(fs::exists("tdb.meta.tmp"));
}

TEST(Catalogue, FailedSaveKeepsTheCatalogueFile) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    std::string before = read_file("tdb.meta");
    std::string backup = read_file("tdb.meta.bak");
    // A folder where the save writes its new file makes every save fail before anything is renamed.
    fs::create_directory("tdb.meta.tmp");
    testing::internal::CaptureStdout();
    // A create, a drop or a table's first row whose save fails has not happened; each names the step.
    for (const char* command : {"create u a i32", "drop t", "push x t a values 1 at 2024-01-01 00:00:00"}) {
        EXPECT_EQ(db.refusal_of(command), "io_error") << command;
        EXPECT_EQ(std::string(zu::db::last_refusal().text),
                  "the catalogue cannot be saved: tdb.meta.tmp cannot be opened: File exists")
            << command;
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "save failed\nsave failed\nsave failed\n");
    EXPECT_EQ(read_file("tdb.meta"), before);
    EXPECT_EQ(read_file("tdb.meta.bak"), backup);
    EXPECT_FALSE(fs::exists("tdb/u"));
    EXPECT_EQ(read_file("tdb/t"), "");
    fs::remove("tdb.meta.tmp");
    db.reopen();
    EXPECT_EQ(table_count(db), 1u);
}

TEST(Catalogue, TablesAndFieldsSurviveReopening) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t b u08 a u64"));
    ASSERT_TRUE(db.ok("create s x string y datetime"));
    db.reopen();
    zu::test::outcome shown = db.run("show x");
    ASSERT_EQ(shown.rs.rows.size, 2u);
    EXPECT_EQ(cell_text(shown.rs.rows[0].cells[0]), "s");
    EXPECT_EQ(cell_u64(shown.rs.rows[0].cells[4]), 267u);
    EXPECT_EQ(cell_text(shown.rs.rows[1].cells[0]), "t");
    zu::test::outcome fields = db.run("field_of t");
    ASSERT_EQ(fields.rs.rows.size, 2u);
    EXPECT_EQ(cell_text(fields.rs.rows[0].cells[0]), "a");
    EXPECT_EQ(cell_text(fields.rs.rows[0].cells[1]), "u64");
    EXPECT_EQ(cell_u64(fields.rs.rows[0].cells[2]), 1u);
    EXPECT_EQ(cell_text(fields.rs.rows[1].cells[0]), "b");
    EXPECT_EQ(cell_u64(fields.rs.rows[1].cells[3]), 1u);
    ASSERT_NE(zu::db::find_table(*db.db, zu::adt::text_view::from_cstr("t"))->store, nullptr);
}

TEST(Catalogue, DataFolderWithoutCatalogueStartsEmpty) {
    temp_db db;
    db.close();
    fs::remove("tdb.meta");
    db.open();
    EXPECT_EQ(table_count(db), 0u);
}

TEST(Catalogue, TimeKeyCountsNanosecondsFromBegin) {
    zu::db::table t;
    t.begin = make_datetime(2024, 2, 28, 23, 59, 59, 500);
    struct row {
        const char* name;
        zu::datetime time;
        bool ok;
        uint64_t key;
    };
    const row cases[] = {
        {"begin itself", make_datetime(2024, 2, 28, 23, 59, 59, 500), true, 0},
        {"one nanosecond later", make_datetime(2024, 2, 28, 23, 59, 59, 501), true, 1},
        {"earlier gives 0", make_datetime(2024, 2, 28, 23, 59, 59, 499), true, 0},
        {"a year earlier gives 0", make_datetime(2023, 12, 31, 0, 0, 0, 0), true, 0},
        {"across midnight", make_datetime(2024, 2, 29, 0, 0, 0, 0), true, 1000000000 - 500},
        {"two whole days", make_datetime(2024, 3, 1, 23, 59, 59, 500), true, 2 * 86400000000000ull},
        {"about 584 years later", make_datetime(2608, 2, 28, 23, 59, 59, 500), true, 18429206400000000000ull},
        // Past 2^64 nanoseconds the key cannot be stored: refused, not wrapped.
        {"585 years later", make_datetime(2609, 2, 28, 23, 59, 59, 500), false, 0},
    };
    for (const row& c : cases) {
        uint64_t key = 12345;
        EXPECT_EQ(t.time_key_of(c.time, key), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(key, c.key) << c.name;
        }
    }
}

// Loads the bytes into a fresh engine's catalogue directly.
bool load(temp_db& db, const std::string& bytes) {
    zu::adt::xstring x;
    x.assign_bytes(bytes.data(), bytes.size());
    return zu::db::load_catalogue(*db.db, x);
}

TEST(Catalogue, DamagedRecordsAreRefusedWithinTheirBytes) {
    struct row {
        const char* name;
        std::string bytes;
        uint64_t tables_kept;
    };
    const std::string good = one_i32_table(meta_bytes().u64(2), "a").b;
    const row cases[] = {
        {"count larger than the records", good, 1},
        {"huge count", one_i32_table(meta_bytes().u64(UINT64_MAX), "a").b, 1},
        {"name length past the end", meta_bytes().u64(1).u64(UINT64_MAX).b + "t", 0},
        {"huge field count", meta_bytes().u64(1).text("t").u64(1ull << 60).b, 0},
        {"field name length past the end", meta_bytes().u64(1).text("t").u64(1).u64(1ull << 62).b, 0},
        {"unknown type code", meta_bytes().u64(1).text("t").u64(1).field("a", 9, 9, 9, 0, 4).tail(4, 0).b, 0},
        {"null type", meta_bytes().u64(1).text("t").u64(1).field("a", 5, 2, 6, 0, 4).tail(4, 0).b, 0},
        {"size not the type's", meta_bytes().u64(1).text("t").u64(1).field("a", 2, 0, 0, 0, 8).tail(8, 0).b, 0},
        {"field past the width", meta_bytes().u64(1).text("t").u64(1).field("a", 2, 0, 0, 1, 4).tail(4, 0).b, 0},
        {"huge offset", meta_bytes().u64(1).text("t").u64(1).field("a", 2, 0, 0, UINT64_MAX - 1, 4).tail(4, 0).b, 0},
        {"tail cut short", meta_bytes().u64(1).text("t").u64(0).u64(4).b, 0},
    };
    for (const row& c : cases) {
        temp_db db;
        EXPECT_FALSE(load(db, c.bytes)) << c.name;
        EXPECT_EQ(db.db->catalogue.count, c.tables_kept) << c.name;
        EXPECT_EQ(table_count(db), c.tables_kept) << c.name;
    }
}

TEST(Catalogue, EveryCutOfAGoodFileLoadsWithoutHarm) {
    const std::string whole =
        one_i32_table(meta_bytes().u64(2), "a").text("b").u64(2).field("x", 4, 2, 2, 0, 256).field("y", 5, 2, 5, 256, 11)
            .tail(267, 0)
            .b;
    temp_db db;
    db.close();
    for (size_t n = 0; n <= whole.size(); ++n) {
        write_file("tdb.meta", whole.substr(0, n));
        db.open();
        uint64_t expected = n == whole.size() ? 2 : (n >= 8 + 9 + 79 ? 1 : 0);
        ASSERT_EQ(table_count(db), expected) << n;
        // The engine stays usable.
        ASSERT_TRUE(db.ok("create c a u08")) << n;
        db.close();
    }
}

TEST(Catalogue, DuplicateNameStopsTheLoad) {
    temp_db db;
    std::string bytes = one_i32_table(one_i32_table(one_i32_table(meta_bytes().u64(3), "a"), "b"), "a").b;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(load(db, bytes));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "uk failed!table \"a\" is exists!\n");
    EXPECT_EQ(table_count(db), 2u);
}

TEST(Catalogue, NamesThatAreNoFileNamesAreRefused) {
    temp_db db;
    fs::create_directory("outside");
    std::string bytes =
        one_i32_table(one_i32_table(one_i32_table(one_i32_table(meta_bytes().u64(4), "../outside/x"), "CON"), "a/b"),
                      "ok")
            .b;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(load(db, bytes)); // a refused record is damage: the catalogue is kept aside
    std::string messages = testing::internal::GetCapturedStdout();
    EXPECT_NE(messages.find("../outside/x"), std::string::npos);
    zu::test::outcome shown = db.run("show x");
    ASSERT_EQ(shown.rs.rows.size, 1u);
    EXPECT_EQ(cell_text(shown.rs.rows[0].cells[0]), "ok");
    EXPECT_FALSE(fs::exists("outside/x"));
    EXPECT_FALSE(fs::exists("tdb/CON"));
    EXPECT_TRUE(fs::exists("tdb/ok"));
}

TEST(Catalogue, TableWithoutRowFileKeepsItsWidth) {
    temp_db db;
    db.close();
    // A width that has no row class, and a row file that cannot be opened (a folder in its place).
    // 1200 string fields: 307200 bytes, more than any row class holds.
    meta_bytes huge_blob = meta_bytes().u64(2).text("huge").u64(1200);
    for (int i = 0; i < 1200; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "f%04d", i);
        huge_blob.field(name, 4, 2, 2, uint64_t(i) * 256, 256);
    }
    write_file("tdb.meta", huge_blob.tail(307200, 0).text("t").u64(1).field("a", 2, 0, 0, 0, 4).tail(4, 3).b);
    fs::create_directory("tdb/t");
    db.open();
    zu::test::outcome shown = db.run("show x");
    ASSERT_EQ(shown.rs.rows.size, 2u);
    EXPECT_EQ(cell_u64(shown.rs.rows[0].cells[4]), 307200u);
    EXPECT_EQ(cell_u64(shown.rs.rows[1].cells[4]), 4u);
    EXPECT_EQ(cell_u64(shown.rs.rows[1].cells[3]), 3u);
    auto* huge = zu::db::find_table(*db.db, zu::adt::text_view::from_cstr("huge"));
    auto* t = zu::db::find_table(*db.db, zu::adt::text_view::from_cstr("t"));
    EXPECT_EQ(huge->store, nullptr);
    EXPECT_FALSE(t->has_rows_store());
    db.reopen();
    shown = db.run("show x");
    EXPECT_EQ(cell_u64(shown.rs.rows[0].cells[4]), 307200u);
    EXPECT_TRUE(fs::is_directory("tdb/t"));
    EXPECT_TRUE(db.ok("drop huge"));
}

// Rows reach the row file before the catalogue: a crash after some pushes leaves a "tdb.meta" that
// counts fewer rows (or, when buffered rows were lost, more) than the file holds. The file wins.
struct crash_fixture : temp_db {
    // The catalogue as it stands now, to put back after a close (a crash saves nothing).
    std::string saved_meta;
    void keep_meta() { saved_meta = read_file("tdb.meta"); }
    void crash_and_restart() {
        close();
        write_file("tdb.meta", saved_meta);
        open();
    }
    zu::db::table& table_t() { return *zu::db::find_table(*db, zu::adt::text_view::from_cstr("t")); }
    std::string end_text() { return zu::format_datetime(table_t().end).c_str(); }
    std::string push_refusal(int value, const char* time) {
        return refusal_of("push into t a values " + std::to_string(value) + " at 2024-05-01 " + time);
    }
    bool push_at(int value, const char* time) { return push_refusal(value, time) == "ok"; }
};

TEST(CatalogueRecovery, RowsWrittenAfterTheLastSaveAreCounted) {
    crash_fixture db;
    ASSERT_TRUE(db.ok("create t a i32"));
    ASSERT_TRUE(db.push_at(1, "10:00:00"));
    ASSERT_TRUE(db.push_at(2, "10:00:01"));
    ASSERT_TRUE(db.ok("create other a i32")); // saves: t has 2 rows
    db.keep_meta();
    ASSERT_TRUE(db.push_at(3, "10:00:02"));
    ASSERT_TRUE(db.push_at(4, "11:30:00.000000007"));
    ASSERT_TRUE(db.push_at(5, "23:59:59.999999999"));
    db.crash_and_restart();
    EXPECT_EQ(db.table_t().row_count, 5u);
    EXPECT_EQ(db.end_text(), "2024-05-01 23:59:59.999999999");
    // A time before the last stored row is refused, as before the crash.
    EXPECT_EQ(db.push_refusal(6, "12:00:00"), "out_of_order_time");
    ASSERT_TRUE(db.ok("push into t a values 6 at 2024-05-02 00:00:00"));
    EXPECT_EQ(db.table_t().row_count, 6u);
    EXPECT_EQ(db.run("view t a btw 2024-05-01 00:00:00 2024-05-03 00:00:00 max 100").rs.rows.size, 6u);
    db.reopen();
    EXPECT_EQ(db.table_t().row_count, 6u);
}

TEST(CatalogueRecovery, RowsMissingFromTheFileAreDropped) {
    struct row {
        const char* name;
        uint64_t keep_rows; // whole rows left in the file
        uint64_t partial;   // bytes of a torn row after them
        const char* end;
    };
    const row cases[] = {
        {"two rows left", 2, 0, "2024-05-01 10:00:01"},
        {"one row and a torn one", 1, 5, "2024-05-01 10:00:00"},
        {"nothing left", 0, 3, "0000-00-00 00:00:00"},
    };
    for (const row& c : cases) {
        crash_fixture db;
        ASSERT_TRUE(db.ok("create t a i32"));
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(db.push_at(i, ("10:00:0" + std::to_string(i)).c_str()));
        db.close(); // saves: 4 rows
        fs::resize_file("tdb/t", c.keep_rows * 16 + c.partial);
        db.open();
        EXPECT_EQ(db.table_t().row_count, c.keep_rows) << c.name;
        EXPECT_EQ(db.table_t().store->row_count, c.keep_rows) << c.name;
        if (c.keep_rows == 0) {
            EXPECT_EQ(zu::datetime_compare(db.table_t().begin, zu::datetime{}), 0) << c.name;
            EXPECT_EQ(zu::datetime_compare(db.table_t().end, zu::datetime{}), 0) << c.name;
        } else {
            EXPECT_EQ(db.end_text(), c.end) << c.name;
        }
        // The lost times can be pushed again, in order.
        EXPECT_TRUE(db.push_at(9, "10:00:03")) << c.name;
        EXPECT_EQ(db.table_t().row_count, c.keep_rows + 1) << c.name;
        db.close();
        EXPECT_EQ(fs::file_size("tdb/t"), (c.keep_rows + 1) * 16) << c.name;
    }
}

// An empty table whose first rows came after the last save: the begin time never reached the
// catalogue. The rows are counted and kept; pushes stay refused, since no key could be ordered.
TEST(CatalogueRecovery, RowsOfATableSavedEmptyAreKept) {
    crash_fixture db;
    ASSERT_TRUE(db.ok("create t a i32"));
    db.keep_meta();
    ASSERT_TRUE(db.push_at(1, "10:00:00"));
    ASSERT_TRUE(db.push_at(2, "10:00:01"));
    db.crash_and_restart();
    EXPECT_EQ(db.table_t().row_count, 2u);
    EXPECT_EQ(db.push_refusal(3, "10:00:02"), "bad_file");
    EXPECT_EQ(db.refusal_of("view t a"), "bad_file");
    db.close();
    EXPECT_EQ(fs::file_size("tdb/t"), 2u * 16);
}

} // namespace

namespace {

// Five tables a to e, one i32 field x each and one row each: records of 88 bytes from byte 8.
constexpr size_t record_bytes = 88;
size_t record_at(int k) { return 8 + record_bytes * size_t(k); }

TEST(CatalogueDamage, OneDamagedRecordAmongFiveLosesOnlyItsTable) {
    struct row {
        const char* name;
        size_t offset;    // byte changed in "tdb.meta"
        char value;
        bool c_reported;  // the message names table c
        uint64_t tables;  // tables loaded
    };
    const row cases[] = {
        {"a bad field type", record_at(2) + 26, 9, true, 4},
        {"a field size that is not its type's", record_at(2) + 42, 8, true, 4},
        {"a width that is not the sum of the fields", record_at(2) + 50, 8, true, 4},
        {"a damaged field-name length", record_at(2) + 18, 2, false, 4},
        {"a damaged table-name length", record_at(2), 3, false, 4},
        {"a damaged table count", 0, 2, false, 5},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        temp_db db;
        for (const char* t : {"a", "b", "c", "d", "e"}) {
            ASSERT_TRUE(db.ok(std::string("create ") + t + " x i32"));
            ASSERT_TRUE(db.ok(std::string("push x ") + t + " x values 7 at 2024-01-01 00:00:00"));
        }
        db.close();
        std::string meta = read_file("tdb.meta");
        ASSERT_EQ(meta.size(), record_at(5));
        std::string c_rows = read_file("tdb/c");
        meta[c.offset] = c.value;
        write_file("tdb.meta", meta);

        testing::internal::CaptureStdout();
        db.open();
        std::string messages = testing::internal::GetCapturedStdout();
        EXPECT_EQ(messages.find("table \"c\" skipped") != std::string::npos, c.c_reported) << messages;
        EXPECT_NE(messages.find("tdb.meta.damaged"), std::string::npos) << messages;
        EXPECT_EQ(table_count(db), c.tables);
        for (const char* t : {"a", "b", "d", "e"}) {
            auto* found = zu::db::find_table(*db.db, zu::adt::text_view::from_cstr(t));
            ASSERT_NE(found, nullptr) << t;
            EXPECT_EQ(found->row_count, 1u) << t;
        }
        EXPECT_EQ(read_file("tdb.meta.damaged"), meta);

        // The second restart: the tables behind the damage are in the saved catalogue now, and the
        // damaged copy is neither overwritten nor copied again.
        db.reopen();
        EXPECT_EQ(table_count(db), c.tables);
        EXPECT_TRUE(db.ok("push x e x values 8 at 2024-01-01 00:00:01"));
        db.reopen();
        EXPECT_EQ(zu::db::find_table(*db.db, zu::adt::text_view::from_cstr("e"))->row_count, 2u);
        EXPECT_EQ(read_file("tdb.meta.damaged"), meta);
        EXPECT_FALSE(fs::exists("tdb.meta.damaged.1"));
        if (c.tables == 4) {
            // The lost table's rows stay where they are; no new table takes its file over.
            EXPECT_EQ(db.refusal_of("create c y u64"), "file_exists");
            EXPECT_EQ(read_file("tdb/c"), c_rows);
        }
        // A later damage keeps its own copy beside the first.
        db.close();
        write_file("tdb.meta", read_file("tdb.meta").substr(0, 20));
        db.open();
        EXPECT_EQ(read_file("tdb.meta.damaged"), meta);
        EXPECT_TRUE(fs::exists("tdb.meta.damaged.1"));
    }
}

// A catalogue that is there but cannot be read is no empty one: an engine that opened on it would
// save the empty catalogue over it at close. Every open of the start fails in turn; whatever opens
// must still hold the table, and a later start finds it whole.
TEST(Catalogue, AnUnreadableCatalogueIsNeverTakenForAnEmptyOne) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    ASSERT_TRUE(db.ok("push x t a values 7 at 2024-01-01 00:00:00"));
    db.close();
    uint64_t points = zu::test::for_each_fault_point([&](uint64_t n, bool& fired) {
        zu::db::voru* opened;
        {
            zu::test::fault_scope fault(n, zu::platform::fault_action::fail,
                                        zu::platform::fault_step_bit(zu::platform::fault_step::open));
            opened = zu::db::voru_create();
            fired = fault.fired();
        }
        if (opened) {
            EXPECT_NE(zu::db::find_table(*opened, zu::adt::text_view::from_cstr("t")), nullptr) << "open " << n;
            zu::db::voru_close(opened);
        }
        db.open();
        EXPECT_EQ(db.run("view t a").rs.rows.size, 1u) << "after failing open " << n;
        db.close();
    });
    EXPECT_GE(points, 2u);
    db.open();
}

} // namespace

