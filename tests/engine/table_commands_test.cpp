// "create", "drop", "truncate", "show", "field_of" end to end through voru_execute.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/datetime.h"
#include "engine/catalogue.h"
#include "tests/support/temp_db.h"

namespace {

namespace fs = std::filesystem;
using zu::test::cell_text;
using zu::test::cell_u64;
using zu::test::column_names;
using zu::test::read_file;
using zu::test::temp_db;
using zu::test::write_file;

// Gives null when the catalogue holds no table of that name. The tests look a table up again after
// each reopen instead of keeping the pointer.
zu::db::table* table_named(temp_db& db, const char* name) {
    return zu::db::find_table(*db.db, zu::adt::text_view::from_cstr(name));
}

// "create t ..." with fields adding up to `width` bytes: strings, then u64s, then u08s.
std::string create_of_width(uint64_t width) {
    // The width is spent greedily, largest type first. For 1023 that gives 3 strings (768 bytes),
    // 31 u64s (248) and 7 u08s. The parameter is a copy, so `add` can count it down to zero.
    std::string command = "create t";
    // One counter runs through all three types, so the names f0, f1, ... stay distinct; a repeated
    // field name would make the command bad syntax.
    uint64_t field = 0;
    auto add = [&](const char* type, uint64_t size) {
        while (width >= size) {
            command += " f" + std::to_string(field++) + " " + type;
            width -= size;
        }
    };
    // The order matters: with u08 first, that call would use up the whole width, and 261888 would
    // become 261888 fields instead of 1023 strings.
    add("string", 256);
    add("u64", 8);
    add("u08", 1);
    return command;
}

TEST(CreateCommand, WidthChoosesTheRowSize) {
    struct row {
        uint64_t width;
        // The bytes of one row on disk: an 8-byte key plus the class that holds the fields. The
        // widths sit on both sides of the class edges. Up to 512 a width may fill its class, so 64
        // gives 8 + 64 = 72. From 1024 on it must stay below it: 1023 gives 8 + 1024, while 1024
        // already gives 8 + 2048.
        uint64_t row_bytes;
    };
    // Each table finds a row file of 10 whole rows and a partial one at its next start: only the
    // right row size counts 10 rows in it.
    const row cases[] = {
        {1, 16},       {4, 16},       {5, 16},        {8, 16},        {9, 24},        {64, 72},
        {65, 104},     {96, 104},     {97, 136},      {128, 136},     {129, 168},     {512, 520},
        {513, 1032},   {1023, 1032},  {1024, 2056},   {2047, 2056},   {2048, 3080},   {3071, 3080},
        {3072, 4104},  {261119, 261128}, {261120, 262152}, {261888, 262152}, {262143, 262152},
    };
    for (const row& c : cases) {
        temp_db db;
        ASSERT_TRUE(db.ok(create_of_width(c.width))) << c.width;
        db.close();
        // The file is resized while the database is closed, because the rows are counted from its
        // size at open. For width 8 it gets 11 * 16 - 1 = 175 bytes: 10 rows of 16 and 15 bytes
        // over. Rows of 24 bytes, the next class, would give 7.
        fs::resize_file("tdb/t", 11 * c.row_bytes - 1);
        db.open();
        zu::db::table* t = table_named(db, "t");
        EXPECT_EQ(t->width, c.width);
        EXPECT_EQ(t->store->row_count, 10u) << c.width;
    }
}

TEST(CreateCommand, WidthWithoutRowClassFails) {
    temp_db db;
    // The widest class holds 262144 bytes and takes widths below that, so 262143 passes in the
    // test above and one byte more is refused.
    EXPECT_EQ(db.refusal_of(create_of_width(262144)), "bad_value"); // 1024 string fields
    EXPECT_FALSE(fs::exists("tdb/t"));
    // This reuses the name t, so it also shows that the refused create left no table behind.
    EXPECT_TRUE(db.ok(create_of_width(261888))); // 1023 string fields
}

TEST(CreateCommand, FieldsArePackedInDeclarationOrderAndListedByName) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32 b string"));
    zu::test::outcome r = db.run("field_of t");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(column_names(r.rs), "name,type,index,size");
    ASSERT_EQ(r.rs.rows.size, 2u);
    EXPECT_EQ(cell_text(r.rs.rows[0].cells[0]), "a");
    EXPECT_EQ(cell_text(r.rs.rows[0].cells[1]), "i32");
    EXPECT_EQ(cell_u64(r.rs.rows[0].cells[2]), 0u);
    EXPECT_EQ(cell_u64(r.rs.rows[0].cells[3]), 4u);
    EXPECT_EQ(cell_text(r.rs.rows[1].cells[0]), "b");
    EXPECT_EQ(cell_text(r.rs.rows[1].cells[1]), "string");
    // The "index" column is the field's byte offset in the row, not its position in the list: b
    // follows the 4 bytes of a, and 4 + 256 gives the width of 260 checked below.
    EXPECT_EQ(cell_u64(r.rs.rows[1].cells[2]), 4u);
    EXPECT_EQ(cell_u64(r.rs.rows[1].cells[3]), 256u);
    // Unlike "show", which numbers its rows, "field_of" gives every row the id 0.
    for (uint64_t i = 0; i < r.rs.rows.size; ++i) EXPECT_EQ(r.rs.rows[i].row_id, 0u);
    EXPECT_EQ(table_named(db, "t")->width, 260u);

