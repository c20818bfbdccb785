// Binary push (first byte 0x00): named values in their stored byte form, appended at a binary time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/ops/binary_request_util.h"

namespace zu::test {
namespace {

using text = request_bytes;

TEST(BinaryPush, TheWorkedRequestInBothLayouts) {
    clock_guard clock(&noon_clock);
    temp_db db;
    ASSERT_TRUE(db.ok("create t a u32 s string"));
    // Bytes of the value area after the counted ones are never read: fill them with junk.
    std::string per_column = push_head("t").u8(1).u16(2).name("a").u32(42).name("s")
                                 .string_value(text::text_image("abc"), '\x7f').at_now().b;
    std::string names_first = push_head("t").u8(0).u16(2).name("a").name("s").u32(42)
                                  .string_value(text::text_image("abc"), '\x7f').at_now().b;
    ASSERT_EQ(per_column.size(), 272u);
    ASSERT_EQ(names_first.size(), 272u);
    ASSERT_TRUE(run_exact(db, per_column));
    ASSERT_TRUE(run_exact(db, names_first));
    outcome r = db.run("view t a s");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(time_points(r.rs), (std::vector<std::string>{"2024-05-01 12:00:00", "2024-05-01 12:00:00"}));
    EXPECT_EQ(column_ints(r.rs, 1), (std::vector<int64_t>{42, 42}));
    EXPECT_EQ(cell_text(r.rs.rows[0].cells[2]), "abc");
    EXPECT_EQ(cell_text(r.rs.rows[1].cells[2]), "abc");
    db.close();
    // Width 260, class 11: 512 payload bytes.
    std::vector<std::string> rows = file_payloads("tdb/t", 520);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], rows[1]);
    // The string slot holds the image and zeros; the unread junk never reaches the row.
    EXPECT_EQ(rows[0], std::string("\x2a\0\0\0", 4) + "\x03" "abc" + std::string(512 - 8, '\0'));
}

// Fields in declaration order a..n (widths 1 1 2 2 4 4 8 8 4 8 256 4 7 11: 320 bytes, class 11).
const char* all_types = "create all a i08 b u08 c i16 d u16 e i32 f u32 g i64 h u64 i float j double k string l date m time n datetime";

