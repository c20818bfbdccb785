// Decoding reply bodies: what the engine encodes comes back cell for cell, and a body that is cut
// short, padded or lying about its counts is refused without reading outside it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "client/result_set_parse.h"
#include "engine/result_set.h"
#include "console/table_printer.h"
#include "tests/support/temp_db.h"

namespace {

using zu::result_set;
using zu::value_cell;
using zu::adt::string::xstring;
using zu::client::result_set_parse;

std::string encode(const result_set& rs) {
    xstring out;
    zu::result_set_to_wire(rs, out);
    return std::string(out.data ? out.data : "", out.length);
}

std::string table(const result_set& rs) {
    xstring out;
    zu::table_format(rs, out, zu::width_rule::client);
    return std::string(out.data ? out.data : "", out.length);
}

// Parses from a heap block of exactly the body's size, so a read past it is an address error.
bool parse_exact(const std::string& body, result_set& out, const char** reason = nullptr) {
    std::vector<char> block(body.begin(), body.end());
    return result_set_parse(out, block.data(), block.size(), reason);
}

void put_u64(std::string& b, uint64_t v) {
    for (int i = 0; i < 8; i++) b.push_back(char(v >> (8 * i)));
}

// Engine answers of every shape: all fourteen field types (an empty string and a text with a
// blank among them), a view with aggregates, "show" and "field_of".
class decode_engine_results : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(db.ok("create t a i08 b u08 c i16 d u16 e i32 f u32 g i64 h u64 i float j double k string "
                          "l date m time n datetime"));
        ASSERT_TRUE(db.ok("push into t a b c d e f g h i j k l m n values -1 255 -300 60000 -70000 4000000000 "
                          "-5000000000 18000000000000000000 1.5 -2.25 \"a b\" 2024-02-29 23:59:59.5 "
                          "2024-03-01 00:00:00.000000001 at 2024-01-01 00:00:00"));
        ASSERT_TRUE(db.ok("push into t * values 7 0 0 0 0 0 0 0 0 0 \"\" 2024-01-01 00:00:00 2024-01-01 00:00:00 at "
                          "2024-01-01 00:00:01"));
        ASSERT_TRUE(db.ok("push into t * values 8 1 1 1 1 1 1 1 1 1 中文 2024-01-01 00:00:00 2024-01-01 00:00:00 at "
                          "2024-01-01 00:00:02"));
    }
    zu::test::temp_db db;
};

TEST_F(decode_engine_results, RoundTripsCellForCell) {
    int decoded = 0;
    for (const char* command : {"view t *", "view t a k max 2", "view t a@max e@sum", "show all", "field_of t",
                                "create u x i32", "view t a btw 2030-01-01 00:00:00 2030-01-02 00:00:00"}) {
        zu::test::outcome r = db.run(command);
        if (!r.ok) continue; // a command that fails sends no body
        decoded++;
        std::string body = encode(r.rs);
        result_set back;
        const char* reason = nullptr;
        ASSERT_TRUE(parse_exact(body, back, &reason)) << command << ": " << reason;
        EXPECT_EQ(encode(back), body) << command;
        EXPECT_EQ(table(back), table(r.rs)) << command;
        ASSERT_EQ(back.rows.size, r.rs.rows.size) << command;
        for (uint64_t i = 0; i < back.rows.size; i++) {
            EXPECT_EQ(back.rows[i].row_id, r.rs.rows[i].row_id) << command;
            ASSERT_EQ(back.rows[i].cells.size, back.columns.size) << command;
        }
        zu::result_set_destroy(back);
    }
    EXPECT_GE(decoded, 6);
}

TEST_F(decode_engine_results, EveryCutAndEveryExtraByteIsRefused) {
    zu::test::outcome r = db.run("view t *");
    ASSERT_TRUE(r.ok);
    std::string body = encode(r.rs);
    ASSERT_GT(body.size(), 100u);
    for (size_t n = 1; n < body.size(); n++) {
        result_set out;
        const char* reason = nullptr;
        EXPECT_FALSE(parse_exact(body.substr(0, n), out, &reason)) << "cut to " << n << " bytes";
        EXPECT_NE(reason, nullptr);
        EXPECT_EQ(out.columns.size, 0u);
        EXPECT_EQ(out.rows.size, 0u);
    }
    result_set out;
    EXPECT_FALSE(parse_exact(body + '\0', out));
}

TEST_F(decode_engine_results, RandomDamageNeverReadsOutsideTheBody) {
    zu::test::outcome r = db.run("view t *");
    ASSERT_TRUE(r.ok);
    const std::string body = encode(r.rs);
    std::mt19937 rng(17);
    for (int round = 0; round < 3000; round++) {
        std::string damaged = body;
        int flips = 1 + int(rng() % 4);
        for (int f = 0; f < flips; f++) damaged[rng() % damaged.size()] = char(rng());
        result_set out;
        if (parse_exact(damaged, out)) {
            // Whatever decodes is a complete result set that prints.
            for (uint64_t i = 0; i < out.rows.size; i++) ASSERT_EQ(out.rows[i].cells.size, out.columns.size);
            table(out);
        }
        zu::result_set_destroy(out);
    }
}