    // Here the declared order and the name order differ. b is declared first and takes offset 0; a
    // follows at offset 1, with no padding to align the u64, yet a is listed first.
    ASSERT_TRUE(db.ok("create u b u08 a u64 c double d time e i32"));
    r = db.run("field_of u");
    ASSERT_EQ(r.rs.rows.size, 5u);
    EXPECT_EQ(cell_text(r.rs.rows[0].cells[0]), "a");
    EXPECT_EQ(cell_u64(r.rs.rows[0].cells[2]), 1u);
    EXPECT_EQ(cell_u64(r.rs.rows[1].cells[2]), 0u);
    EXPECT_EQ(cell_text(r.rs.rows[2].cells[1]), "double");
    EXPECT_EQ(cell_text(r.rs.rows[3].cells[1]), "time");
    EXPECT_EQ(cell_text(r.rs.rows[4].cells[1]), "i32");
}

TEST(CreateCommand, BadFormsFailWithoutTrace) {
    temp_db db;
    ASSERT_TRUE(db.ok("create keep a i32"));
    // Taken after one good create, so the catalogue has known content and a refused command that
    // changes it shows up in the byte comparison below.
    std::string meta = read_file("tdb.meta");
    const char* syntax = "bad_syntax";
    const char* path = "bad_path";
    // Each command is refused for its syntax, for a table name that can't serve as a file name, or
    // for a name already in use. The doubled backslashes leave the escape for the tokenizer to
    // resolve, which is how a zero byte gets into a field name through a C string.
    for (auto [command, code] : std::initializer_list<std::pair<const char*, const char*>>{
             {"create t a i32 b", syntax}, {"create t a int", syntax}, {"create t a i32zz", syntax},
             {"create t a dog", syntax}, {"create t a i32 a u08", syntax},
             {"create t", syntax}, {"create t a", syntax}, {"create CON a i32", path}, {"create a/b x i32", path},
             {"create .. x i32", path}, {"create \"a\\tb\" x i32", path}, {"create \" a\" x i32", path},
             {"creat t a i32 b i32", syntax}, {"create t a i8", syntax}, {"create t a dates", syntax},
             {"create t \"a\\x00b\" i32", syntax}, {"create t a i32 \"\\x00\" u08", syntax},
             {"create keep a i32", "table_exists"}})
        EXPECT_EQ(db.refusal_of(command), code) << command;
    EXPECT_EQ(read_file("tdb.meta"), meta);
    int files = 0;
    // Counts whatever lies beside the row file of "keep". This has to run before the creates
    // below, which add files of their own.
    for (const auto& entry : fs::directory_iterator("tdb")) files += entry.path().filename() == "keep" ? 0 : 1;
    EXPECT_EQ(files, 0);
    // A space inside a table name is accepted, though a leading one was refused above; the name is
    // used unchanged as the file name.
    EXPECT_TRUE(db.ok("create \"a b\" x i32"));
    EXPECT_TRUE(fs::exists("tdb/a b"));
    // Other bytes a quoted word carries still make field names, as they always did.
    EXPECT_TRUE(db.ok("create q \"x\\ty\" i32 \"\" u08 \"two words\" i16"));
}