TEST(BinaryPush, EveryTypeIsCopiedAsItStandsAndUnnamedFieldsStayZero) {
    temp_db db;
    ASSERT_TRUE(db.ok(all_types));
    float nan = std::numeric_limits<float>::quiet_NaN();
    uint32_t nan_bits;
    std::memcpy(&nan_bits, &nan, 4);
    // Named in reverse order; a NaN float is stored, not judged (dates and times must be calendar
    // values: DatesAndTimesNoCalendarHoldsAreRefused).
    text r = push_head("all").u8(7).u16(14);
    r.name("n").dt(2024, 2, 29, 23, 59, 59, 999999999);
    r.name("m").u8(23).u8(59).u8(58).u32(7);
    r.name("l").u16(2024).u8(12).u8(31);
    r.name("k").string_value(text::text_image("hello"));
    r.name("j").u64(0x4009'21FB'5444'2D18ull);
    r.name("i").u32(nan_bits);
    r.name("h").u64(0xFFFF'FFFF'FFFF'FFFFull);
    r.name("g").u64(0x8000'0000'0000'0000ull);
    r.name("f").u32(0xDEADBEEF);
    r.name("e").u32(0x80000000);
    r.name("d").u16(0xFFFF);
    r.name("c").u16(0x8000);
    r.name("b").u8(0xFF);
    r.name("a").u8(0x80);
    r.at(2024, 5, 1, 10);
    ASSERT_TRUE(run_exact(db, r.b));
    // The next row names only f: everything else is zero, nothing is left from the row before.
    ASSERT_TRUE(run_exact(db, push_head("all").u8(1).u16(1).name("f").u32(5).at(2024, 5, 1, 11).b));
    db.close();

    text expected;
    expected.u8(0x80).u8(0xFF).u16(0x8000).u16(0xFFFF).u32(0x80000000).u32(0xDEADBEEF);
    expected.u64(0x8000'0000'0000'0000ull).u64(0xFFFF'FFFF'FFFF'FFFFull).u32(nan_bits).u64(0x4009'21FB'5444'2D18ull);
    expected.raw(text::text_image("hello")).zeros(256 - 6);
    expected.u16(2024).u8(12).u8(31).u8(23).u8(59).u8(58).u32(7).dt(2024, 2, 29, 23, 59, 59, 999999999);
    expected.zeros(512 - 320);
    std::vector<std::string> rows = file_payloads("tdb/all", 520);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], expected.b);
    EXPECT_EQ(rows[1], std::string(10, '\0') + std::string("\x05\0\0\0", 4) + std::string(512 - 14, '\0')); // f at offset 10
}

// A complete request is accepted; the same request cut anywhere (inside the name, the header, a
// name, a value, the time) fails and stores nothing; bytes after the time are ignored.
TEST(BinaryPush, ARequestOneByteShortAnywhereFails) {
    clock_guard clock(&noon_clock);
    auto columns = [](uint8_t layout) {
        text r = push_head("tab").u8(layout).u16(3);
        if (layout == 0) {
            r.name("s").name("num").name("when");
            r.string_value(text::text_image("xy")).u32(9).dt(2020, 1, 2, 3, 4, 5, 6);
        } else {
            r.name("s").string_value(text::text_image("xy")).name("num").u32(9).name("when").dt(2020, 1, 2, 3, 4, 5, 6);
        }
        return r;
    };
    std::vector<std::pair<std::string, std::string>> requests;
    // In time order: each row lands at or after the one before.
    for (uint8_t layout : {0, 1}) requests.push_back({"mode 0, layout " + std::to_string(layout), columns(layout).at_now().b});
    for (uint8_t layout : {0, 1})
        requests.push_back({"mode 1, layout " + std::to_string(layout), columns(layout).at(2024, 5, 1, 12, 0, 1).b});
    for (uint8_t layout : {0, 1})
        requests.push_back({"mode 2, layout " + std::to_string(layout), columns(layout).at_begin(1, 3'000'000'000ull).b});
    for (uint8_t layout : {0, 1}) requests.push_back({"mode 3, layout " + std::to_string(layout), columns(layout).at_end(1, 1).b});
    temp_db db;
    ASSERT_TRUE(db.ok("create tab num u32 s string when datetime"));
    ASSERT_TRUE(run_exact(db, push_head("tab").u8(1).u16(0).at(2024, 5, 1, 12).b));
    uint64_t count = 1;
    for (auto& [name, full] : requests) {
        for (size_t n = 1; n < full.size(); n++)
            ASSERT_EQ(refusal_exact(db, std::string_view(full).substr(0, n)), "bad_syntax") << name << ", cut to " << n << " bytes";
        EXPECT_EQ(shown_count(db, "tab"), count) << name;
        // Complete, with trailing bytes that are never read.
        ASSERT_TRUE(run_exact(db, full + "\x01\xff")) << name;
        EXPECT_EQ(shown_count(db, "tab"), ++count) << name;
    }
    outcome r = db.run("view tab num s when");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.rs.rows.size, count);
    EXPECT_EQ(cell_i64(r.rs.rows[count - 1].cells[1]), 9);
    EXPECT_EQ(cell_text(r.rs.rows[count - 1].cells[2]), "xy");
    EXPECT_EQ(cell_time(r.rs.rows[count - 1].cells[3]), "2020-01-02 03:04:05.000000006");
}

TEST(BinaryPush, StringCountsAtTheLimitAndPastIt) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t s string n u08"));
    std::string longest = text::text_image(std::string(253, 'q')); // count 254: the whole value area
    ASSERT_EQ(longest.size(), 254u);
    ASSERT_TRUE(run_exact(db, push_head("t").u8(1).u16(2).name("s").string_value(longest).name("n").u8(1).at(2024, 1, 1).b));
    // Count 255 would reach past the 256-byte area: refused, also when the request is long enough.
    text over = push_head("t").u8(1).u16(1).name("s").u16(255).raw(std::string(254, 'r')).at(2024, 1, 2).zeros(16);
    EXPECT_EQ(refusal_exact(db, over.b), "bad_value");
    text huge = push_head("t").u8(1).u16(1).name("s").u16(0xFFFF).zeros(254).at(2024, 1, 2);
    EXPECT_EQ(refusal_exact(db, huge.b), "bad_value");
    // Count 0 stores nothing: the slot stays zero, an empty text.
    ASSERT_TRUE(run_exact(db, push_head("t").u8(0).u16(2).name("s").name("n").string_value("").u8(2).at(2024, 1, 3).b));
    outcome r = db.run("view t s n");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.rs.rows.size, 2u);
    EXPECT_EQ(cell_text(r.rs.rows[0].cells[1]), std::string(253, 'q'));
    EXPECT_EQ(cell_text(r.rs.rows[1].cells[1]), "");
    EXPECT_EQ(column_ints(r.rs, 2), (std::vector<int64_t>{1, 2}));
}

// Every value of a field named twice is copied in turn. A string copies only its counted bytes:
// the later, shorter image's length byte decides what is read, the earlier image's tail stays
// behind it in the slot, and a count of 0 copies nothing, so the earlier text stands.
TEST(BinaryPush, AFieldNamedTwiceTakesItsValuesInTurn) {
    for (uint8_t layout : {0, 1}) {
        temp_db db;
        ASSERT_TRUE(db.ok("create t a i32 s string"));
        std::string long_image = text::text_image("a much longer text"), short_image = text::text_image("ab");
        auto twice = [&](const std::string& second, uint8_t day) {
            text r = push_head("t").u8(layout).u16(4);
            if (layout == 0)
                r.name("a").name("s").name("a").name("s").u32(1).string_value(long_image).u32(2).string_value(second);
            else
                r.name("a").u32(1).name("s").string_value(long_image).name("a").u32(2).name("s").string_value(second);
            return r.at(2024, 1, day).b;
        };
        ASSERT_TRUE(run_exact(db, twice(short_image, 1)));
        ASSERT_TRUE(run_exact(db, twice("", 2)));
        outcome v = db.run("view t a s");
        ASSERT_TRUE(v.ok);
        ASSERT_EQ(v.rs.rows.size, 2u);
        EXPECT_EQ(column_ints(v.rs, 1), (std::vector<int64_t>{2, 2}));
        EXPECT_EQ(cell_text(v.rs.rows[0].cells[2]), "ab");
        EXPECT_EQ(cell_text(v.rs.rows[1].cells[2]), "a much longer text");
        db.close();
        std::vector<std::string> rows = file_payloads("tdb/t", 520);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0], std::string("\x02\0\0\0", 4) + short_image + long_image.substr(short_image.size()) +
                               std::string(512 - 4 - long_image.size(), '\0'));
        EXPECT_EQ(rows[1], std::string("\x02\0\0\0", 4) + long_image + std::string(512 - 4 - long_image.size(), '\0'));
    }
}

