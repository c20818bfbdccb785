// The two binary searches by time key over a row file.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "store/block_file.h"
#include "store/time_search.h"
#include "tests/support/temp_db.h"

namespace {

namespace fs = std::filesystem;
using namespace zu::store;

// A class-2 row file (24-byte rows) holding the given keys, opened.
struct keyed_file : zu::test::temp_folder {
    // Row size of class 2, handed to each search separately from the block file.
    static constexpr uint32_t R = 24;
    block_file* bf = nullptr;

    // Rows are written in the order given, so the keys must already ascend for a binary search to
    // hold; equal keys may repeat.
    explicit keyed_file(const std::vector<uint64_t>& keys) {
        fs::create_directory("tdb");
        std::string bytes;
        for (uint64_t k : keys) {
            // The filler is nonzero, so a search that read its key from the wrong bytes of a row
            // would not find the expected values.
            std::string row(R, '\x55');
            set_row_time_key(reinterpret_cast<uint8_t*>(row.data()), k);
            bytes += row;
        }
        zu::test::write_file("tdb/t", bytes);
        bf = block_file_open_table[2]("tdb/t");
    }
    // Runs before the temp_folder base is destroyed, so the block file is released while its
    // folder still stands.
    ~keyed_file() { block_file_free(bf); }

    // Both bounds are inclusive row numbers; an empty file gives the range 0 to -1, and the answer
    // is then -1.
    int64_t last_le(uint64_t key) {
        return block_search_last_le(*bf, bf->fd, 0, int64_t(bf->row_count) - 1, &key, R);
    }
    int64_t first_ge(uint64_t key) {
        return block_search_first_ge(*bf, bf->fd, 0, int64_t(bf->row_count) - 1, &key, R);
    }
    int64_t equal(uint64_t key) { return block_search_equal(*bf, bf->fd, 0, int64_t(bf->row_count) - 1, &key, R); }
};

TEST(TimeSearch, DuplicateKeys) {
    keyed_file f({5, 7, 7, 7, 9});
    struct row {
        uint64_t key;
        int64_t last_le;
        int64_t first_ge;
    };
    // Key 7 fills rows 1 to 3, so last_le is 3 and first_ge is 1. Key 6 falls between rows 0 and
    // 1: last_le 0 is below first_ge 1, and this crossing is how the loop knows that no row
    // carries the key.
    const row cases[] = {{7, 3, 1}, {6, 0, 1}, {4, -1, 0}, {8, 3, 4}, {10, 4, -1}, {5, 0, 0}, {9, 4, 4},
                         {0, -1, 0}, {UINT64_MAX, 4, -1}};
    for (const row& c : cases) {
        EXPECT_EQ(f.last_le(c.key), c.last_le) << c.key;
        EXPECT_EQ(f.first_ge(c.key), c.first_ge) << c.key;
        // The row carrying the key exactly: the first of equal keys, none between or outside.
        int64_t equal = c.first_ge >= 0 && c.last_le >= c.first_ge ? c.first_ge : -1;
        EXPECT_EQ(f.equal(c.key), equal) << c.key;
    }
}

TEST(TimeSearch, OneRowAndEmptyFiles) {
    {
        keyed_file f({42});
        EXPECT_EQ(f.last_le(42), 0);
        EXPECT_EQ(f.first_ge(42), 0);
        EXPECT_EQ(f.last_le(41), -1);
        EXPECT_EQ(f.first_ge(43), -1);
    }
    keyed_file empty({});
    EXPECT_EQ(empty.last_le(0), -1);
    EXPECT_EQ(empty.first_ge(0), -1);
    // A block file without a file has no rows.
    block_file storeless{-1, 0};
    uint64_t key = 0;
    EXPECT_EQ(block_search_last_le(storeless, -1, 0, -1, &key, 24), -1);
    EXPECT_EQ(block_search_first_ge(storeless, -1, 0, -1, &key, 24), -1);
    EXPECT_EQ(block_search_equal(storeless, -1, 0, -1, &key, 24), -1);
    EXPECT_EQ(empty.equal(0), -1);
}

// The guided search for a row's exact key against the bisections, over even, uneven and
// duplicated keys, and over a file cut short under the open block file.
TEST(TimeSearch, ExactKeyAgreesWithTheBisections) {
    // A fixed seed keeps the keys the same on every run.
    std::mt19937_64 rng(7);
    std::vector<std::vector<uint64_t>> files;
    std::vector<uint64_t> even, uneven, bunched;
    for (uint64_t i = 0; i < 3000; i++) even.push_back(1000 + i * 1000);
    uint64_t k = 0;
    // Most steps are 0 to 2, which makes duplicates; about one in fifty may jump by up to 9999999.
    for (uint64_t i = 0; i < 3000; i++) uneven.push_back(k += (rng() % 50 == 0 ? rng() % 10000000 : rng() % 3));
    // 2990 rows share key 5 and the last ten lie just above 2^62, so a key's place in the value
    // range says almost nothing about its row.
    for (uint64_t i = 0; i < 3000; i++) bunched.push_back(i < 2990 ? 5 : (1ull << 62) + i);
    for (const auto& keys : {even, uneven, bunched}) {
        keyed_file f(keys);
        std::vector<uint64_t> probes(keys.begin(), keys.end());
        for (uint64_t key : keys) {
            probes.push_back(key + 1);
            // Key 0 has no lower neighbour: subtracting would wrap to UINT64_MAX.
            if (key) probes.push_back(key - 1);
        }
        probes.push_back(0);
        probes.push_back(UINT64_MAX);
        for (uint64_t key : probes) {
            int64_t first = f.first_ge(key);
            // first_ge lands on the first of equal keys, or on a larger key when the probe is
            // absent: in the even file 1001 gives row 1, whose key is 2000, so -1 is wanted.
            int64_t want = first >= 0 && keys[size_t(first)] == key ? first : -1;
            ASSERT_EQ(f.equal(key), want) << key;
        }
    }
    // Cut to three whole rows while six are counted: the bisection's answers stand.
    keyed_file f({1, 2, 3, 4, 5, 6});
    // Leaves 77 bytes: three rows and five bytes of a fourth.
    fs::resize_file("tdb/t", 3 * keyed_file::R + 5);
    for (uint64_t key : {1, 2, 3, 4}) {
        int64_t first = f.first_ge(key);
        // Row i holds key i + 1. Key 4 would be row 3, which is no longer whole, so it must count
        // as absent.
        int64_t want = first >= 0 && first < 3 && uint64_t(first + 1) == key ? first : -1;
        EXPECT_EQ(f.equal(key), want) << key;
    }
}

TEST(TimeSearch, KeysCompareUnsigned) {
    // Compared as signed numbers, the last two keys would be negative and sort before 1.
    keyed_file f({1, 1ull << 62, 1ull << 63, UINT64_MAX});
    EXPECT_EQ(f.first_ge(1ull << 63), 2);
    EXPECT_EQ(f.last_le((1ull << 63) - 1), 1);
    EXPECT_EQ(f.last_le(UINT64_MAX), 3);
}

TEST(TimeSearch, KeysAndGapsOfAnEvenFile) {
    std::vector<uint64_t> keys;
    for (uint64_t i = 0; i < 1000; ++i) keys.push_back(i * 2);
    keyed_file f(keys);
    for (uint64_t key : {0ull, 1ull, 999ull, 1998ull, 5000ull}) {
        // Row i holds 2i, so an odd key rounds up here and down for last_le: 999 gives row 500
        // (key 1000) and row 499 (key 998).
        EXPECT_EQ(f.first_ge(key), key > 1998 ? -1 : int64_t((key + 1) / 2));
        EXPECT_EQ(f.last_le(key), key > 1998 ? 999 : int64_t(key / 2));
    }
}

// Offsets beyond 4 GiB: a sparse class-268 file whose row 16384 starts past 2^32 bytes.
TEST(TimeSearch, LargestRowsPastFourGiB) {
    zu::test::temp_folder folder;
    fs::create_directory("tdb");
    constexpr uint64_t R = 262152;
    constexpr uint64_t rows = 16386;
    zu::test::write_file("tdb/big", "");
    fs::resize_file("tdb/big", rows * R); // all keys 0 so far, and no disk used
    {
        block_file* bf = block_file_open_table[268]("tdb/big");
        ASSERT_NE(bf, nullptr);
        ASSERT_EQ(bf->row_count, rows);
        uint8_t key[8];
        set_row_time_key(key, 5);
        // The key is the first eight bytes of a row, so writing at the row's offset sets it alone.
        ASSERT_TRUE(block_file_write_at(*bf, key, 8, 16384 * R));
        set_row_time_key(key, 9);
        ASSERT_TRUE(block_file_write_at(*bf, key, 8, 16385 * R));
        block_file_free(bf);
    }
    block_file* bf = block_file_open_table[268]("tdb/big");
    // 16384 * 262152 is 2^32 + 131072; an offset cut to 32 bits would read inside row 0 instead.
    ASSERT_GT(16384 * R, 1ull << 32);
    uint64_t k = 5;
    EXPECT_EQ(block_search_first_ge(*bf, bf->fd, 0, rows - 1, &k, R), 16384);
    k = 0;
    // Rows 0 to 16383 still hold key 0, and the last of these equal keys is wanted.
    EXPECT_EQ(block_search_last_le(*bf, bf->fd, 0, rows - 1, &k, R), 16383);
    k = 6;
    EXPECT_EQ(block_search_first_ge(*bf, bf->fd, 0, rows - 1, &k, R), 16385);
    block_file_free(bf);
}

} // namespace
