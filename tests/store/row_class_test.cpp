// The 269 row sizes and the table builder every per-class operation uses.
#include <gtest/gtest.h>

#include <set>

#include "store/row_class.h"

namespace {

using zu::store::row_bytes_of_class;

TEST(RowClass, RowSizesOfTheClasses) {
    struct row {
        uint32_t row_class;
        uint32_t bytes;
    };
    const row cases[] = {{0, 16},     {1, 16},      {2, 24},     {5, 104},    {11, 520},   {12, 1032},
                         {13, 1032},  {14, 2056},   {15, 3080},  {200, 192520}, {268, 262152}, {269, 0}};
    for (const row& c : cases) EXPECT_EQ(row_bytes_of_class(c.row_class), c.bytes) << c.row_class;
    // The engine's own row-size function agrees on every class.
    for (uint32_t c = 0; c < zu::row_class_count; ++c)
        EXPECT_EQ(zu::store::row_bytes_table[c], zu::stored_row_size(c)) << c;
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
    for (uint32_t c = 0; c < zu::row_class_count; ++c) EXPECT_EQ(table[c](), row_bytes_of_class(c)) << c;
}

} // namespace