TEST(BinaryPush, NoColumnsAppendsAZeroRow) {
    for (uint8_t layout : {0, 1, 255}) {
        temp_db db;
        ASSERT_TRUE(db.ok("create t a i64 b string"));
        std::string r = push_head("t").u8(layout).u16(0).at(2024, 1, 1).b;
        ASSERT_EQ(r.size(), 1u + 2 + 1 + 3 + 12); // the time starts at body byte 3
        ASSERT_TRUE(run_exact(db, r));
        db.close();
        EXPECT_EQ(file_payloads("tdb/t", 520), std::vector<std::string>{std::string(512, '\0')});
    }
}

TEST(BinaryPush, NamesMatchExactlyAndABadColumnStoresNothing) {
    struct bad_case {
        const char* name;
        std::string bytes;
        const char* code;
    };
    auto one = [](const char* field) { return push_head("t").u8(1).u16(1).name(field).u32(1).at(2024, 1, 1).b; };
    std::vector<bad_case> cases = {
        {"the code byte alone", std::string(1, '\0'), "bad_syntax"},
        {"half a name length", std::string("\0\x01", 2), "bad_syntax"},
        {"name length past the end", text{}.u8(0).u16(5).raw("t").b, "bad_syntax"},
        {"table name in other case", push_head("T").u8(1).u16(0).at(2024, 1, 1).b, "no_such_table"},
        {"table name a prefix", push_head("").u8(1).u16(0).at(2024, 1, 1).b, "no_such_table"},
        {"unknown table", push_head("tt").u8(1).u16(0).at(2024, 1, 1).b, "no_such_table"},
        {"existing table, empty body", push_head("t").b, "bad_syntax"},
        {"field name in other case", one("A"), "no_such_field"},
        {"field name a prefix", one("ab"), "no_such_field"},
        {"field name longer", one("abcd"), "no_such_field"},
        {"empty field name", one(""), "no_such_field"},
        {"third column names no field",
         push_head("t").u8(0).u16(3).name("abc").name("z").name("y").u32(1).u32(2).u32(3).at(2024, 1, 1).b, "no_such_field"},
        {"names first, a name cut short", push_head("t").u8(0).u16(2).name("abc").u8(1).b, "bad_syntax"},
        {"a value cut short", push_head("t").u8(1).u16(1).name("abc").u16(1).b, "bad_syntax"},
        {"no time field", push_head("t").u8(1).u16(1).name("abc").u32(1).b, "bad_syntax"},
        {"a time field cut short", push_head("t").u8(1).u16(0).u8(1).u16(2024).b, "bad_syntax"},
        {"a month 13", push_head("t").u8(1).u16(0).at(2024, 13, 1).b, "bad_value"},
        {"no begin on a new table", push_head("t").u8(1).u16(0).at_begin(1, 0).b, "bad_value"},
    };
    temp_db db;
    ASSERT_TRUE(db.ok("create t abc i32 z u32"));
    for (const bad_case& c : cases) EXPECT_EQ(refusal_exact(db, c.bytes), c.code) << c.name;
    EXPECT_EQ(shown_count(db, "t"), 0u);
    ASSERT_TRUE(run_exact(db, push_head("t").u8(0).u16(2).name("abc").name("z").u32(1).u32(2).at(2024, 1, 1).b));
    EXPECT_EQ(shown_count(db, "t"), 1u);
}

