// Row files: opening, adopting, creating and freeing, and the positioned transfers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "store/block_file.h"
#include "tests/support/temp_db.h"

namespace {

namespace fs = std::filesystem;
using namespace zu::store;
using zu::test::read_file;
using zu::test::temp_folder;
using zu::test::write_file;

// Drives the per-class openers, the positioned transfers, appends and the time-key helpers, mostly
// against real files. A test that touches files builds this fixture first, because the paths it
// opens are relative and lie in the `tdb` folder made here. It then opens through
// `block_file_open_table`, whose index is the row class and so fixes the row size that divides the
// file length into `row_count`. Results are checked both in the returned `block_file` and in the
// bytes on disk, and each opened one ends with `block_file_free`.
struct data_folder_fixture : temp_folder {
    data_folder_fixture() { fs::create_directory("tdb"); }
};

TEST(BlockFile, MissingFileIsCreatedEmpty) {
    data_folder_fixture folder;
    block_file* bf = block_file_open_table[2]("tdb/t");
    ASSERT_NE(bf, nullptr);
    EXPECT_TRUE(block_file_is_open(*bf));
    EXPECT_EQ(bf->row_count, 0u);
    EXPECT_TRUE(fs::exists("tdb/t"));
    EXPECT_TRUE(block_file_free(bf));
}

TEST(BlockFile, ExistingFileCountsWholeRowsOnly) {
    data_folder_fixture folder;
    write_file("tdb/empty", "");
    block_file* bf = block_file_open_table[5]("tdb/empty");
    ASSERT_NE(bf, nullptr);
    EXPECT_EQ(bf->row_count, 0u);
    block_file_free(bf);

    // Class 2 rows are 24 bytes: 100 bytes hold 4 rows and 4 bytes of a partial one.
    write_file("tdb/t", std::string(100, 'p'));
    bf = block_file_open_table[2]("tdb/t");
    ASSERT_NE(bf, nullptr);
    EXPECT_EQ(bf->row_count, 4u);
    // The next append lands on the partial bytes.
    std::string row(24, 'n');
    ASSERT_TRUE(block_file_append_rows(*bf, row.data(), 1, 24));
    EXPECT_EQ(bf->row_count, 5u);
    block_file_free(bf);
    // The append went to offset 4 × 24 = 96, so bytes 96 to 99 of the old partial row are replaced
    // and the file ends at 120.
    EXPECT_EQ(read_file("tdb/t"), std::string(96, 'p') + row);
}

TEST(BlockFile, LargestClassCountsRowsOfASparseFile) {
    data_folder_fixture folder;
    write_file("tdb/big", "");
    // Growing an empty file by resizing avoids writing its 786461 bytes: three rows of 262152 (an
    // 8-byte key and 256 KiB) plus 5 bytes that must not count.
    fs::resize_file("tdb/big", 262152ull * 3 + 5);
    block_file* bf = block_file_open_table[268]("tdb/big");
    ASSERT_NE(bf, nullptr);
    EXPECT_EQ(bf->row_count, 3u);
    block_file_free(bf);
}

TEST(BlockFile, SharedOpenersUseOneRowSize) {
    // Classes of equal row size share one function, so the table entries compare equal as
    // pointers: 16 bytes for 0 and 1, 1032 for 12 and 13.
    EXPECT_EQ(block_file_open_table[0], block_file_open_table[1]);
    EXPECT_EQ(block_file_open_table[12], block_file_open_table[13]);
    data_folder_fixture folder;
    write_file("tdb/t", std::string(1032 * 2 + 7, 'x'));
    block_file* bf = block_file_open_table[13]("tdb/t");
    ASSERT_NE(bf, nullptr);
    EXPECT_EQ(bf->row_count, 2u);
    block_file_free(bf);
    // 33 = 2 × 16 + 1, so one spare byte must not become a third row.
    write_file("tdb/s", std::string(33, 'x'));
    bf = block_file_open_table[0]("tdb/s");
    EXPECT_EQ(bf->row_count, 2u);
    block_file_free(bf);
}

TEST(BlockFile, RefusedNamesTouchNoFile) {
    data_folder_fixture folder;
    for (const char* path : {"tdb/CON", "tdb/..", "tdb/a/b", "tdb/", "tdb/ x", "other/t", "CON"}) {
        EXPECT_EQ(block_file_open_table[1](path), nullptr) << path;
        // `tdb/..` and `tdb/` exist as directories anyway, so only a regular file at the path
        // counts as a failure.
        EXPECT_FALSE(fs::exists(path) && fs::is_regular_file(path)) << path;
    }
    // Also catches a file created under a name other than the one passed in.
    EXPECT_TRUE(fs::is_empty("tdb"));
}

TEST(BlockFile, UnopenableFileGivesAStorelessBlockFileAndStaysAsItIs) {
    data_folder_fixture folder;
    // A directory under the table's name cannot be opened for writing. Unlike a refused name, this
    // yields a non-null `block_file` with no open file, which must still be freed.
    fs::create_directory("tdb/t");
    write_file("tdb/t/inside", "keep");
    block_file* bf = block_file_open_table[2]("tdb/t");
    ASSERT_NE(bf, nullptr);
    EXPECT_FALSE(block_file_is_open(*bf));
    EXPECT_EQ(bf->row_count, 0u);
    char byte = 0;
    EXPECT_FALSE(block_file_read_at(*bf, &byte, 1, 0));
    EXPECT_FALSE(block_file_write_at(*bf, &byte, 1, 0));
    block_file_free(bf);
    EXPECT_EQ(read_file("tdb/t/inside"), "keep");
}

TEST(BlockFile, Free) {
    data_folder_fixture folder;
    EXPECT_FALSE(block_file_free(nullptr));
    block_file* bf = block_file_open_table[3]("tdb/t");
    ASSERT_NE(bf, nullptr);
    EXPECT_TRUE(block_file_free(bf));
}

// Each transfer moves exactly its bytes at its own offset; one cut short by the end of the file or
// past the offsets the system takes fails.
TEST(BlockFile, PositionedTransfers) {
    data_folder_fixture folder;
    write_file("tdb/t", std::string(48, 'a'));
    block_file* bf = block_file_open_table[1]("tdb/t");
    ASSERT_NE(bf, nullptr);
    char row[16];
    ASSERT_TRUE(block_file_read_at(*bf, row, 16, 16));
    EXPECT_EQ(std::string(row, 16), std::string(16, 'a'));
    std::string fresh(16, 'b');
    ASSERT_TRUE(block_file_write_at(*bf, fresh.data(), 16, 32));
    EXPECT_FALSE(block_file_read_at(*bf, row, 16, 40)); // only 8 bytes left
    // Offset plus length wraps past 64 bits here: (2^64 - 8) + 16 = 8, which would look like a
    // position inside the file if only the sum were compared.
    EXPECT_FALSE(block_file_read_at(*bf, row, 16, UINT64_MAX - 7));
    EXPECT_FALSE(block_file_write_at(*bf, fresh.data(), 16, UINT64_MAX - 7));
    // Offset 48 is the current end, so this write extends the file to 64 bytes.
    ASSERT_TRUE(block_file_write_at(*bf, fresh.data(), 16, 48));
    ASSERT_TRUE(block_file_read_at(*bf, row, 16, 0));
    EXPECT_EQ(std::string(row, 16), std::string(16, 'a'));
    block_file_free(bf);
    EXPECT_EQ(read_file("tdb/t"), std::string(32, 'a') + std::string(32, 'b'));
}

// The bytes of a positioned write are in the file for any other reader at once: nothing waits in
// a buffer of this process.
TEST(BlockFile, AppendedRowsAreInTheFileAtOnce) {
    data_folder_fixture folder;
    block_file* bf = block_file_open_table[1]("tdb/t");
    ASSERT_NE(bf, nullptr);
    std::string rows = std::string(16, 'a') + std::string(16, 'b');
    ASSERT_TRUE(block_file_append_rows(*bf, rows.data(), 2, 16));
    EXPECT_EQ(bf->row_count, 2u);
    EXPECT_EQ(read_file("tdb/t"), rows);
    // An append of zero rows reports false and leaves the count alone.
    EXPECT_FALSE(block_file_append_rows(*bf, rows.data(), 0, 16));
    EXPECT_EQ(bf->row_count, 2u);
    block_file_free(bf);
}

TEST(BlockFile, TimeKeysAreLittleEndian) {
    uint8_t row[8];
    // Eight different byte values make any change of order visible; the round trip at the end
    // alone would pass with any order both helpers share.
    set_row_time_key(row, 0x0102030405060708ull);
    EXPECT_EQ(row[0], 0x08);
    EXPECT_EQ(row[7], 0x01);
    EXPECT_EQ(row_time_key(row), 0x0102030405060708ull);
}

} // namespace
