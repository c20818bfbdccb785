// Raw row append (first byte 0x08): a ready-made payload at a binary time, and the key order that
// both binary requests keep.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/ops/binary_request_util.h"

namespace zu::test {
namespace {

using text = request_bytes;

TEST(BinaryAppend, ARequestOneByteShortAnywhereFailsAndThePayloadIsKeptAsSent) {
    clock_guard clock(&noon_clock);
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i08 b u16 d date")); // width 7, class 1: 16-byte rows
    // The payload is stored byte for byte (its date a calendar date: APayloadDateOrTimeNoCalendarHoldsIsRefused).
    std::string payload = text{}.u8(0x80).u16(0xBEEF).u16(2024).u8(12).u8(31).b;
    struct append_case {
        const char* name;
        std::string bytes;
    };
    // In time order: each row lands at or after the one before.
    std::vector<append_case> cases = {
        {"mode 1, first row", append_head("t").at(2024, 5, 1, 12).raw(payload).b},
        {"mode 0, the clock unmoved", append_head("t").at_now(1, 0).raw(payload).b},
        {"mode 2, a second after the begin", append_head("t").at_begin(1, 1'000'000'000).raw(payload).b},
        {"mode 3, a nanosecond after the end", append_head("t").at_end(1, 1).raw(payload).b},
        {"mode 200 reads as the end", append_head("t").at_end(9, 1, 200).raw(payload).b},
    };
    uint64_t count = 0;
    for (const append_case& c : cases) {
        for (size_t n = 0; n < c.bytes.size(); n++)
            ASSERT_EQ(refusal_exact(db, std::string_view(c.bytes).substr(0, n)), "bad_syntax") << c.name << ", cut to " << n;
        EXPECT_EQ(shown_count(db, "t"), count) << c.name;
        ASSERT_TRUE(run_exact(db, c.bytes + "trailing bytes")) << c.name;
        EXPECT_EQ(shown_count(db, "t"), ++count) << c.name;
    }
    outcome r = db.run("view t a b");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(time_points(r.rs), (std::vector<std::string>{"2024-05-01 12:00:00", "2024-05-01 12:00:00", "2024-05-01 12:00:01",
                                                           "2024-05-01 12:00:01.000000001", "2024-05-01 12:00:01.000000002"}));
    EXPECT_EQ(column_ints(r.rs, 1), (std::vector<int64_t>(5, -128)));
    db.close();
    // The payload byte for byte, then zeros to the class's 8 bytes.
    EXPECT_EQ(file_payloads("tdb/t", 16), std::vector<std::string>(5, payload + std::string(1, '\0')));
    EXPECT_EQ(file_keys("tdb/t", 16), (std::vector<uint64_t>{0, 0, 1000000000, 1000000001, 1000000002}));
}

// A ready-made payload is stored as it stands, but for its dates and times: one that no calendar
// holds is refused as from the binary push, and nothing is stored.
TEST(BinaryAppend, APayloadDateOrTimeNoCalendarHoldsIsRefused) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a u08 d date m time w datetime")); // width 23: 40-byte rows
    auto payload = [](text d, text m, text w) { return text{}.u8(5).raw(d.b).raw(m.b).raw(w.b).b; };
    auto date = [](uint16_t y, uint8_t mo, uint8_t d) { return text{}.u16(y).u8(mo).u8(d); };
    auto time = [](uint8_t h, uint8_t mi, uint8_t s, uint32_t ns) { return text{}.u8(h).u8(mi).u8(s).u32(ns); };
    auto date_time = [](uint16_t y, uint8_t mo, uint8_t d, uint8_t h, uint32_t ns) { return text{}.dt(y, mo, d, h, 0, 0, ns); };
    const text good_d = date(2024, 2, 29), good_m = time(23, 59, 59, 999999999), good_w = date_time(2024, 2, 29, 23, 999999999);
    struct bad_case {
        const char* name;
        std::string payload;
        const char* reason;
    };
    const std::vector<bad_case> cases = {
        {"date, month 13", payload(date(2024, 13, 1), good_m, good_w), "the value of d is no calendar date"},
        {"date, 29 February of 2023", payload(date(2023, 2, 29), good_m, good_w), "the value of d is no calendar date"},
        {"date, day 0", payload(date(2024, 1, 0), good_m, good_w), "the value of d is no calendar date"},
        {"time, hour 99", payload(good_d, time(99, 0, 0, 0), good_w), "the value of m is no calendar time"},
        {"time, 10^9 nanoseconds", payload(good_d, time(0, 0, 0, 1000000000), good_w), "the value of m is no calendar time"},
        {"datetime, 30 February", payload(good_d, good_m, date_time(2024, 2, 30, 0, 0)), "the value of w is no calendar datetime"},
        {"datetime, hour 24", payload(good_d, good_m, date_time(2024, 2, 1, 24, 0)), "the value of w is no calendar datetime"},
    };
    for (const bad_case& c : cases) {
        EXPECT_EQ(refusal_exact(db, append_head("t").at(2024, 5, 1).raw(c.payload).b), "bad_value") << c.name;
        EXPECT_EQ(std::string(db::last_refusal().text), c.reason) << c.name;
    }
    EXPECT_EQ(shown_count(db, "t"), 0u);
    ASSERT_TRUE(run_exact(db, append_head("t").at(2024, 5, 1).raw(payload(good_d, good_m, good_w)).b));
    ASSERT_TRUE(db.ok("export t x csv t.csv"));
    EXPECT_EQ(read_file("t.csv"), "time point,a,d,m,w\n2024-05-01 00:00:00,5,2024-02-29,23:59:59.999999999,"
                                  "2024-02-29 23:00:00.999999999");
    // A payload of zeros, every field unset, is taken as it always was.
    ASSERT_TRUE(run_exact(db, append_head("t").at(2024, 5, 2).zeros(23).b));
    db.close();
    EXPECT_EQ(file_payloads("tdb/t", 40),
              (std::vector<std::string>{payload(good_d, good_m, good_w) + std::string(9, '\0'), std::string(32, '\0')}));
}

// A table that has never held a row has the zero datetime, the day before 0000-01-01, as its
// begin and end: modes 2 and 3 count from it, and the row becomes the first one, with key 0, where
// the offset reaches the calendar. Within the zero day, or back from it, nothing is stored.
TEST(BinaryAppend, ANewTableTakesItsFirstRowFromItsZeroBeginAndEnd) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a u08"));
    const uint64_t second = 1000000000ull, day = 86400 * second;
    uint64_t to_0400 = uint64_t(days_from_date(400, 1, 1)) * day + 3600 * second; // 2^64 ns reach about year 584
    for (const std::string& refused : {append_head("t").at_end(1, day - 1).u8(1).b, append_head("t").at_end(0, 5).u8(1).b,
                                       append_head("t").at_begin(1, 0).u8(1).b})
        EXPECT_EQ(refusal_exact(db, refused), "bad_value");
    EXPECT_EQ(shown_count(db, "t"), 0u);
    ASSERT_TRUE(run_exact(db, append_head("t").at_end(1, to_0400).u8(7).b));
    ASSERT_TRUE(run_exact(db, append_head("t").at_end(1, second).u8(8).b));
    outcome r = db.run("view t a");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(time_points(r.rs), (std::vector<std::string>{"0400-01-01 01:00:00", "0400-01-01 01:00:01"}));
    ASSERT_TRUE(db.ok("truncate t"));
    ASSERT_TRUE(run_exact(db, append_head("t").at_begin(1, day + 5).u8(9).b));
    r = db.run("view t a");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(time_points(r.rs), (std::vector<std::string>{"0000-01-01 00:00:00.000000005"}));
    db.close();
    EXPECT_EQ(file_keys("tdb/t", 16), (std::vector<uint64_t>{0}));
}

TEST(BinaryAppend, BadHeadsAndUnknownTablesFail) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a u08"));
    struct head_case {
        std::string bytes;
        const char* code;
    };
    for (const head_case& c : {head_case{std::string(1, '\x08'), "bad_syntax"}, {std::string("\x08\x01", 2), "bad_syntax"},
                               {text{}.u8(8).u16(2).raw("t").b, "bad_syntax"},
                               {append_head("T").at(2024, 1, 1).u8(1).b, "no_such_table"},
                               {append_head("").at(2024, 1, 1).u8(1).b, "no_such_table"}, {append_head("t").b, "bad_syntax"},
                               {append_head("t").at(2024, 2, 30).u8(1).b, "bad_value"}})
        EXPECT_EQ(refusal_exact(db, c.bytes), c.code) << c.bytes.size() << " bytes";
    EXPECT_FALSE(db.replay(std::string(1, '\x08')));
    EXPECT_EQ(shown_count(db, "t"), 0u);
    ASSERT_TRUE(run_exact(db, append_head("t").at(2024, 1, 1).u8(1).b, true)); // replayed
    EXPECT_EQ(shown_count(db, "t"), 1u);
}

// Fields whose sizes add up to exactly `width`.
std::string create_of_width(const std::string& name, uint64_t width) {
    std::string out = "create " + name;
    int i = 0;
    for (auto [size, type] : {std::pair<uint64_t, const char*>{256, "string"}, {8, "i64"}, {4, "i32"}, {2, "i16"}, {1, "i08"}})
        for (; width >= size; width -= size) out += " f" + std::to_string(i++) + " " + type;
    return out;
}

TEST(BinaryAppend, EveryRowClassGetsRowsOfItsOwnSize) {
    struct class_case {
        uint64_t width, row_bytes;
    };
    for (class_case c : {class_case{3, 16}, {4, 16}, {8, 16}, {9, 24}, {512, 520}, {513, 1032}, {1023, 1032},
                         {1024, 2056}, {2047, 2056}, {2048, 3080}}) {
        temp_db db;
        ASSERT_TRUE(db.ok(create_of_width("w", c.width))) << c.width;
        std::string payload(c.width, '\xab');
        ASSERT_TRUE(run_exact(db, append_head("w").at(2024, 1, 1).raw(payload).b)) << c.width;
        ASSERT_TRUE(run_exact(db, push_head("w").u8(0).u16(0).at(2024, 1, 2).b)) << c.width;
        db.close();
        std::vector<std::string> rows = file_payloads("tdb/w", c.row_bytes);
        ASSERT_EQ(read_file("tdb/w").size(), 2 * c.row_bytes) << c.width;
        EXPECT_EQ(rows[0], payload + std::string(c.row_bytes - 8 - c.width, '\0')) << c.width;
        EXPECT_EQ(rows[1], std::string(c.row_bytes - 8, '\0')) << c.width;
    }
}

// Rows stay in key order: a time equal to the end shares its key, anything earlier is refused by
// either request, and a key that would pass 64 bits is refused.
TEST(BinaryAppend, KeysAcrossTheTableEnd) {
    const uint64_t day = 86400'000000000ull;
    temp_db db;
    ASSERT_TRUE(db.ok("create t a u08"));
    ASSERT_TRUE(run_exact(db, push_head("t").u8(1).u16(1).name("a").u8(1).at(2024, 2, 28, 23, 59, 59, 999999999).b));
    ASSERT_TRUE(run_exact(db, append_head("t").at_end(1, 1).u8(2).b));                            // 2024-02-29 00:00
    ASSERT_TRUE(run_exact(db, push_head("t").u8(1).u16(1).name("a").u8(3).at_end(1, 0).b));       // at the end
    EXPECT_EQ(refusal_exact(db, append_head("t").at(2024, 2, 28, 23, 59, 59, 999999999).u8(9).b), "out_of_order_time"); // 1 ns before
    EXPECT_EQ(refusal_exact(db, push_head("t").u8(1).u16(0).at_end(0, 1).b), "out_of_order_time");
    EXPECT_EQ(refusal_exact(db, append_head("t").at_begin(1, 0).u8(9).b), "out_of_order_time");
    ASSERT_TRUE(run_exact(db, append_head("t").at_begin(1, day + 1).u8(4).b)); // 2024-03-01 00:00
    ASSERT_TRUE(run_exact(db, push_head("t").u8(1).u16(1).name("a").u8(5).at_end(1, day).b)); // 2024-03-02
    ASSERT_TRUE(run_exact(db, append_head("t").at(2024, 3, 3).u8(6).b));
    EXPECT_EQ(shown_count(db, "t"), 6u);
    outcome r = db.run("view t a");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(column_ints(r.rs, 1), (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(cell_time(r.rs.rows[5].cells[0]), "2024-03-03 00:00:00");

    ASSERT_TRUE(db.ok("create w a u08"));
    ASSERT_TRUE(run_exact(db, append_head("w").at(2000, 1, 1).u8(1).b));
    // 2^64 − 1 ns after the begin is the last key; one more has none.
    ASSERT_TRUE(run_exact(db, append_head("w").at_begin(1, UINT64_MAX).u8(2).b));
    EXPECT_EQ(refusal_exact(db, append_head("w").at_end(1, 1).u8(3).b), "bad_value");
    EXPECT_EQ(refusal_exact(db, push_head("w").u8(1).u16(0).at(2584, 7, 20, 23, 34, 33, 709551616).b), "bad_value");
    EXPECT_EQ(refusal_exact(db, push_head("w").u8(1).u16(0).at(9999, 1, 1).b), "bad_value");
    EXPECT_EQ(shown_count(db, "w"), 2u);
    db.close();
    EXPECT_EQ(file_keys("tdb/t", 16), (std::vector<uint64_t>{0, 1, 1, day + 1, 2 * day + 1, 3 * day + 1}));
    EXPECT_EQ(file_keys("tdb/w", 16), (std::vector<uint64_t>{0, UINT64_MAX}));
}

TEST(BinaryAppend, AFailedFirstAppendLeavesTheTableAsItWas) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a u08"));
    db.close();
    // A row file that cannot be opened for update: the table keeps no stream.
    std::filesystem::remove("tdb/t");
    std::filesystem::create_directory("tdb/t");
    db.open();
    EXPECT_EQ(refusal_exact(db, append_head("t").at(2024, 5, 1, 10).u8(1).b), "io_error");
    EXPECT_EQ(refusal_exact(db, push_head("t").u8(1).u16(0).at(2024, 5, 1, 10).b), "io_error");
    std::string begin;
    EXPECT_EQ(shown_count(db, "t", &begin), 0u);
    EXPECT_EQ(begin, "0000-00-00 00:00:00");
}

} // namespace
} // namespace zu::test
