/*
 * Builds result sets by hand, encodes them and compares the bytes with an expectation written out
 * in full. The encoding runs in one order: column count, each name behind its length, row count,
 * type list, then each row's id and cells. Counts, name lengths and row ids take eight bytes, low
 * byte first. The later tests turn to memory: what growth, copying and destroying do to rows, and
 * how rows can borrow their cells from one shared block.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/result_set.h"

namespace zu {
namespace {

using bytes = std::vector<uint8_t>;

bytes wire(const result_set& rs) {
    adt::xstring out;
    result_set_to_wire(rs, out);
    return bytes(out.data, out.data + out.length);
}

bytes cell_wire(const value_cell& c) {
    adt::xstring out = value_to_wire(c);
    return bytes(out.data, out.data + out.length);
}

// Low byte first whatever the machine's own order: 300 is 0x012C and gives 2C 01 and six zero
// bytes.
void put_u64(bytes& b, uint64_t v) {
    for (int i = 0; i < 8; i++) b.push_back(uint8_t(v >> (8 * i)));
}

void add_column(result_set& rs, const std::string& name) {
    rs.columns.resize(rs.columns.size + 1);
    rs.columns[rs.columns.size - 1].assign_bytes(name.data(), name.size());
}

void add_row(result_set& rs, uint64_t id, std::vector<value_cell> cells) {
    rs.rows.resize(rs.rows.size + 1);
    // The reference is taken after the resize, because growing can move the rows.
    result_row& row = rs.rows[rs.rows.size - 1];
    row.row_id = id;
    row.cells.resize(cells.size());
    for (size_t i = 0; i < cells.size(); i++) row.cells[i] = cells[i];
}

// Packs the eleven calendar bytes: year in two, one each for month, day, hour, minute and second,
// nanoseconds in four. Year and nanoseconds go low byte first.
value_cell datetime_cell(uint16_t y, uint8_t mo, uint8_t d, uint8_t h, uint8_t mi, uint8_t s, uint32_t ns) {
    uint8_t b[11] = {uint8_t(y), uint8_t(y >> 8), mo, d, h, mi, s, uint8_t(ns), uint8_t(ns >> 8), uint8_t(ns >> 16),
                     uint8_t(ns >> 24)};
    return value_of_calendar(type_datetime, b);
}

// Without columns there is not even a zero count: the encoding has no bytes at all.
TEST(ResultSet, WithoutColumnsEncodesAsNothing) {
    result_set rs;
    EXPECT_TRUE(wire(rs).empty());
    // Rows without column names still encode as nothing.
    add_row(rs, 0, {value_of_bits(type_i32, 1)});
    EXPECT_TRUE(wire(rs).empty());
    result_set_destroy(rs);
}

TEST(ResultSet, ColumnsWithoutRowsEndAfterTheRowCount) {
    result_set rs;
    add_column(rs, "ab");
    add_column(rs, "c");
    bytes expect;
    put_u64(expect, 2);
    put_u64(expect, 2);
    expect.insert(expect.end(), {'a', 'b'});
    put_u64(expect, 1);
    expect.push_back('c');
    // With no rows the encoding stops at this zero; no type list follows.
    put_u64(expect, 0);
    EXPECT_EQ(wire(rs), expect);
    result_set_destroy(rs);
}

TEST(ResultSet, RowsWithTypeListAndCells) {
    result_set rs;
    add_column(rs, "time point");
    add_column(rs, "s");
    add_column(rs, "v");
    add_row(rs, 0, {datetime_cell(2023, 11, 5, 7, 8, 9, 500000000), value_of_string("", 0), value_of_bits(type_i16, 0xFFFE)});
    add_row(rs, 1, {datetime_cell(2024, 1, 2, 3, 4, 5, 0), value_of_string("hi", 2), value_of_bits(type_i16, 7)});

    bytes expect;
    put_u64(expect, 3);
    put_u64(expect, 10);
    for (char c : std::string("time point")) expect.push_back(uint8_t(c));
    put_u64(expect, 1);
    expect.push_back('s');
    put_u64(expect, 1);
    expect.push_back('v');
    put_u64(expect, 2);
    // The type list stands once, between the row count and the first row: nine bytes for these
    // three columns.
    expect.insert(expect.end(), {5, 2, 5, 4, 2, 2, 1, 0, 0});
    put_u64(expect, 0);
    // 2023 is 0x07E7, hence E7 07; 500000000 ns is 0x1DCD6500, hence 00 65 CD 1D.
    expect.insert(expect.end(), {0xE7, 0x07, 0x0B, 0x05, 0x07, 0x08, 0x09, 0x00, 0x65, 0xCD, 0x1D});
    // An empty string is its two-byte length alone.
    expect.insert(expect.end(), {0x00, 0x00});
    expect.insert(expect.end(), {0xFE, 0xFF});
    put_u64(expect, 1);
    expect.insert(expect.end(), {0xE8, 0x07, 0x01, 0x02, 0x03, 0x04, 0x05, 0, 0, 0, 0});
    expect.insert(expect.end(), {0x02, 0x00, 'h', 'i'});
    expect.insert(expect.end(), {0x07, 0x00});
    EXPECT_EQ(wire(rs), expect);
    result_set_destroy(rs);
}

TEST(ResultSet, AggregateRowAndNullCell) {
    result_set rs;
    add_column(rs, "x");
    add_column(rs, "y");
    add_row(rs, result_row_no_id, {value_cell(), value_of_bits(type_u08, 9)});
    bytes expect;
    put_u64(expect, 2);
    put_u64(expect, 1);
    expect.push_back('x');
    put_u64(expect, 1);
    expect.push_back('y');
    put_u64(expect, 1);
    expect.insert(expect.end(), {5, 2, 6, 0, 1, 0});
    // A row without an id still spends the eight id bytes, all 0xFF.
    put_u64(expect, UINT64_MAX);
    expect.push_back(9); // the null cell adds no bytes
    EXPECT_EQ(wire(rs), expect);
    result_set_destroy(rs);
}

TEST(ResultSet, LongColumnNameHasItsFullLength) {
    result_set rs;
    add_column(rs, std::string(300, 'n'));
    bytes w = wire(rs);
    // Column count, name length, the name itself and a row count of zero. The length at bytes 8 to
    // 15 needs two bytes for 300, so one cut to a single byte would show.
    ASSERT_EQ(w.size(), 8u + 8u + 300u + 8u);
    bytes len(w.begin() + 8, w.begin() + 16);
    EXPECT_EQ(len, (bytes{0x2C, 0x01, 0, 0, 0, 0, 0, 0}));
    result_set_destroy(rs);
}

TEST(ResultSet, RowShortOfCellsIsPaddedNotOverread) {
    result_set rs;
    add_column(rs, "a");
    add_column(rs, "b");
    add_row(rs, 0, {value_of_bits(type_u08, 1), value_of_string("z", 1)});
    add_row(rs, 1, {value_of_bits(type_u08, 2)});
    bytes w = wire(rs);
    // The last row is eight id bytes, one for the u08 and two for the missing cell, which is
    // written as an empty string. Every row thus fills all its columns and a reader stays in step.
    bytes tail(w.end() - (8 + 1 + 2), w.end());
    bytes expect;
    put_u64(expect, 1);
    expect.insert(expect.end(), {2, 0, 0});
    EXPECT_EQ(tail, expect);
    result_set_destroy(rs);
}

TEST(ResultSet, CellWireForms) {
    struct wire_case {
        const char* label;
        value_cell cell;
        bytes expect;
    };
    // A time leaves the first four bytes, the date part, unused, so its wire form starts at offset
    // 4 and has seven bytes. A date is the reverse: only its first four bytes are sent.
    uint8_t time_bytes[11] = {0, 0, 0, 0, 13, 5, 9, 0x00, 0x65, 0xCD, 0x1D};
    uint8_t date_bytes[11] = {0xE8, 0x07, 5, 23};
    const wire_case cases[] = {
        {"i08", value_of_bits(type_i08, 0xFF), {0xFF}},
        {"u32", value_of_bits(type_u32, 0x01020304), {4, 3, 2, 1}},
        {"i64", value_of_bits(type_i64, 1), {1, 0, 0, 0, 0, 0, 0, 0}},
        {"float 1.5", value_of_float(1.5f), {0, 0, 0xC0, 0x3F}},
        {"double 1.0", value_of_double(1.0), {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"empty string", value_of_string("", 0), {0, 0}},
        {"string", value_of_string("AB", 2), {2, 0, 'A', 'B'}},
        {"date", value_of_calendar(type_date, date_bytes), {0xE8, 0x07, 5, 23}},
        {"time starts with the hour", value_of_calendar(type_time, time_bytes), {13, 5, 9, 0x00, 0x65, 0xCD, 0x1D}},
        {"null", value_cell(), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(cell_wire(c.cell), c.expect) << c.label;
}

TEST(ResultSet, RowsSurviveGrowthAndDestroyLeavesItReusable) {
    result_set rs;
    add_column(rs, "s");
    // Rows are added one by one so that the array has to grow with strings already in it; ids and
    // texts must come through unchanged.
    for (int i = 0; i < 20; i++) {
        std::string s = "row" + std::to_string(i);
        add_row(rs, i, {value_of_string(s.data(), s.size())});
    }
    ASSERT_EQ(rs.rows.size, 20u);
    for (int i = 0; i < 20; i++) {
        const value_cell& c = rs.rows[i].cells[0];
        EXPECT_EQ(std::string(c.bytes, c.length), "row" + std::to_string(i));
        EXPECT_EQ(rs.rows[i].row_id, uint64_t(i));
    }
    // A fresh slot of a grown rows array is an initialised row.
    EXPECT_EQ(rs.rows.data[rs.rows.capacity - 1].row_id, result_row_no_id);
    // Read through data because this slot lies past the 20 rows in use, whose ids run from 0 to
    // 19.
    EXPECT_EQ(rs.rows.data[rs.rows.capacity - 1].cells.data, nullptr);

    result_set_destroy(rs);
    // Null pointers after destroy are what lets the same set take new columns below.
    EXPECT_EQ(rs.rows.data, nullptr);
    EXPECT_EQ(rs.columns.data, nullptr);
    EXPECT_TRUE(wire(rs).empty());
    add_column(rs, "again");
    EXPECT_FALSE(wire(rs).empty());
}

TEST(ResultSet, RowCopyAndInit) {
    result_row a;
    a.row_id = 4;
    a.cells.resize(2);
    a.cells[0] = value_of_string("xy", 2);
    a.cells[1] = value_of_bits(type_u08, 3);
    result_row b;
    result_row_copy(b, a);
    EXPECT_EQ(b.row_id, 4u);
    ASSERT_EQ(b.cells.size, 2u);
    // The copied string must have its own buffer; sharing one would tie the two rows' lifetimes
    // together.
    EXPECT_NE(b.cells[0].bytes, a.cells[0].bytes);
    EXPECT_EQ(std::string(b.cells[0].bytes, 2), "xy");
    result_row_init(b);
    EXPECT_EQ(b.row_id, result_row_no_id);
    EXPECT_EQ(b.cells.data, nullptr);
    result_row_destroy(a);
    EXPECT_EQ(a.cells.data, nullptr);
}

// A view's rows are slices of one cell block sized once; growing a slice, copying a row or the
// whole set gives cells of their own, so nothing points into a block that is gone.
TEST(ResultSet, RowsSizedOnceAreSlicesOfOneBlock) {
    result_set rs;
    add_column(rs, "a");
    add_column(rs, "s");
    result_set_size_rows(rs, 3, 2);
    EXPECT_EQ(rs.rows.size, 3u);
    EXPECT_EQ(rs.rows.capacity, 3u);
    // Three rows of two cells: the block gets its full size up front, since moving it later would
    // leave the slices pointing at old memory.
    EXPECT_EQ(rs.cells.capacity, 6u);
    for (uint64_t k = 0; k < 3; k++) {
        // Taken before the two adds, while built still marks the row's first cell: offset 0, 2,
        // then 4.
        value_cell* cells = rs.cells.data + rs.cells.built;
        rs.cells.add() = value_of_bits(type_u08, k);
        std::string s = "v" + std::to_string(k);
        rs.cells.add() = value_of_string(s.data(), s.size());
        rs.rows[k].row_id = k;
        rs.rows[k].cells.point_at(cells, 2);
    }
    bytes before = wire(rs);
    // The copy's rows must not point into the source's block, yet must encode to the same bytes.
    result_set copy = rs;
    EXPECT_NE(copy.rows[1].cells.data, rs.rows[1].cells.data);
    EXPECT_EQ(wire(copy), before);

    // Growing a slice moves its cells into a block of the row's own.
    rs.rows[2].cells.push_back(value_of_bits(type_u08, 9));
    EXPECT_EQ(rs.rows[2].cells.size, 3u);
    EXPECT_EQ(std::string(rs.rows[2].cells[1].bytes, 2), "v2");
    // Dropping the extra cell brings the row back to two, so the whole set must encode as it did
    // before the growth.
    rs.rows[2].cells.resize(2);
    EXPECT_EQ(wire(rs), before);
    // Rows added after the sized ones grow the row array as before.
    add_row(rs, 3, {value_of_bits(type_u08, 3), value_of_string("v3", 2)});
    // Growing the row array may move the rows but not the cell block, so an older slice still
    // reads its own text.
    EXPECT_EQ(std::string(rs.rows[1].cells[1].bytes, 2), "v1");

    // Sizing to zero rows gives up the cell block too. The copy still encodes as before, which
    // shows that it borrowed nothing from it.
    result_set_size_rows(rs, 0, 2);
    EXPECT_EQ(rs.rows.size, 0u);
    EXPECT_EQ(rs.cells.data, nullptr);
    EXPECT_EQ(wire(copy), before);
}

} // namespace
} // namespace zu
