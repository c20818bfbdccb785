// The C entry points through the real library, loaded with dlopen in a child process: a round trip
// read cell by cell through every reader, "show", failures, positions out of range and the binary
// requests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "tests/lib/library_host.h"

namespace lib_test {
namespace {

// Fields in declaration order (widths 1 1 2 2 4 4 8 8 4 8 256 4 7 11: 320 bytes).
const char* create_all =
    "create all a i08 b u08 c i16 d u16 e i32 f u32 g i64 h u64 i float j double k string l date m time n datetime";
// Several values only fit their own column: 4000000000 exceeds a signed 32-bit integer and
// 18000000000000000000 a signed 64-bit one, so a reader of the wrong sign shows up in the output.
// The text has a two-byte UTF-8 character, hence six bytes for five characters.
const char* push_all = "push into all a b c d e f g h i j k l m n values -5 250 -300 60000 -70000 4000000000 "
                       "-5000000000 18000000000000000000 1.5 -2.25 h\xC3\xA9llo 2024-02-29 23:59:58.5 "
                       "2024-05-01 10:00:00.125 at 2024-05-01 10:00:00";

// Little-endian builders of the binary requests.
std::string u8(uint8_t v) { return std::string(1, char(v)); }
// The low byte goes first: 2024 is 0x07E8 and becomes the bytes E8 07.
std::string u16(uint16_t v) { return u8(uint8_t(v)) + u8(uint8_t(v >> 8)); }
// Twelve bytes in all. The trailing zeros come from the count constructor, because a literal of
// nul characters would end at its first one.
std::string at_time(uint8_t second) {
    return u8(1) + u16(2024) + u8(5) + u8(1) + u8(10) + u8(0) + u8(second) + std::string(4, '\0');
}

// Binary push (0x00) of a and k in the name-value layout, at 10:00:01.
std::string binary_push() {
    std::string name = "all";
    // The leading 4 matches the length byte plus the three characters after it. The resize then
    // fills the area with zeros to the 256 bytes of column k, so that the time follows at the
    // right place.
    std::string string_area = u16(4) + u8(3) + "xyz";
    string_area.resize(256, '\0');
    return u8(0x00) + u16(uint16_t(name.size())) + name + u8(1) + u16(2) + u8(1) + "a" + u8(0x7b) + u8(1) + "k" +
           string_area + at_time(1);
}

// Raw row append (0x08): the whole 320-byte payload, a = -1 and the rest zero, at 10:00:02.
std::string raw_append() {
    std::string name = "all";
    std::string payload(320, '\0');
    // Column a is the first byte of the row, and 0xFF read as a signed byte is -1.
    payload[0] = '\xff';
    return u8(0x08) + u16(uint16_t(name.size())) + name + at_time(2) + payload;
}

// The Python host's test compares its output with the same file, so a changed print in round_trip
// or print_result needs the same change in that host and in the transcript.
std::string round_trip_transcript() {
    return read_file(std::string(VORU_SOURCE_DIR) + "/tests/lib/round_trip_transcript.txt");
}

// Prints every column name and every cell with its row id.
void print_result(const api& a, qlx_result* r) {
    std::printf("rows %llu cols %llu\n", (unsigned long long)a.rows_of(r), (unsigned long long)a.cols_of(r));
    for (uint64_t col = 0; col < a.cols_of(r); col++) {
        int length = -1;
        const char* name = a.col_name(&length, r, int(col));
        std::printf("col %llu '%.*s' nul %d\n", (unsigned long long)col, length, name, name[length] == '\0');
    }
    for (uint64_t row = 0; row < a.rows_of(r); row++) {
        std::printf("row %llu id %llu\n", (unsigned long long)row, (unsigned long long)a.sid_of(r, row));
        for (uint64_t col = 0; col < a.cols_of(r); col++)
            std::printf("  %s\n", cell_text(a, a.at(row, col, r)).c_str());
    }
}

// The round trip every host runs; the Python host prints the same lines.
int round_trip(const api& a) {
    qlx_result* r = a.run(create_all);
    std::printf("create: %s rows %llu cols %llu\n", r ? "ok" : "failed", (unsigned long long)a.rows_of(r),
                (unsigned long long)a.cols_of(r));
    a.del_datas(r);
    // The three pushes use 10:00:00, 10:00:01 and 10:00:02, which gives the begin, the end and the
    // count of 3 that the test later finds in the saved catalogue.
    std::printf("push: %d\n", a.ok(push_all));
    std::printf("binary push: %d\n", a.ok(binary_push()));
    std::printf("raw append: %d\n", a.ok(raw_append()));
    std::printf("failed command: %d\n", a.run("push into nosuch a values 1") != nullptr);

    // Column 0 of the result is the time point, so the columns named here start at 1: a is at 1
    // and n, the fourteenth, at 14.
    r = a.run("view all a b c d e f g h i j k l m n");
    print_result(a, r);
    // The readers take their own bytes whatever the cell: the parts of a datetime, an integer as text.
    qlx_cell* when = a.at(0, 14, r);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ns = 0;
    a.as_date(&y, &mo, &d, when);
    a.as_time(&h, &mi, &s, &ns, when);
    std::printf("datetime parts %d %d %d %d %d %d %d\n", y, mo, d, h, mi, s, ns);
    char* bytes = nullptr;
    uint64_t n = 99;
    a.as_str(&bytes, &n, a.at(0, 1, r));
    std::printf("integer as text: %llu bytes, block %d\n", (unsigned long long)n, bytes != nullptr);
    std::free(bytes);
    a.del_datas(r);

    r = a.run("show x");
    print_result(a, r);
    a.del_datas(r);
    return 0;
}

TEST(LibraryEntry, RoundTripReadCellByCellThroughEveryReader) {
    work_folder dir;
    // The body runs in a forked child, where a failed gtest check would not reach this process's
    // results. It therefore prints what it sees, and the checks are made here on the output and
    // the exit code.
    ending e = run_host(dir.path, [] {
        api a;
        return load(a) ? round_trip(a) : 1;
    });
    EXPECT_EQ(e.exit_code, 0);
    EXPECT_EQ(e.output, round_trip_transcript() + "exit!\n");
    // The exit routine saved the catalogue with the rows pushed since the create.
    EXPECT_EQ(shown_table(dir.path, "all"),
              "'all' 2024-05-01 10:00:00.000000000 2024-05-01 10:00:02.000000000 3 320");
}

TEST(LibraryEntry, FailuresAndPositionsOutOfRangeGiveNullOrZero) {
    work_folder dir;
    ending e = run_host(dir.path, [] {
        api a;
        if (!load(a) || !a.ok("create t a i32") || !a.ok("push into t a values 7 at 2024-05-01 10:00:00")) return 1;
        std::printf("length 0: %d\n", a.exec("show x", 0) != nullptr);
        std::printf("negative length: %d\n", a.exec("show x", -1) != nullptr);
        std::printf("null text: %d\n", a.exec(nullptr, 6) != nullptr);
        std::printf("unknown command: %d\n", a.run("bogus") != nullptr);
        a.del_datas(nullptr);
        a.print(nullptr);
        // The result has one row and two columns, the time point and a. The positions tried below
        // are therefore -1 and 2 for a column and 1 for a row, each just outside the valid range.
        qlx_result* r = a.run("view t a");
        int length = 77;
        std::printf("col_name -1: %d, col_name cols: %d, length %d\n", a.col_name(&length, r, -1) != nullptr,
                    a.col_name(&length, r, int(a.cols_of(r))) != nullptr, length);
        std::printf("at row rows: %d, at col cols: %d\n", a.at(a.rows_of(r), 0, r) != nullptr,
                    a.at(0, a.cols_of(r), r) != nullptr);
        std::printf("sid_of row rows: %llu\n", (unsigned long long)a.sid_of(r, a.rows_of(r)));
        std::printf("null result: %llu %llu %llu %d %d\n", (unsigned long long)a.rows_of(nullptr),
                    (unsigned long long)a.cols_of(nullptr), (unsigned long long)a.sid_of(nullptr, 0),
                    a.col_name(&length, nullptr, 0) != nullptr, a.at(0, 0, nullptr) != nullptr);
        char* bytes = nullptr;
        // The count and the date parts start away from zero, so the zeros expected below must have
        // been written by the readers.
        uint64_t n = 5;
        a.as_str(&bytes, &n, nullptr);
        std::free(bytes);
        int y = 1, mo = 1, d = 1;
        a.as_date(&y, &mo, &d, nullptr);
        std::printf("null cell: %d %d %d %d %d %lld %g %llu %d%d%d\n", a.val_type(nullptr), a.val_size(nullptr),
                    a.val_sign(nullptr), a.as_int8(nullptr), a.as_int32(nullptr), (long long)a.as_int64(nullptr),
                    a.as_double(nullptr), (unsigned long long)n, y, mo, d);
        a.print(r);
        std::fflush(stdout);
        a.del_datas(r);
        return 0;
    });
    EXPECT_EQ(e.exit_code, 0);
    // This block is searched for rather than compared whole, since the output also holds the
    // printed table. Its lines must still follow each other with nothing between them.
    EXPECT_NE(e.output.find("length 0: 0\nnegative length: 0\nnull text: 0\nunknown command: 0\n"
                            "col_name -1: 0, col_name cols: 0, length 77\n"
                            "at row rows: 0, at col cols: 0\n"
                            "sid_of row rows: 0\n"
                            "null result: 0 0 0 0 0\n"
                            "null cell: 0 0 0 0 0 0 0 0 000\n"),
              std::string::npos)
        << e.output;
    // print writes the table.
    EXPECT_NE(e.output.find("| 2024-05-01 10:00:00 | 7 |"), std::string::npos) << e.output;
}

TEST(LibraryEntry, OnlyTheEntryPointsAndTheEnginePointerAreExported) {
    std::string command = "nm -D --defined-only " + library_path();
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        s.erase(s.find_last_not_of("\n") + 1);
        // nm prints an address, a type letter and the name, so the name is what follows the last
        // space.
        names.insert(s.substr(s.rfind(' ') + 1));
    }
    // A failing nm must stop the test here, before an empty or partial list is compared.
    ASSERT_EQ(pclose(p), 0);
    // The sets must be equal, so an extra export fails just as a missing one does. A new entry
    // point belongs here as well as in api and load.
    std::set<std::string> expected = {
        "tdb",       "exec",      "del_datas", "print",     "rows_of",   "cols_of",   "sid_of",
        "col_name",  "at",        "val_size",  "val_type",  "val_sign",  "as_int8",   "as_uint8",
        "as_int16",  "as_uint16", "as_int32",  "as_uint32", "as_int64",  "as_uint64", "as_float",
        "as_double", "as_str",    "as_date",   "as_time",   "as_datetime"};
    EXPECT_EQ(names, expected);
}

} // namespace
} // namespace lib_test