TEST(ResultSetParse, ShapesTheEncoderProduces) {
    result_set out;
    ASSERT_TRUE(result_set_parse(out, "", 0));
    EXPECT_EQ(out.columns.size, 0u);

    // Columns without rows: no type codes follow the row count.
    std::string body;
    put_u64(body, 2);
    put_u64(body, 1);
    body += "a";
    put_u64(body, 0);
    put_u64(body, 0);
    ASSERT_TRUE(parse_exact(body, out));
    ASSERT_EQ(out.columns.size, 2u);
    EXPECT_EQ(std::string(out.columns[0].c_str()), "a");
    EXPECT_EQ(out.columns[1].length, 0u);
    EXPECT_EQ(out.rows.size, 0u);
    EXPECT_EQ(table(out), "\n|-a-|--| \n");

    // One row: a time cell lands where a datetime keeps its time of day; an empty string has no
    // bytes; a null column takes none on the wire.
    body.clear();
    put_u64(body, 3);
    for (const char* name : {"t", "s", "n"}) {
        put_u64(body, 1);
        body += name;
    }
    put_u64(body, 1);
    body += std::string("\x05\x02\x04", 3) + std::string("\x04\x02\x02", 3) + std::string("\x05\x02\x06", 3);
    put_u64(body, 42);
    body += std::string("\x0c\x22\x38\x40\x42\x0f\x00", 7); // 12:34:56.001000000
    body += std::string("\x00\x00", 2);
    ASSERT_TRUE(parse_exact(body, out));
    ASSERT_EQ(out.rows.size, 1u);
    const zu::result_row& row = out.rows[0];
    EXPECT_EQ(row.row_id, 42u);
    EXPECT_EQ(row.cells[0].value[4], 12);
    EXPECT_EQ(row.cells[0].value[5], 34);
    EXPECT_EQ(row.cells[0].value[6], 56);
    EXPECT_EQ(row.cells[0].value[0], 0);
    EXPECT_EQ(row.cells[1].bytes, nullptr);
    EXPECT_EQ(row.cells[1].length, 0u);
    EXPECT_EQ(row.cells[1].type.category, zu::type_category_string);
    EXPECT_TRUE(zu::value_is_null(row.cells[2]));
    EXPECT_EQ(table(out), "\n|------t-------|-s-|-n-| \n| 12:34:56.001 |   |   |\n");
    zu::result_set_destroy(out);
}

TEST(ResultSetParse, CountsThatCannotBeRightAreRefused) {
    auto header = [](uint64_t columns, uint64_t name_length, const std::string& name) {
        std::string b;
        put_u64(b, columns);
        put_u64(b, name_length);
        b += name;
        return b;
    };
    struct refusal {
        const char* name;
        std::string body;
    };
    std::string one_column = header(1, 1, "a");
    // 100 null columns and 50 rows of 8 bytes each: 5000 cells in about 1500 bytes. Allowing
    // such bodies would let a few bytes demand gigabytes of cells.
    std::string nulls_beyond_bytes;
    put_u64(nulls_beyond_bytes, 100);
    for (int c = 0; c < 100; c++) put_u64(nulls_beyond_bytes, 0);
    put_u64(nulls_beyond_bytes, 50);
    for (int c = 0; c < 100; c++) nulls_beyond_bytes += std::string("\x05\x02\x06", 3);
    for (int r = 0; r < 50; r++) put_u64(nulls_beyond_bytes, uint64_t(r));

    std::string huge_rows = one_column;
    put_u64(huge_rows, UINT64_MAX);
    std::string string_past_end = one_column;
    put_u64(string_past_end, 1);
    string_past_end += std::string("\x04\x02\x02", 3);
    put_u64(string_past_end, 0);
    string_past_end += std::string("\xff\xff", 2) + "abc";

    const refusal cases[] = {
        {"column count cut short", std::string("\x01\x00\x00", 3)},
        {"column count far beyond the body", header(UINT64_MAX, 1, "a")},
        {"name length beyond the body", header(1, 1000, "abc")},
        {"name length that wraps", header(1, UINT64_MAX, "abc")},
        {"row count missing", one_column},
        {"row count far beyond the body", huge_rows},
        {"null cells outnumbering the bytes", nulls_beyond_bytes},
        {"string length past the end", string_past_end},
    };
    for (const refusal& c : cases) {
        result_set out;
        const char* reason = nullptr;
        EXPECT_FALSE(parse_exact(c.body, out, &reason)) << c.name;
        EXPECT_NE(reason, nullptr) << c.name;
        EXPECT_EQ(out.rows.size, 0u) << c.name;
    }
}

} // namespace
