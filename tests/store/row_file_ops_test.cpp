// Append, overwrite and range read on row files, straight through the per-class instances.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "store/block_file.h"
#include "store/range_read.h"
#include "store/row_append.h"
#include "store/row_array.h"
#include "store/row_class.h"
#include "store/row_overwrite.h"
#include "tests/support/temp_db.h"

namespace zu::store {
namespace {

// A row file in a fresh working folder, opened through the opener of one row class.
class RowFile : public ::testing::Test {
protected:
    // Row files live in the data folder, where the opener accepts them.
    void open(uint32_t row_class, const char* name = "rows") {
        row_class_ = row_class;
        R = row_bytes_of_class(row_class);
        std::filesystem::create_directory("tdb");
        path_ = std::string("tdb/") + name;
        bf = block_file_open_table[row_class](path_.c_str());
        ASSERT_NE(bf, nullptr);
        ASSERT_TRUE(block_file_is_open(*bf));
    }
    void TearDown() override {
        block_file_free(bf);
        close_row_redo(redo);
    }
    bool overwrite(const std::vector<uint8_t>& row) {
        return block_file_write_at_table[row_class_](*bf, redo, adt::text_view::from_cstr("rows"), row.data());
    }

    // A row of this class with the given key and every payload byte equal to `fill`.
    std::vector<uint8_t> make_row(uint64_t key, uint8_t fill) const {
        std::vector<uint8_t> row(R, fill);
        set_row_time_key(row.data(), key);
        return row;
    }
    bool append(uint64_t key, uint8_t fill) {
        auto row = make_row(key, fill);
        return block_file_append_table[row_class_](*bf, row.data());
    }
    // Appends rows with the given keys; row i is filled with the byte i.
    void append_keys(const std::vector<uint64_t>& keys) {
        for (size_t i = 0; i < keys.size(); i++) ASSERT_TRUE(append(keys[i], static_cast<uint8_t>(i)));
    }
    // Keys of the rows a range read delivers, or nothing when it answers false.
    std::vector<uint64_t> read_keys(uint64_t from, uint64_t to, uint64_t limit, bool* ok = nullptr) {
        row_array rows{};
        bool r = block_file_read_range_table[row_class_](*bf, from, to, rows, limit);
        if (ok) *ok = r;
        std::vector<uint64_t> keys;
        if (r)
            for (uint64_t i = 0; i < rows.size; i++) keys.push_back(row_time_key(row_array_at(rows, i, R)));
        row_array_release(rows);
        return keys;
    }
    std::string file_bytes() { return test::read_file(path_); }