// Dates and times arrive in their stored form, but only calendar values are taken, as from their
// texts: anything else would be stored where no text form could put it, and its export would not
// import. A bad value after a good one stores nothing; the edge values of the calendar are taken
// and come back through an export and an import, and all zero bytes, a field's unset value, stay
// as they were taken.
TEST(BinaryPush, DatesAndTimesNoCalendarHoldsAreRefused) {
    auto date = [](uint16_t y, uint8_t mo, uint8_t d) { return text{}.u16(y).u8(mo).u8(d).b; };
    auto time = [](uint8_t h, uint8_t mi, uint8_t s, uint32_t ns) { return text{}.u8(h).u8(mi).u8(s).u32(ns).b; };
    auto date_time = [](uint16_t y, uint8_t mo, uint8_t d, uint8_t h = 0, uint8_t mi = 0, uint8_t s = 0, uint32_t ns = 0) {
        return text{}.dt(y, mo, d, h, mi, s, ns).b;
    };
    struct bad_case {
        const char* name;
        const char* field;
        std::string value;
    };
    const std::vector<bad_case> cases = {
        {"date, month 13", "d", date(2024, 13, 1)},
        {"date, month 0", "d", date(2024, 0, 1)},
        {"date, 30 February", "d", date(2024, 2, 30)},
        {"date, 29 February of 2023", "d", date(2023, 2, 29)},
        {"date, 29 February of 1900", "d", date(1900, 2, 29)},
        {"date, 31 April", "d", date(2024, 4, 31)},
        {"date, day 0", "d", date(2024, 1, 0)},
        {"date, day 32", "d", date(2024, 1, 32)},
        {"date, year 1, month and day 0", "d", date(1, 0, 0)},
        {"time, hour 24", "m", time(24, 0, 0, 0)},
        {"time, hour 99", "m", time(99, 0, 0, 0)},
        {"time, minute 60", "m", time(12, 60, 0, 0)},
        {"time, second 60", "m", time(23, 59, 60, 0)},
        {"time, 10^9 nanoseconds", "m", time(0, 0, 0, 1000000000)},
        {"time, every bit set", "m", time(255, 255, 255, 0xFFFFFFFF)},
        {"datetime, month 13", "w", date_time(2024, 13, 1)},
        {"datetime, 29 February of 2023", "w", date_time(2023, 2, 29, 12)},
        {"datetime, day 0", "w", date_time(2024, 5, 0)},
        {"datetime, hour 99", "w", date_time(2024, 5, 1, 99)},
        {"datetime, second 60", "w", date_time(2024, 5, 1, 23, 59, 60)},
        {"datetime, 10^9 nanoseconds", "w", date_time(2024, 5, 1, 23, 59, 59, 1000000000)},
        {"datetime, the zero date at 10:00", "w", date_time(0, 0, 0, 10)},
    };
    temp_db db;
    ASSERT_TRUE(db.ok("create c a u32 d date m time w datetime"));
    for (const bad_case& c : cases) {
        for (uint8_t layout : {0, 1}) {
            text r = push_head("c").u8(layout).u16(2);
            if (layout == 0)
                r.name("a").name(c.field).u32(7).raw(c.value);
            else
                r.name("a").u32(7).name(c.field).raw(c.value);
            ASSERT_EQ(refusal_exact(db, r.at(2024, 5, 1).b), "bad_value") << c.name << ", layout " << int(layout);
            EXPECT_EQ(std::string(db::last_refusal().text), std::string("the value of ") + c.field + " is no calendar " +
                                                               (c.field[0] == 'd' ? "date" : c.field[0] == 'm' ? "time" : "datetime"))
                << c.name;
        }
    }
    EXPECT_EQ(shown_count(db, "c"), 0u);

    auto good = [&](uint32_t a, const std::string& d, const std::string& m, const std::string& w, uint8_t second) {
        return push_head("c").u8(1).u16(4).name("a").u32(a).name("d").raw(d).name("m").raw(m).name("w").raw(w)
            .at(2024, 5, 1, 0, 0, second).b;
    };
    ASSERT_TRUE(run_exact(db, good(1, date(2024, 2, 29), time(23, 59, 59, 999999999), date_time(2024, 2, 29, 23, 59, 59, 999999999), 1)));
    ASSERT_TRUE(run_exact(db, good(2, date(2000, 2, 29), time(0, 0, 0, 0), date_time(0, 1, 1), 2)));
    ASSERT_TRUE(run_exact(db, good(3, date(9999, 12, 31), time(0, 0, 0, 1), date_time(9999, 12, 31, 23, 59, 59, 999999999), 3)));
    const std::string expected = "time point,a,d,m,w\n"
                                 "2024-05-01 00:00:01,1,2024-02-29,23:59:59.999999999,2024-02-29 23:59:59.999999999\n"
                                 "2024-05-01 00:00:02,2,2000-02-29,00:00:00,0000-01-01 00:00:00\n"
                                 "2024-05-01 00:00:03,3,9999-12-31,00:00:00.000000001,9999-12-31 23:59:59.999999999";
    ASSERT_TRUE(db.ok("export c x csv c.csv"));
    EXPECT_EQ(read_file("c.csv"), expected);
    ASSERT_TRUE(db.ok("create twin a u32 d date m time w datetime"));
    ASSERT_TRUE(db.ok("import twin x csv c.csv"));
    ASSERT_TRUE(db.ok("export twin x csv twin.csv"));
    EXPECT_EQ(read_file("twin.csv"), expected);
    // All zero bytes are what a field left out holds: given, they are taken as that value.
    ASSERT_TRUE(run_exact(db, good(4, date(0, 0, 0), time(0, 0, 0, 0), date_time(0, 0, 0), 4)));
    ASSERT_TRUE(run_exact(db, push_head("c").u8(1).u16(1).name("a").u32(5).at(2024, 5, 1, 0, 0, 5).b));
    EXPECT_EQ(shown_count(db, "c"), 5u);
}

