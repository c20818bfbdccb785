// A damaged byte of "tdb.meta", as the real local shell meets it at start: the table is named,
// its rows neither move nor go, and a later start still finds them.
#include <gtest/gtest.h>

#include <string>

#include "tests/shell/shell_runner.h"

namespace {

using shell_test::read_file;
using shell_test::run_piped;
using shell_test::write_file;

// Table t, one i32 field: its name byte, and the year bytes of its begin and end in "tdb.meta".
constexpr size_t name_at = 16;
constexpr size_t begin_year_at = 66;
constexpr size_t end_year_at = 77;

const std::string made =
    "create t a i32\n"
    "push x t a values 1 at 2026-03-01 10:00:00\n"
    "push x t a values 2 at 2026-03-01 10:00:05\n"
    "exit\n";

// A folder holding table t, closed, with byte `at` of its catalogue changed by `flip`.
std::string damaged_folder(const std::string& label, size_t at, char flip) {
    std::string dir = shell_test::make_work_dir(label, true);
    EXPECT_EQ(run_piped(dir, made).exit_code, 0);
    std::string meta = read_file(dir + "/tdb.meta");
    meta[at] = static_cast<char>(meta[at] ^ flip);
    write_file(dir + "/tdb.meta", meta);
    return dir;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ShellDamagedCatalogue, ANameByteNamesTheTableAndKeepsItsRowsForGood) {
    std::string dir = damaged_folder("name", name_at, 0x02); // t becomes v
    std::string rows = read_file(dir + "/tdb/t");
    std::string first = run_piped(dir, "show x\ncreate t a i32\nexit\n").output;
    EXPECT_TRUE(has(first, "table \"v\" set aside: its row file is missing, yet tdb.meta counts 2 rows")) << first;
    EXPECT_TRUE(has(first, "row file tdb/t (32 bytes) belongs to no table of tdb.meta")) << first;
    EXPECT_TRUE(has(first, "file_exists")) << first;
    EXPECT_FALSE(has(first, "now empty")) << first;
    // Two saves later the damaged copy still holds the record, and the row file is still named.
    std::string second = run_piped(dir, "exit\n").output;
    EXPECT_TRUE(has(second, "row file tdb/t (32 bytes) belongs to no table")) << second;
    EXPECT_TRUE(has(read_file(dir + "/tdb.meta.damaged"), std::string("\x01\0\0\0\0\0\0\0v", 9)));
    EXPECT_EQ(read_file(dir + "/tdb/t"), rows);
}

TEST(ShellDamagedCatalogue, ABeginByteMovesNoRow) {
    std::string dir = damaged_folder("begin", begin_year_at, 0x04); // 2026 becomes 2030
    std::string out = run_piped(dir, "view t a\nexit\n").output;
    EXPECT_TRUE(has(out, "table \"t\" set aside: its begin 2030-03-01 10:00:00")) << out;
    EXPECT_FALSE(has(out, "| 2030-03-01")) << out; // no row shown at a moved time
    EXPECT_TRUE(has(out, "no_such_table")) << out;
    EXPECT_TRUE(shell_test::file_exists(dir + "/tdb.meta.damaged"));
}

TEST(ShellDamagedCatalogue, AnEndByteTakesTheLastRowsTime) {
    std::string dir = damaged_folder("end", end_year_at, 0x08); // 2026 becomes 2018: pushes would go back
    std::string out = run_piped(dir, "push x t a values 3 at 2026-03-01 10:00:01\nview t a\nexit\n").output;
    EXPECT_TRUE(has(out, "its end 2018-03-01 10:00:05 disagrees with its rows; the last row's time 2026-03-01 10:00:05 is taken")) << out;
    EXPECT_TRUE(has(out, "out_of_order_time")) << out;
    EXPECT_FALSE(has(out, "| 3 ")) << out;
}

} // namespace
