// The 269 row sizes and the table builder every per-class operation uses.
#include <gtest/gtest.h>

#include <set>

#include "store/row_class.h"

namespace {

using zu::store::row_bytes_of_class;

// The row sizes written out apart from the code: twelve listed classes, then 1 KiB of payload for
// classes 12 and 13 and (class - 12) KiB from 14 on, each behind its 8-byte key.
uint32_t expected_row_bytes(uint32_t row_class) {
    static const uint32_t first[12] = {16, 16, 24, 40, 72, 104, 136, 168, 200, 232, 264, 520};
    if (row_class < 12) return first[row_class];
    if (row_class <= 13) return 1032;
    return 8 + (row_class - 12) * 1024;
}

TEST(RowClass, RowSizesOfTheClasses) {
    struct row {
        uint32_t row_class;
        uint32_t bytes;
    };
    const row cases[] = {{0, 16},     {1, 16},      {2, 24},     {5, 104},    {11, 520},   {12, 1032},
                         {13, 1032},  {14, 2056},   {15, 3080},  {200, 192520}, {268, 262152}, {269, 0}};
    for (const row& c : cases) EXPECT_EQ(row_bytes_of_class(c.row_class), c.bytes) << c.row_class;
    for (uint32_t c = 0; c < zu::row_class_count; ++c) {
        EXPECT_EQ(zu::store::row_bytes_table[c], expected_row_bytes(c)) << c;
        EXPECT_EQ(zu::stored_row_size(c), expected_row_bytes(c)) << c;
    }
}

template <uint32_t R>
struct size_entry {
    static uint32_t call() { return R; }
};

TEST(RowClass, TableHasOneInstancePerDistinctRowSize) {
    using fn = uint32_t (*)();
    constexpr auto table = zu::store::make_row_class_table<fn, size_entry>();
    std::set<fn> distinct(table.begin(), table.end());
    EXPECT_EQ(distinct.size(), 267u);
    EXPECT_EQ(table[0], table[1]);
    EXPECT_EQ(table[12], table[13]);
    EXPECT_NE(table[13], table[14]);
    for (uint32_t c = 0; c < zu::row_class_count; ++c) EXPECT_EQ(table[c](), expected_row_bytes(c)) << c;
}

} // namespace
