// Rows that arrive ready-made in a file (raw rows of "import", a table file of "load", the row
// members of a "bin" backup): a date or time in them that no calendar holds is refused as it is
// from a push, since its export would not import; a load or restore then leaves the tables as
// they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "codec/gzip_file.h"
#include "engine/refusal.h"
#include "tests/transfer/transfer_fixture.h"

namespace zu::test {
namespace {

namespace fs = std::filesystem;

std::string csv_of(temp_db& db, const std::string& table) {
    fs::remove("check.csv");
    EXPECT_TRUE(db.ok("export " + table + " x csv check.csv"));
    return read_file("check.csv");
}

// The archive inside a backup file, and a backup file of archive bytes.
std::string unpacked(const std::string& path) {
    fs::remove("unpacked.tar");
    EXPECT_TRUE(codec::gzip_unpack_to(path.c_str(), "unpacked.tar"));
    std::string a = read_file("unpacked.tar");
    fs::remove("unpacked.tar");
    return a;
}

void pack(const std::string& path, const std::string& archive) {
    write_file("packing.tar", archive);
    fs::remove("packing.tar.gz");
    ASSERT_TRUE(codec::gzip_pack_at("packing.tar", 0));
    fs::rename("packing.tar.gz", path);
}

// Fields lie in the order of "create": a at 0, d at 4, m at 8, w at 15 of the payload, which
// follows the row's 8-byte key.
constexpr char create_t[] = "create t a u32 d date m time w datetime";
constexpr size_t d_at = 8 + 4, m_at = 8 + 8, w_at = 8 + 15;

TEST(CalendarRows, FilesWithADateOrTimeNoCalendarHoldsAreRefused) {
    temp_db db;
    ASSERT_TRUE(db.ok(create_t));
    ASSERT_TRUE(db.ok("push into t a d m w values 1 2024-02-29 23:59:59.999999999 2024-02-29 23:59:59 at 2024-05-06 10:00:00"));
    ASSERT_TRUE(db.ok("push into t a d m w values 2 2024-05-30 10:11:12.5 2024-05-07 10:11:12 at 2024-05-06 10:00:01"));
    ASSERT_TRUE(db.ok("save t x bin t.bin"));
    ASSERT_TRUE(db.ok("backup x bin all.gz"));
    const std::string rows = row_file(db, "t");
    const size_t R = rows.size() / 2;
    ASSERT_EQ(R, 40u); // width 26: 32 payload bytes
    const std::string table_file = read_file("t.bin"), archive = unpacked("all.gz");
    ASSERT_EQ(table_file.substr(table_file.size() - rows.size()), rows);
    const size_t rows_in_archive = archive.find(rows);
    ASSERT_NE(rows_in_archive, std::string::npos);
    const std::string t_before = csv_of(db, "t");

    // One byte of the second row set to a value no calendar holds.
    struct damage {
        const char* name;
        size_t at;
        char value;
        const char* reason;
    };
    // One of each type: the full calendar check is the binary push's test; here each path must make it.
    const std::vector<damage> damages = {
        {"date, 30 February", d_at + 2, 2, "the value of d is no calendar date"},
        {"time, 10^9 nanoseconds and more", m_at + 6, char(0xFF), "the value of m is no calendar time"},
        {"datetime, 32 May", w_at + 3, 32, "the value of w is no calendar datetime"},
    };
    for (const damage& dmg : damages) {
        SCOPED_TRACE(dmg.name);
        std::string bad_rows = rows;
        bad_rows[R + dmg.at] = dmg.value;

        std::string bad_file = table_file;
        bad_file.replace(bad_file.size() - rows.size(), rows.size(), bad_rows);
        write_file("bad.bin", bad_file);
        EXPECT_EQ(db.refusal_of("load t x bin bad.bin"), "bad_file");
        EXPECT_EQ(std::string(db::last_refusal().text), std::string("bad.bin: row 2 of t: ") + dmg.reason);
        EXPECT_EQ(db.refusal_of("load fresh x bin bad.bin"), "bad_file");
        EXPECT_EQ(row_count(db, "fresh"), UINT64_MAX) << "no table is made";

        std::string bad_archive = archive;
        bad_archive.replace(rows_in_archive, rows.size(), bad_rows);
        pack("bad.gz", bad_archive);
        EXPECT_EQ(db.refusal_of("restore x bin bad.gz"), "bad_file");
        EXPECT_EQ(std::string(db::last_refusal().text), std::string("bad.gz: row 2 of t: ") + dmg.reason);
        EXPECT_EQ(csv_of(db, "t"), t_before);

        // Raw rows are appended one by one as far as they go: the first row is taken.
        write_file("bad.raw", bad_rows);
        ASSERT_TRUE(db.ok("create u a u32 d date m time w datetime"));
        ASSERT_TRUE(db.ok("push into u a d m w values 0 2024-01-01 00:00:00 2024-01-01 00:00:00 at 2024-05-06 09:00:00"));
        EXPECT_EQ(db.refusal_of("import u x rawrows bad.raw"), "bad_value");
        EXPECT_EQ(std::string(db::last_refusal().text), std::string("row 2 of bad.raw: ") + dmg.reason);
        EXPECT_EQ(row_count(db, "u"), 2u);
        ASSERT_TRUE(db.ok("drop u"));
    }
    EXPECT_EQ(row_count(db, "t"), 2u);
    EXPECT_EQ(csv_of(db, "t"), t_before);
    // The sound files are still taken whole.
    ASSERT_TRUE(db.ok("load fresh x bin t.bin"));
    EXPECT_EQ(row_count(db, "fresh"), 2u);
    ASSERT_TRUE(db.ok("restore x bin all.gz"));
    EXPECT_EQ(csv_of(db, "t"), t_before);
}

} // namespace
} // namespace zu::test
