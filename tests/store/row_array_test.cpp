// Row arrays: the growth rule, the carried slots and refusal of impossible sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "store/block_file.h"
#include "store/row_array.h"
#include "store/row_class.h"

namespace {

using namespace zu::store;

TEST(RowArray, ResizeToZeroAllocatesNothing) {
    row_array rows{};
    ASSERT_TRUE(row_array_resize(rows, 0, 16));
    EXPECT_EQ(rows.data, nullptr);
    EXPECT_EQ(rows.capacity, 0u);
}

TEST(RowArray, LargestClassTakesTwoSlotsForOneRow) {
    constexpr uint32_t R = row_bytes_of_class(268);
    row_array rows{};
    ASSERT_TRUE(row_array_resize(rows, 1, R));
    EXPECT_EQ(rows.size, 1u);
    EXPECT_EQ(rows.capacity, 2u);
    EXPECT_EQ(row_time_key(row_array_at(rows, 0, R)), 0u);
    EXPECT_EQ(row_time_key(row_array_at(rows, 1, R)), 0u);
    row_array_release(rows);
    EXPECT_EQ(rows.data, nullptr);
}

TEST(RowArray, GrowthCarriesEverySlot) {
    constexpr uint32_t R = row_bytes_of_class(5);
    row_array rows{};
    ASSERT_TRUE(row_array_resize(rows, 3, R));
    EXPECT_EQ(rows.capacity, 6u);
    for (uint64_t i = 0; i < 6; ++i) {
        uint8_t* row = row_array_at(rows, i, R);
        set_row_time_key(row, 100 + i);
        std::memset(row + 8, int('a' + i), R - 8);
    }
    ASSERT_TRUE(row_array_resize(rows, 7, R));
    EXPECT_EQ(rows.capacity, 14u);
    EXPECT_EQ(rows.size, 7u);
    for (uint64_t i = 0; i < 6; ++i) {
        const uint8_t* row = row_array_at(rows, i, R);
        EXPECT_EQ(row_time_key(row), 100 + i);
        EXPECT_EQ(row[R - 1], 'a' + i);
    }
    for (uint64_t i = 6; i < 14; ++i) EXPECT_EQ(row_time_key(row_array_at(rows, i, R)), 0u);
    // Shrinking keeps the block and every row.
    uint8_t* block = rows.data;
    ASSERT_TRUE(row_array_resize(rows, 2, R));
    ASSERT_TRUE(row_array_resize(rows, 6, R));
    EXPECT_EQ(rows.data, block);
    EXPECT_EQ(rows.capacity, 14u);
    EXPECT_EQ(row_time_key(row_array_at(rows, 5, R)), 105u);
    row_array_release(rows);
}

// A size the heap cannot hold fails the resize and leaves the array as it was.
TEST(RowArray, ImpossibleSizesFailAndChangeNothing) {
    constexpr uint32_t R = row_bytes_of_class(268);
    row_array rows{};
    ASSERT_TRUE(row_array_resize(rows, 1, R));
    uint8_t* block = rows.data;
    std::vector<uint64_t> sizes = {UINT64_MAX, UINT64_MAX / 2 + 1, UINT64_MAX / R};
#ifndef VORU_SANITIZED
    // Under AddressSanitizer an allocation this large stops the process instead of failing.
    sizes.push_back(uint64_t(1) << 40);
#endif
    for (uint64_t n : sizes) {
        EXPECT_FALSE(row_array_resize(rows, n, R)) << n;
        EXPECT_EQ(rows.data, block);
        EXPECT_EQ(rows.size, 1u);
        EXPECT_EQ(rows.capacity, 2u);
    }
    row_array_release(rows);
}

} // namespace