TEST(CreateCommand, ARowFileOfNoTableIsNeverTakenOver) {
    temp_db db;
    // An orphan with rows in it (its table lost from the catalogue), or something that is no file.
    write_file("tdb/t", std::string(48, 'x'));
    fs::create_directory("tdb/d");
    // The refusal code doesn't say which file is in the way, so the printed message is captured to
    // check that it names the path.
    testing::internal::CaptureStdout();
    EXPECT_EQ(db.refusal_of("create t a i32"), "file_exists");
    EXPECT_EQ(db.refusal_of("create d a i32"), "file_exists");
    std::string messages = testing::internal::GetCapturedStdout();
    EXPECT_NE(messages.find("tdb/t"), std::string::npos) << messages;
    EXPECT_EQ(table_named(db, "t"), nullptr);
    EXPECT_EQ(read_file("tdb/t"), std::string(48, 'x'));
    EXPECT_TRUE(fs::is_directory("tdb/d"));
    // An empty file holds no rows: it is taken.
    write_file("tdb/e", "");
    EXPECT_TRUE(db.ok("create e a i32"));
    // Opening again must neither adopt the orphan as a table nor clean it away.
    db.reopen();
    EXPECT_EQ(read_file("tdb/t"), std::string(48, 'x'));
    EXPECT_EQ(table_named(db, "t"), nullptr);
}

TEST(CreateCommand, ExistingTableAndItsRowsStayAlone) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    db.close();
    write_file("tdb/t", std::string(48, 'x'));
    db.open();
    // An i32 table has 16-byte rows, so the 48 bytes written while it was closed count as 3.
    EXPECT_EQ(table_named(db, "t")->store->row_count, 3u);
    EXPECT_EQ(db.refusal_of("create t b u64"), "table_exists");
    EXPECT_EQ(table_named(db, "t")->store->row_count, 3u);
    // The width is the telling check: a u64 table also has 16-byte rows and would count 3 as well,
    // but its width would be 8.
    EXPECT_EQ(table_named(db, "t")->width, 4u);
    // Closed first, so that anything written on closing would show in the comparison too.
    db.close();
    EXPECT_EQ(read_file("tdb/t"), std::string(48, 'x'));
}

TEST(DropCommand, RemovesTableAndRowFile) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    ASSERT_TRUE(db.ok("create u a i32"));
    EXPECT_EQ(db.refusal_of("drop t x"), "bad_syntax");
    EXPECT_EQ(db.refusal_of("drop nosuch"), "no_such_table");
    EXPECT_EQ(db.refusal_of("drop"), "bad_syntax");
    // The refused forms above, "drop t x" among them, must not have removed the file.
    EXPECT_TRUE(fs::exists("tdb/t"));
    EXPECT_TRUE(db.ok("drop t"));
    EXPECT_FALSE(fs::exists("tdb/t"));
    EXPECT_EQ(db.refusal_of("drop t"), "no_such_table");
    zu::test::outcome r = db.run("show x");
    ASSERT_EQ(r.rs.rows.size, 1u);
    EXPECT_EQ(cell_text(r.rs.rows[0].cells[0]), "u");
    // The drop has to last in the catalogue on disk, not just in memory.
    db.reopen();
    EXPECT_EQ(db.run("show x").rs.rows.size, 1u);
    EXPECT_TRUE(db.ok("drop u"));
    EXPECT_EQ(db.refusal_of("drop u"), "no_such_table");
}

TEST(ShowCommand, ListsTablesInSignedByteOrder) {
    temp_db db;
    // With no tables both forms succeed with an empty result, without even columns. Once a table
    // exists, "show" needs at least one more word, and the bare form is refused below.
    for (const char* command : {"show", "show x"}) {
        zu::test::outcome r = db.run(command);
        EXPECT_TRUE(r.ok) << command;
        EXPECT_EQ(r.rs.columns.size, 0u) << command;
        EXPECT_EQ(r.rs.rows.size, 0u) << command;
    }
    ASSERT_TRUE(db.ok("create b x u08"));
    ASSERT_TRUE(db.ok("create B x u16"));
    ASSERT_TRUE(db.ok("create ab x u32"));
    ASSERT_TRUE(db.ok("create a x u64"));
    EXPECT_EQ(db.refusal_of("show"), "bad_syntax");
    zu::test::outcome r = db.run("show x y z");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(column_names(r.rs), "name,begin,end,count,width");
    ASSERT_EQ(r.rs.rows.size, 4u);
    const char* names[] = {"B", "a", "ab", "b"};
    // In the order of `names`, not of creation: B is u16, a is u64, ab is u32 and b is u08.
    const uint64_t widths[] = {2, 8, 4, 1};
    for (uint64_t i = 0; i < 4; ++i) {
        const zu::result_row& row = r.rs.rows[i];
        EXPECT_EQ(row.row_id, i);
        EXPECT_EQ(cell_text(row.cells[0]), names[i]);
        EXPECT_EQ(row.cells[0].type, (zu::type_code{4, 2, 2}));
        EXPECT_EQ(row.cells[1].type, (zu::type_code{5, 2, 5}));
        EXPECT_EQ(row.cells[2].type, (zu::type_code{5, 2, 5}));
        EXPECT_EQ(row.cells[3].type, (zu::type_code{3, 1, 0}));
        EXPECT_EQ(row.cells[4].type, (zu::type_code{3, 1, 0}));
        EXPECT_EQ(cell_u64(row.cells[3]), 0u);
        EXPECT_EQ(cell_u64(row.cells[4]), widths[i]);
    }
}