    test::temp_folder folder_;
    std::filesystem::path path_;
    uint32_t row_class_ = 0;
    uint32_t R = 0;
    block_file* bf = nullptr;
    row_redo redo;
};

TEST_F(RowFile, AppendsLandOneBehindTheOther) {
    open(2);
    for (uint64_t i = 0; i < 3; i++) ASSERT_TRUE(append(i * 10, static_cast<uint8_t>(0xA0 + i)));
    EXPECT_EQ(bf->row_count, 3u);
    std::string bytes = file_bytes();
    ASSERT_EQ(bytes.size(), 3u * R);
    for (uint64_t i = 0; i < 3; i++) {
        EXPECT_EQ(row_time_key(reinterpret_cast<const uint8_t*>(bytes.data()) + i * R), i * 10);
        EXPECT_EQ(static_cast<uint8_t>(bytes[i * R + 8]), 0xA0 + i);
    }
}

TEST_F(RowFile, AppendOverwritesAPartialLastRow) {
    std::filesystem::create_directory("tdb");
    test::write_file("tdb/rows", std::string(2 * 24 + 11, '\0'));
    open(2);
    EXPECT_EQ(bf->row_count, 2u);
    ASSERT_TRUE(append(99, 0x55));
    EXPECT_EQ(file_bytes().size(), 3u * R);
    EXPECT_EQ(read_keys(0, 100, 10), (std::vector<uint64_t>{0, 0, 99}));
}

TEST_F(RowFile, AppendRightAfterAReadThatEndedAtTheLastRow) {
    open(1);
    append_keys({1, 2, 3});
    ASSERT_EQ(read_keys(0, 10, 100), (std::vector<uint64_t>{1, 2, 3}));
    ASSERT_TRUE(append(4, 0x44));
    EXPECT_EQ(read_keys(0, 10, 100), (std::vector<uint64_t>{1, 2, 3, 4}));
    ASSERT_TRUE(append(5, 0x45));
    EXPECT_EQ(file_bytes().size(), 5u * R);
    EXPECT_EQ(read_keys(0, 10, 100), (std::vector<uint64_t>{1, 2, 3, 4, 5}));
}

TEST_F(RowFile, AWriteTheFileRefusesCountsNoRow) {
    open(2);
    append_keys({1, 2});
    // Swap in a descriptor that cannot be written.
    int writable = bf->fd;
    bf->fd = ::open("tdb/rows", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(bf->fd, 0);
    EXPECT_FALSE(append(3, 0x33));
    EXPECT_EQ(bf->row_count, 2u);
    ::close(bf->fd);
    bf->fd = writable;
    ASSERT_TRUE(append(3, 0x33));
    EXPECT_EQ(file_bytes().size(), 3u * R);
    EXPECT_EQ(read_keys(0, 10, 10), (std::vector<uint64_t>{1, 2, 3}));
}

// A write cut short by a file-size limit (as by a full disk): the half-row is cut off again,
// nothing is counted, and once the limit is lifted the next append lands right behind the last
// counted row, with no hole.
TEST_F(RowFile, AShortWriteIsCutBackToTheLastWholeRow) {
    open(2);
    append_keys({1, 2});
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit tight = before;
    tight.rlim_cur = 2 * R + 5;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    bool appended = append(3, 0x33);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    EXPECT_FALSE(appended);
    EXPECT_EQ(bf->row_count, 2u);
    EXPECT_EQ(file_bytes().size(), 2u * R);
    ASSERT_TRUE(append(3, 0x33));
    EXPECT_EQ(read_keys(0, 10, 10), (std::vector<uint64_t>{1, 2, 3}));
}

TEST_F(RowFile, NoFileRefusesEveryOperation) {
    open(1);
    // Left as the opener leaves a file it could not open.
    ASSERT_EQ(::close(bf->fd), 0);
    bf->fd = -1;
    auto row = make_row(0, 0);
    EXPECT_FALSE(block_file_append_table[1](*bf, row.data()));
    EXPECT_FALSE(overwrite(row));
    EXPECT_EQ(bf->row_count, 0u);
    bool ok = true;
    read_keys(0, 10, 10, &ok);
    EXPECT_FALSE(ok);
}

TEST_F(RowFile, OverwriteRewritesTheFirstRowOfItsKeyOnly) {
    open(3);
    append_keys({5, 7, 7, 7, 9});
    auto row = make_row(7, 0xEE);
    ASSERT_TRUE(overwrite(row));
    std::string bytes = file_bytes();
    ASSERT_EQ(bytes.size(), 5u * R);
    EXPECT_EQ(static_cast<uint8_t>(bytes[1 * R + 8]), 0xEE);
    EXPECT_EQ(static_cast<uint8_t>(bytes[2 * R + 8]), 2);
    EXPECT_EQ(static_cast<uint8_t>(bytes[3 * R + 8]), 3);
    // An append after the overwrite still lands behind the last row.
    ASSERT_TRUE(append(10, 0x0A));
    EXPECT_EQ(read_keys(0, 100, 100), (std::vector<uint64_t>{5, 7, 7, 7, 9, 10}));
}

TEST_F(RowFile, OverwriteOfAKeyNoRowCarriesWritesNothing) {
    open(1);
    std::string before;
    struct probe {
        const char* name;
        uint64_t key;
    };
    append_keys({5, 7, 9});
    before = file_bytes();
    for (probe p : {probe{"below the first", 4}, probe{"between two rows", 8}, probe{"above the last", 10}}) {
        auto row = make_row(p.key, 0xEE);
        EXPECT_FALSE(overwrite(row)) << p.name;
        EXPECT_EQ(file_bytes(), before) << p.name;
    }
    EXPECT_EQ(bf->row_count, 3u);
}

struct thinning_case {
    const char* name;
    uint64_t rows;
    uint64_t limit;
    uint64_t step;
};

// Keys equal row indexes; the range's rows 0, step, 2 × step, ..., floor(m / step) of them.
TEST_F(RowFile, ThinningTakesEveryStepthRowOfTheRange) {
    open(1);
    std::vector<uint64_t> keys;
    for (uint64_t i = 0; i < 16385; i++) keys.push_back(i);
    append_keys(keys);
    for (thinning_case c : {thinning_case{"10 rows, limit 4", 10, 4, 3}, thinning_case{"10 rows, limit 3", 10, 3, 4},
                            thinning_case{"12 rows, limit 4", 12, 4, 3}, thinning_case{"100 rows, limit 7", 100, 7, 15},
                            thinning_case{"10 rows, limit 10", 10, 10, 1}, thinning_case{"10 rows, limit 1", 10, 1, 10},
                            thinning_case{"8193 rows, default limit", 8193, 8192, 2},
                            thinning_case{"16384 rows, default limit", 16384, 8192, 2},
                            thinning_case{"16385 rows, default limit", 16385, 8192, 3}}) {
        // The range starts at row 100 where the file allows, so its first row is not row 0.
        uint64_t first = c.rows + 100 <= keys.size() ? 100 : 0;
        std::vector<uint64_t> expected;
        for (uint64_t i = 0; i < c.rows / c.step; i++) expected.push_back(first + i * c.step);
        EXPECT_EQ(read_keys(first, first + c.rows - 1, c.limit), expected) << c.name;
    }
}

TEST_F(RowFile, ReadRangeRefusals) {
    open(2);
    bool ok = true;
    read_keys(0, 100, 10, &ok);
    EXPECT_FALSE(ok) << "empty file";
    append_keys({10, 20, 30});
    struct refusal {
        const char* name;
        uint64_t from, to, limit;
    };
    for (refusal r : {refusal{"from above to", 20, 10, 10}, refusal{"a limit of 0", 0, 100, 0},
                      refusal{"between two rows", 11, 19, 10}, refusal{"after the last row", 31, 100, 10},
                      refusal{"before the first row", 0, 9, 10}}) {
        row_array rows{};
        EXPECT_FALSE(block_file_read_range_table[2](*bf, r.from, r.to, rows, r.limit)) << r.name;
        EXPECT_EQ(rows.size, 0u) << r.name;
        row_array_release(rows);
    }
}

TEST_F(RowFile, DuplicateKeysAtBothEndsAreInsideTheRange) {
    open(1);
    append_keys({1, 3, 3, 3, 5, 7, 7, 9});
    EXPECT_EQ(read_keys(3, 7, 100), (std::vector<uint64_t>{3, 3, 3, 5, 7, 7}));
    EXPECT_EQ(read_keys(3, 3, 1), std::vector<uint64_t>{3}); // first of the three: step 3, one row
    EXPECT_EQ(read_keys(7, 7, 2), (std::vector<uint64_t>{7, 7}));
}

// Thinned reads read through short strides and seek to every sample of wide ones; both forms
// deliver the same rows, around the 512-byte stride of a whole-block read and around 16 KiB, where
// the read-through ends.
TEST_F(RowFile, BothThinnedReadFormsDeliverTheSameRows) {
    struct form_case {
        const char* name;
        uint32_t row_class;
        uint64_t step;
    };
    for (form_case c : {form_case{"class 1, step 31: 496 bytes", 1, 31}, form_case{"class 1, step 32: 512 bytes", 1, 32},
                        form_case{"class 9, step 2: 464 bytes", 9, 2}, form_case{"class 9, step 3: 696 bytes", 9, 3},
                        form_case{"class 10, step 2", 10, 2}, form_case{"class 1, step 1024: 16384 bytes", 1, 1024},
                        form_case{"class 1, step 1025: 16400 bytes", 1, 1025},
                        form_case{"class 14, step 7: 14392 bytes", 14, 7}, form_case{"class 14, step 8: 16448 bytes", 14, 8}}) {
        test::temp_folder sub;
        open(c.row_class, "form");
        uint64_t m = c.step * 40 + c.step - 1; // 40 whole groups and a short one
        for (uint64_t i = 0; i < m; i++) ASSERT_TRUE(append(i, static_cast<uint8_t>(i)));
        row_array rows{};
        ASSERT_TRUE(block_file_read_range_table[c.row_class](*bf, 0, m, rows, (m + c.step - 1) / c.step)) << c.name;
        ASSERT_EQ(rows.size, m / c.step) << c.name;
        for (uint64_t i = 0; i < rows.size; i++) {
            const uint8_t* row = row_array_at(rows, i, R);
            EXPECT_EQ(row_time_key(row), i * c.step) << c.name;
            EXPECT_EQ(row[8], static_cast<uint8_t>(i * c.step)) << c.name;
            EXPECT_EQ(row[R - 1], static_cast<uint8_t>(i * c.step)) << c.name;
        }
        row_array_release(rows);
        block_file_free(bf);
        bf = nullptr;
    }
}

TEST_F(RowFile, AFullReadAcrossChunkBoundaries) {
    open(1);
    std::vector<uint64_t> keys;
    for (uint64_t i = 0; i < 10000; i++) keys.push_back(i * 3);
    append_keys(keys);
    EXPECT_EQ(read_keys(0, UINT64_MAX, 10000), keys); // 4096 + 4096 + 1808 rows per read
}

// A file shortened behind the engine's back: the reads come up short and nothing half-read is
// handed out.
TEST_F(RowFile, AShortReadFailsTheRangeRead) {
    open(2);
    append_keys({1, 2, 3, 4, 5, 6});
    std::filesystem::resize_file(path_, 3 * R + 5);
    EXPECT_EQ(read_keys(1, 2, 10), (std::vector<uint64_t>{1, 2})); // rows still whole
    row_array rows{};
    EXPECT_FALSE(block_file_read_range_table[2](*bf, 0, 100, rows, 100));
    EXPECT_EQ(rows.size, 0u);
    row_array_release(rows);
    // The next append still lands behind the rows the file is counted to hold.
    ASSERT_TRUE(append(7, 0x07));
    EXPECT_EQ(file_bytes().size(), 7u * R);
}

// Random tables against a plain vector of keys: the same rows for every range and limit.
TEST_F(RowFile, RangeReadAgreesWithABruteForceReference) {
    std::mt19937_64 rng(20240501);
    for (uint32_t row_class : {1u, 2u, 5u, 10u, 14u}) {
        test::temp_folder sub;
        open(row_class, "random");
        std::vector<uint64_t> keys;
        uint64_t key = rng() % 5;
        uint64_t n = 200 + rng() % 800;
        for (uint64_t i = 0; i < n; i++) {
            keys.push_back(key);
            key += rng() % 4; // runs of equal keys
        }
        append_keys(keys);
        for (int trial = 0; trial < 200; trial++) {
            uint64_t a = rng() % (key + 10), b = rng() % (key + 10);
            uint64_t limit = 1 + rng() % (trial % 2 ? 40 : 2000);
            std::vector<uint64_t> in_range;
            for (uint64_t k : keys)
                if (k >= a && k <= b) in_range.push_back(k);
            std::vector<uint64_t> expected;
            uint64_t m = in_range.size();
            uint64_t step = m > limit ? (m + limit - 1) / limit : 1;
            for (uint64_t i = 0; i < m / step; i++) expected.push_back(in_range[i * step]);
            bool ok = false;
            std::vector<uint64_t> got = read_keys(a, b, limit, &ok);
            EXPECT_EQ(ok, m > 0 && a <= b) << "class " << row_class << " [" << a << ", " << b << "] limit " << limit;
            EXPECT_EQ(got, expected) << "class " << row_class << " [" << a << ", " << b << "] limit " << limit;
            if (HasFailure()) return;
        }
        ASSERT_TRUE(append(key, 0x77)); // and an append after all those reads lands at the end
        EXPECT_EQ(file_bytes().size(), (n + 1) * R);
        block_file_free(bf);
        bf = nullptr;
    }
}

} // namespace
} // namespace zu::store
