// Round trips: every form the system writes a table in reads back into the same rows, for the
// extreme values of every field type (nan and the infinities, the widest integers, empty strings,
// nanosecond times).
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "tests/support/datetime_make.h"
#include "tests/transfer/transfer_fixture.h"

namespace {

using zu::datetime;
using zu::test::make_datetime;
using zu::test::read_file;
using zu::test::row_file;
using zu::test::row_count;
using zu::test::temp_db;
using zu::test::write_file;

const char* const fields = "a i08 b u08 c i16 d u16 e i32 f u32 g i64 h u64 i float j double k string l date m time "
                           "n datetime";

// Three rows: the lowest values, the highest, and ordinary ones with an empty string between
// separators.
const char* const rows[] = {
    "push into t * values -128 0 -32768 0 -2147483648 0 -9223372036854775808 0 -inf nan \"\" 0001-01-01 "
    "00:00:00.000000001 0001-01-01 00:00:00 at 2024-05-01 10:00:00",
    "push into t * values 127 255 32767 65535 2147483647 4294967295 9223372036854775807 18446744073709551615 "
    "inf -inf \"a b\" 9999-12-31 23:59:59.999999999 9999-12-31 23:59:59.999999999 at 2024-05-01 10:00:00.5",
    "push into t * values 0 1 -2 3 -4 5 -6 7 0.1 1.2345678901234567 \"\" 2024-02-29 12:00:00 2024-02-29 "
    "12:00:00.25 at 2024-05-02 00:00:00",
};

std::string export_of(temp_db& db, const std::string& table, const std::string& format) {
    std::string path = table + "." + format;
    std::filesystem::remove(path);
    EXPECT_TRUE(db.ok("export " + table + " x " + format + " " + path));
    return read_file(path);
}

void fill(temp_db& db) {
    ASSERT_TRUE(db.ok(std::string("create t ") + fields));
    for (const char* row : rows) ASSERT_TRUE(db.ok(row)) << row;
}

TEST(RoundTrip, EveryExportFormImportsBackRowForRow) {
    for (const char* format : {"csv", "csvs"}) {
        SCOPED_TRACE(format);
        temp_db db;
        fill(db);
        std::string written = export_of(db, "t", format);
        ASSERT_TRUE(db.ok(std::string("create u ") + fields));
        ASSERT_TRUE(db.ok(std::string("import u x ") + format + " t." + format));
        EXPECT_EQ(row_count(db, "u"), 3u);
        EXPECT_EQ(export_of(db, "u", format), written);
        // The same file with CR LF line ends reads the same.
        std::string crlf;
        for (char ch : written) {
            if (ch == '\n') crlf += '\r';
            crlf += ch;
        }
        write_file("crlf.txt", crlf + "\r\n");
        ASSERT_TRUE(db.ok(std::string("create w ") + fields));
        ASSERT_TRUE(db.ok(std::string("import w x ") + format + " crlf.txt"));
        EXPECT_EQ(export_of(db, "w", format), written);
    }
}

TEST(RoundTrip, StatementScriptsAndStatementBackupsReplayBack) {
    temp_db db;
    fill(db);
    std::string written = export_of(db, "t", "csv");
    ASSERT_TRUE(db.ok("save t x cmd t.cmd"));
    ASSERT_TRUE(db.ok("drop t"));
    ASSERT_TRUE(db.ok("load t x cmd t.cmd"));
    EXPECT_EQ(export_of(db, "t", "csv"), written);
    for (const char* mode : {"cmd", "bm"}) {
        SCOPED_TRACE(mode);
        std::filesystem::remove("all.gz");
        ASSERT_TRUE(db.ok(std::string("backup x ") + mode + " all.gz"));
        ASSERT_TRUE(db.ok("restore x cmd all.gz"));
        EXPECT_EQ(export_of(db, "t", "csv"), written);
    }
}

// A field named "*" sorts before most names, and a push takes a "*" in the place of its first name
// for every field: statement scripts and statement backups of tables with such a field replay back.
TEST(RoundTrip, AFieldNamedStarComesBackFromStatements) {
    struct {
        const char* fields; // as words of "create"
        const char* values; // one row, in the name order of the fields
    } cases[] = {{"\"*\" i32 a string", "1 x"}, {"\"*\" i32", "1"}, {"\"!\" i32 \"*\" i32", "1 2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        temp_db db;
        ASSERT_TRUE(db.ok(std::string("create t ") + c.fields));
        ASSERT_TRUE(db.ok(std::string("push into t * values ") + c.values + " at 2024-05-01 10:00:00"));
        std::string rows = read_file("tdb/t");
        ASSERT_TRUE(db.ok("save t x cmd t.cmd"));
        ASSERT_TRUE(db.ok("drop t"));
        EXPECT_TRUE(db.ok("load t x cmd t.cmd")) << zu::db::last_refusal().text << "\n" << read_file("t.cmd");
        EXPECT_TRUE(read_file("tdb/t") == rows);
        ASSERT_TRUE(db.ok("backup x cmd all.gz"));
        EXPECT_TRUE(db.ok("restore x cmd all.gz")) << zu::db::last_refusal().text;
        EXPECT_TRUE(read_file("tdb/t") == rows);
    }
}

// The fields of a table as "field_of" lists them: name, type and offset of each.
std::string layout_of(temp_db& db, const std::string& table) {
    auto r = db.run("field_of " + table);
    EXPECT_TRUE(r.ok) << table;
    std::string out;
    for (uint64_t i = 0; i < r.rs.rows.size; ++i) {
        const auto& cells = r.rs.rows[i].cells;
        out += zu::test::cell_text(cells[0]) + ":" + zu::test::cell_text(cells[1]) + "@" +
               std::to_string(zu::test::cell_u64(cells[2])) + " ";
    }
    return out;
}

// A table whose fields were not declared in name order comes back from its statement script and
// from a statement backup with the same layout: the same offsets, and a row file equal byte for
// byte. A script written before, whose "create" names the fields in name order, loads as it did.
TEST(RoundTrip, StatementFilesKeepTheLayoutOfTheirTable) {
    struct layout_case {
        const char* create;
        const char* push; // with "@" for the row's second
    };
    const layout_case cases[] = {
        {"create d v double f float", "push into d v f values 1.5 -2.25 at 2026-01-01 00:00:0@"},
        {"create d z i08 a string y datetime B u16 b i64",
         "push into d z a y B b values 7 \"s p\" 2026-02-03 04:05:06.5 9 -3 at 2026-01-01 00:00:0@"},
        {"create d \"two words\" i32 values double \"\" u08 a time",
         "push into d \"two words\" \"values\" \"\" a values 5 0.5 7 10:11:12 at 2026-01-01 00:00:0@"},
    };
    for (const layout_case& c : cases) {
        SCOPED_TRACE(c.create);
        temp_db db;
        ASSERT_TRUE(db.ok(c.create));
        for (char second : {'0', '1'}) {
            std::string push = c.push;
            push[push.find('@')] = second;
            ASSERT_TRUE(db.ok(push)) << push;
        }
        const std::string layout = layout_of(db, "d");
        const std::string rows = row_file(db, "d");
        ASSERT_TRUE(db.ok("save d x cmd d.sm"));
        ASSERT_TRUE(db.ok("backup x cmd all.gz"));
        ASSERT_TRUE(db.ok("backup x bm both.gz"));
        ASSERT_TRUE(db.ok("drop d"));
        ASSERT_TRUE(db.ok("load d x cmd d.sm"));
        EXPECT_EQ(layout_of(db, "d"), layout);
        EXPECT_EQ(row_file(db, "d"), rows);
        for (const char* backup : {"all.gz", "both.gz"}) {
            ASSERT_TRUE(db.ok("drop d"));
            ASSERT_TRUE(db.ok(std::string("restore x cmd ") + backup)) << backup;
            EXPECT_EQ(layout_of(db, "d"), layout) << backup;
            EXPECT_EQ(row_file(db, "d"), rows) << backup;
        }
    }
    // A script as statement files were written before: its "create" names f first, so f lies at 0.
    temp_db db;
    write_file("old.sm", "create d f float v double\npush into d f v values -2.25 1.5 at 2026-01-01 00:00:00");
    ASSERT_TRUE(db.ok("load d x cmd old.sm"));
    EXPECT_EQ(layout_of(db, "d"), "f:float@0 v:double@4 ");
    EXPECT_EQ(row_count(db, "d"), 1u);
}

// Strings that the plain form's import would unquote, unescape or cut at a line end come back as
// they were, from both forms; one that holds no such thing is written as it stands.
TEST(RoundTrip, StringsThatLookQuotedComeBackFromPlainText) {
    const std::vector<std::string> strings = {"\"a\"", "\"\t\"", "\"\"", "\"x\\\"y\"", "\"", "\"a\" \"b\"", "\"open",
                                              "closed\"", "ends in cr\r", "line\nfeed", "\"\\\"", "plain"};
    auto at = [](size_t i) { return std::string("2024-05-01 10:00:") + char('0' + i / 10) + char('0' + i % 10); };
    for (const char* format : {"csv", "csvs"}) {
        SCOPED_TRACE(format);
        temp_db db;
        ASSERT_TRUE(db.ok("create t a i32 s string"));
        for (size_t i = 0; i < strings.size(); i++)
            ASSERT_TRUE(db.ok("push into t a s values " + std::to_string(i) + " " + zu::test::quoted(strings[i]) +
                              " at " + at(i)))
                << i;
        std::string written = export_of(db, "t", format);
        if (std::string(format) == "csv") {
            EXPECT_NE(written.find(",11,plain"), std::string::npos) << "an ordinary string stays as it is";
            EXPECT_NE(written.find(",0,\"\\\"a\\\"\""), std::string::npos) << written;
        }
        ASSERT_TRUE(db.ok("create u a i32 s string"));
        EXPECT_TRUE(db.ok(std::string("import u x ") + format + " t." + format));
        for (size_t i = 0; i < strings.size(); i++) {
            zu::test::outcome r = db.run("view u s btw " + at(i) + " " + at(i));
            EXPECT_TRUE(r.ok) << i;
            if (!r.ok) continue;
            EXPECT_EQ(zu::test::cell_text(r.rs.rows[0].cells[1]), strings[i]) << i;
        }
        EXPECT_TRUE(zu::test::row_file(db, "u") == zu::test::row_file(db, "t"));
    }
}

// Random floats and doubles, subnormals and the extremes among them, come back bit for bit from
// every text form: both exports through import, a statement script through load, a statement
// backup through restore. Rows are pushed with the shortest text, which the reader must take whole.
TEST(RoundTrip, RandomFloatsAndDoublesComeBackBitForBit) {
    std::mt19937_64 rng(2113);
    std::vector<double> doubles = {0.0, -0.0, DBL_MIN, -DBL_MIN, DBL_TRUE_MIN, -DBL_TRUE_MIN, DBL_MIN - DBL_TRUE_MIN,
                                   DBL_MAX, -DBL_MAX, 1e-300, 0.000123456789012345678, 0.1, 2.5,
                                   std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()};
    std::vector<float> floats = {0.0f, -0.0f, FLT_MIN, FLT_TRUE_MIN, -FLT_TRUE_MIN, FLT_MIN - FLT_TRUE_MIN, FLT_MAX,
                                 -FLT_MAX, 1e-38f, 0.1f};
    while (doubles.size() < 1500) {
        uint64_t r = rng();
        double d = doubles.size() % 3 == 0 ? std::bit_cast<double>(r >> (rng() % 64))
                                           : std::ldexp(double(r >> 11), int(rng() % 600) - 350) * (r & 1 ? -1 : 1);
        if (std::isnan(d)) continue; // a NaN's payload has no text
        doubles.push_back(d);
    }
    while (floats.size() < doubles.size()) {
        float f = std::bit_cast<float>(uint32_t(rng() >> (rng() % 40)));
        if (!std::isnan(f)) floats.push_back(f);
    }
    temp_db db;
    // Fields declared in name order, as a statement script declares them: the rows keep their layout.
    ASSERT_TRUE(db.ok("create t d double f float"));
    for (size_t i = 0; i < doubles.size(); i++) {
        char f[64], d[64];
        *std::to_chars(f, f + 63, floats[i]).ptr = 0;
        *std::to_chars(d, d + 63, doubles[i]).ptr = 0;
        char at[32];
        std::snprintf(at, sizeof at, "2024-05-01 10:%02d:%02d", int(i / 60 % 60), int(i % 60));
        ASSERT_TRUE(db.ok(std::string("push into t f d values ") + f + " " + d + " at " + at)) << f << " " << d;
    }
    std::string rows = zu::test::row_file(db, "t");
    for (const char* format : {"csv", "csvs"}) {
        SCOPED_TRACE(format);
        export_of(db, "t", format);
        ASSERT_TRUE(db.ok("create u d double f float"));
        ASSERT_TRUE(db.ok(std::string("import u x ") + format + " t." + format));
        EXPECT_TRUE(zu::test::row_file(db, "u") == rows) << "export and import";
        ASSERT_TRUE(db.ok("drop u"));
    }
    ASSERT_TRUE(db.ok("save t x cmd t.cmd"));
    ASSERT_TRUE(db.ok("drop t"));
    ASSERT_TRUE(db.ok("load t x cmd t.cmd"));
    EXPECT_TRUE(zu::test::row_file(db, "t") == rows) << "save and load";
    ASSERT_TRUE(db.ok("backup x cmd all.gz"));
    ASSERT_TRUE(db.ok("truncate t"));
    ASSERT_TRUE(db.ok("restore x cmd all.gz"));
    EXPECT_TRUE(zu::test::row_file(db, "t") == rows) << "backup and restore";
}

// Stored dates that no text push gives: the all-zero date, time and datetime of fields a binary
// push leaves unset, and years of five digits (in values and in row times). Every text form writes
// them so that they read back.
TEST(RoundTrip, UnsetDatesAndFiveDigitYearsReadBack) {
    temp_db db;
    const std::string calendar_fields = " a u32 d date m time w datetime";
    ASSERT_TRUE(db.ok("create t" + calendar_fields));
    ASSERT_TRUE(db.ok("push into t a d m w values 1 9999-12-31 23:59:59.999999999 9999-12-31 23:59:59.999999999 "
                      "at 9999-12-31 23:59:59"));
    const std::string first = row_file(db, "t");
    ASSERT_EQ(first.size(), 40u); // the key, then a at 0, d at 4, m at 8 and w at 15 of the payload
    // Raw rows one, two and three seconds later: in year 10000.
    struct raw_row {
        datetime d, m, w;
    };
    const raw_row raws[] = {
        {datetime(), datetime(), datetime()},
        {make_datetime(10000, 1, 1), make_datetime(0, 0, 0, 0, 0, 0, 1), make_datetime(10000, 1, 1, 0, 0, 0, 500000000)},
        {make_datetime(65535, 12, 31), make_datetime(0, 0, 0, 23, 59, 59, 999999999),
         make_datetime(65535, 12, 31, 23, 59, 59, 999999999)},
    };
    std::string raw;
    for (uint32_t i = 0; i < 3; ++i) {
        std::string r = first;
        uint8_t* b = reinterpret_cast<uint8_t*>(r.data());
        zu::store_le64(b, (i + 1) * 1000000000ull);
        zu::store_le32(b + 8, i + 2);
        zu::store_date(b + 12, raws[i].d);
        zu::store_time(b + 16, raws[i].m);
        zu::store_datetime(b + 23, raws[i].w);
        raw += r;
    }
    write_file("t.raw", raw);
    ASSERT_TRUE(db.ok("import t x rawrows t.raw"));
    const std::string written = export_of(db, "t", "csv");
    EXPECT_NE(written.find("10000-01-01 00:00:00,2,0000-00-00,00:00:00,0000-00-00 00:00:00\n"), std::string::npos)
        << written;
    EXPECT_NE(written.find("65535-12-31,23:59:59.999999999,65535-12-31 23:59:59.999999999"), std::string::npos);

    for (const char* format : {"csv", "csvs"}) {
        SCOPED_TRACE(format);
        const std::string text = export_of(db, "t", format);
        ASSERT_TRUE(db.ok("create u" + calendar_fields));
        ASSERT_TRUE(db.ok(std::string("import u x ") + format + " t." + format));
        EXPECT_EQ(export_of(db, "u", format), text);
        ASSERT_TRUE(db.ok("drop u"));
    }
    ASSERT_TRUE(db.ok("save t x cmd t.cmd"));
    ASSERT_TRUE(db.ok("drop t"));
    ASSERT_TRUE(db.ok("load t x cmd t.cmd"));
    EXPECT_EQ(export_of(db, "t", "csv"), written);
    ASSERT_TRUE(db.ok("backup x cmd all.gz"));
    ASSERT_TRUE(db.ok("restore x cmd all.gz"));
    EXPECT_EQ(export_of(db, "t", "csv"), written);
}

// Fuzzed separators of 1 to 4 bytes, those that overlap themselves ("||", "7}7") among them, against
// strings made of the separator's beginnings and ends, the separator itself, quotes, backslashes,
// blanks and line ends: every value comes back exactly through a plain export and its import, or the
// export refuses the separator before it writes anything.
TEST(RoundTrip, EverySeparatorGivesEveryValueBack) {
    std::mt19937 rng(20261217);
    auto pick = [&rng](uint64_t n) { return static_cast<uint64_t>(rng() % n); };
    const std::string alphabet = "|;[]{}7}0ax\"\\ \t,#:-.~\xC3\xA9";
    std::vector<std::string> separators = {"||", ";;", "\t\t", "[[", "7}7", ",", "|", "|||", "||||", "|;|",
                                           "a|a", "\"|", "|\"", "\\|", "x|x", "{{}", "7}77", "\xC3\xA9\xC3"};
    while (separators.size() < 120) {
        std::string s;
        for (uint64_t n = 1 + pick(4); s.size() < n;) s += alphabet[pick(alphabet.size())];
        separators.push_back(s);
    }
    temp_db db;
    int exported = 0;
    for (const std::string& separator : separators) {
        SCOPED_TRACE(zu::test::quoted(separator));
        std::vector<std::string> pieces = {separator, "\"", "\\", " ", "\n", "\r", "x", "\\\"", "\"\""};
        for (size_t j = 1; j < separator.size(); ++j) {
            pieces.push_back(separator.substr(0, j));
            pieces.push_back(separator.substr(j));
        }
        auto value = [&] {
            std::string v;
            for (uint64_t n = pick(6); n > 0; --n)
                v += pick(5) == 0 ? std::string(1, alphabet[pick(alphabet.size())]) : pieces[pick(pieces.size())];
            return v.substr(0, 255);
        };
        ASSERT_TRUE(db.ok("create t u string v string w i32"));
        for (int r = 0; r < 24; ++r) {
            // The first row holds a string that ends in the separator's start beside a plain one.
            std::string u = r == 0 ? "a" + separator.substr(0, separator.size() - 1) : value();
            std::string v = r == 0 ? "z" : value();
            char at[64];
            std::snprintf(at, sizeof at, " at 2026-01-01 07:07:%02d.77", r);
            ASSERT_TRUE(db.ok("push into t u v w values " + zu::test::quoted(u) + " " + zu::test::quoted(v) + " " +
                              std::to_string(static_cast<int>(pick(1555)) - 777) + at));
        }
        std::filesystem::remove("t.csv");
        std::string words = " x x " + zu::test::quoted(separator);
        zu::test::outcome out = db.run("export t x csv t.csv" + words);
        if (!out.ok) {
            // Only a separator the README refuses: one no export text lacks, or one a field name holds.
            EXPECT_STREQ(zu::db::refusal_code_name(zu::db::last_refusal().code), "bad_syntax");
            EXPECT_NE(std::string(zu::db::last_refusal().text).find("would not read back"), std::string::npos);
            EXPECT_FALSE(std::filesystem::exists("t.csv"));
        } else {
            ++exported;
            ASSERT_TRUE(db.ok("create u u string v string w i32"));
            EXPECT_TRUE(db.ok("import u x csv t.csv" + words)) << zu::db::last_refusal().text << "\n" << read_file("t.csv");
            // The same pushes of the same values: the very same row bytes.
            EXPECT_TRUE(read_file("tdb/u") == read_file("tdb/t")) << read_file("t.csv");
            ASSERT_TRUE(db.ok("drop u"));
        }
        ASSERT_TRUE(db.ok("drop t"));
    }
    EXPECT_GT(exported, 80);
}

} // namespace