TEST(FieldOfCommand, UnknownTableKeepsItsColumns) {
    temp_db db;
    // Uses run rather than refusal_of, because the failed outcome's columns are checked as well as
    // its code.
    zu::test::outcome r = db.run("field_of t");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(zu::db::last_refusal().code, zu::db::refusal_code::no_such_table);
    EXPECT_EQ(column_names(r.rs), "name,type,index,size");
    ASSERT_TRUE(db.ok("create t a i32"));
    EXPECT_EQ(db.refusal_of("field_of t x"), "bad_syntax");
    EXPECT_EQ(db.refusal_of("field_of"), "bad_syntax");
    EXPECT_EQ(db.refusal_of("fields t"), "bad_syntax");
}

TEST(TruncateCommand, EmptiesRowsAndKeepsWidth) {
    temp_db db;
    // Both files are written by hand while the database is closed, since they are read when it
    // opens.
    db.close();
    // A table with three rows and a begin and end, as a catalogue left it.
    std::string meta;
    // Appends the number as 8 bytes, lowest first: 4 becomes one byte 4 and seven zeros.
    auto u64 = [&meta](uint64_t v) {
        for (int i = 0; i < 8; ++i) meta.push_back(static_cast<char>(v >> (8 * i)));
    };
    u64(1);
    u64(1);
    meta += "t";
    u64(1);
    u64(1);
    meta += "a";
    // The explicit length is needed here and below: built from the literal alone, the string would
    // end at its first zero byte.
    meta += std::string("\x02\x00\x00\x00\x00\x00\x00\x00", 8);
    u64(0);
    u64(4);
    u64(4);
    meta += std::string("\xE8\x07\x01\x02\x03\x04\x05\x00\x00\x00\x00", 11);
    meta += std::string("\xE8\x07\x01\x03\x03\x04\x05\x00\x00\x00\x00", 11);
    u64(3);
    write_file("tdb.meta", meta);
    // Its rows: the first at the begin (key 0), the last at the end, a day later.
    std::string rows;
    // Keys are nanoseconds counted from the table's begin, so the last is 86400 seconds. Each row
    // is an 8-byte key and 8 bytes of fields, 16 in all, which makes 48 bytes and the 3 rows
    // expected after opening.
    for (uint64_t key : {0ull, 1000ull, 86400ull * 1000000000ull}) {
        for (int i = 0; i < 8; ++i) rows.push_back(static_cast<char>(key >> (8 * i)));
        rows += std::string(8, 'r');
    }
    write_file("tdb/t", rows);
    db.open();
    ASSERT_EQ(table_named(db, "t")->store->row_count, 3u);
    ASSERT_TRUE(db.ok("truncate t"));
    zu::test::outcome r = db.run("show x");
    ASSERT_EQ(r.rs.rows.size, 1u);
    EXPECT_EQ(cell_u64(r.rs.rows[0].cells[3]), 0u);
    EXPECT_EQ(cell_u64(r.rs.rows[0].cells[4]), 4u);
    // Truncating also resets begin and end to all-zero values; both cells are compared with this
    // byte for byte.
    zu::datetime zero{};
    EXPECT_EQ(std::memcmp(r.rs.rows[0].cells[1].value, &zero, sizeof zero), 0);
    EXPECT_EQ(std::memcmp(r.rs.rows[0].cells[2].value, &zero, sizeof zero), 0);
    EXPECT_EQ(table_named(db, "t")->store->row_count, 0u);
    EXPECT_EQ(fs::file_size("tdb/t"), 0u);
    // The catalogue file is written only at the next save.
    EXPECT_EQ(read_file("tdb.meta"), meta);
    // The catalogue file still held the old count of 3 a moment ago, so the 0 below shows that it
    // doesn't come back with the next open.
    db.reopen();
    r = db.run("show x");
    EXPECT_EQ(cell_u64(r.rs.rows[0].cells[3]), 0u);
}

} // namespace
