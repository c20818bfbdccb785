// The header line of a delimited export, through the real local shell: a field name the import
// would not read back from it (a line feed inside, a carriage return ending the line) refuses the
// export before it writes, and names that only look alike are written and read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/shell/shell_runner.h"

namespace {

using shell_test::file_exists;
using shell_test::make_work_dir;
using shell_test::read_file;
using shell_test::reason_of;
using shell_test::replies;
using shell_test::succeeded;

struct refused_name {
    const char* name;
    std::string create; // a table t whose header would not read back
    std::string reason; // after "bad_syntax: the field "
};

TEST(ShellExportHeader, ANameTheHeaderCannotCarryIsRefusedInBothDelimitedForms) {
    const refused_name cases[] = {
        {"a line feed inside", R"(create t "a\nb" i32 c i32)",
         R"("a\nb" would not read back from the header line: its line feed would end the header line inside it)"},
        {"a line feed at the end", R"(create t c i32 "b\n" i32)",
         R"("b\n" would not read back from the header line: its line feed would end the header line inside it)"},
        {"a carriage return ending the last name", R"(create t c i32 "z\r" i32)",
         R"("z\x0D" would not read back from the header line: its last byte, a carriage return, would be read as )"
         R"(part of the line's end)"},
    };
    for (const refused_name& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = make_work_dir("header_refused");
        std::vector<std::string> out = replies(dir, {c.create, "push x t * values 1 2 at 2026-01-01 00:00:00",
                                                     "export t x csv e.csv", "export t x csvs e.csvs"});
        ASSERT_TRUE(succeeded(out[1])) << out[1];
        EXPECT_EQ(reason_of(out[2]), "bad_syntax: the field " + c.reason);
        EXPECT_EQ(reason_of(out[3]), "bad_syntax: the field " + c.reason);
        EXPECT_FALSE(file_exists(dir + "/e.csv"));
        EXPECT_FALSE(file_exists(dir + "/e.csvs"));
    }
}

// A carriage return that does not end the line, and one inside a name, stay in the header and come
// back: the import into the same fields gives the same rows.
TEST(ShellExportHeader, CarriageReturnsTheLineEndDoesNotTakeReadBack) {
    std::string dir = make_work_dir("header_kept");
    const std::string fields = R"("z\r" i32 "a\rb" i32 zz i32)";
    std::vector<std::string> out = replies(dir, {
        "create t " + fields,
        "push x t * values 1 2 3 at 2026-01-01 00:00:00",
        "push x t * values 4 5 6 at 2026-01-01 00:00:01",
        "export t x csv e.csv",
        "export t x csvs e.csvs",
        "create u " + fields,
        "import u x csv e.csv",
        "create v " + fields,
        "import v x csvs e.csvs",
    });
    for (const std::string& reply : out) EXPECT_TRUE(succeeded(reply)) << reply;
    EXPECT_EQ(read_file(dir + "/e.csv").substr(0, 22), "time point,a\rb,z\r,zz\n2");
    EXPECT_EQ(read_file(dir + "/tdb/u"), read_file(dir + "/tdb/t"));
    EXPECT_EQ(read_file(dir + "/tdb/v"), read_file(dir + "/tdb/t"));
}

} // namespace