TEST(BinaryPush, LayoutsAboveZeroAndModesAboveTwoReadAlike) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a u16"));
    ASSERT_TRUE(run_exact(db, push_head("t").u8(1).u16(1).name("a").u16(0).at(2024, 1, 1).b));
    uint16_t v = 1;
    for (uint8_t mode : {3, 4, 128, 255})
        for (uint8_t layout : {1, 2, 255})
            ASSERT_TRUE(run_exact(db, push_head("t").u8(layout).u16(1).name("a").u16(v++).at_end(1, 1'000'000'000, mode).b))
                << int(mode) << " " << int(layout);
    outcome r = db.run("view t a");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.rs.rows.size, 13u);
    EXPECT_EQ(cell_time(r.rs.rows[12].cells[0]), "2024-01-01 00:00:12");
    EXPECT_EQ(cell_i64(r.rs.rows[12].cells[1]), 12);
}

TEST(BinaryPush, ReplayedStatementsTakeTheSamePath) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a u16"));
    ASSERT_TRUE(run_exact(db, push_head("t").u8(1).u16(1).name("a").u16(7).at(2024, 1, 1).b, true));
    EXPECT_FALSE(run_exact(db, push_head("t").u8(1).u16(1).name("a").u16(7).b, true));
    outcome r = db.run("view t a");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(column_ints(r.rs, 1), std::vector<int64_t>{7});
}

} // namespace
} // namespace zu::test
