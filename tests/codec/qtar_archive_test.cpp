/*
 * Packs files into archives on disk, unpacks them again and compares names, sizes, bytes and
 * printed messages. The layout it relies on is a ten-byte header, the magic QTARV1 and a
 * little-endian 32-bit entry count, followed by entries of one name length byte, the name, a
 * 64-bit size and the data. pack and unpack drive qtar_archive through a stream that they open and
 * close themselves, and unpack reads the index before it extracts. Extraction writes into the
 * current folder and refuses existing files, so tests move the archive or delete the originals
 * first.
 */
#include "codec/qtar_archive.h"

#include <gtest/gtest.h>

#include <string>

#include "codec_testing.h"

namespace {

using codec_testing::bytes;
using codec_testing::read_file;
using codec_testing::write_file;
using namespace zu::codec;
namespace fs = std::filesystem;
using zu::adt::xstring;

class QtarArchive : public codec_testing::temp_folder_test {};

xstring name(const std::string& s) { return xstring::from_bytes(s.data(), s.size()); }

// Reads the entry count from bytes 6 to 9, low byte first; a file shorter than the header gives 0.
// The top byte is widened to unsigned before its shift, since shifting it as an int could reach
// the sign bit.
uint32_t count_field(const std::string& archive) {
    bytes b = read_file(archive);
    return b.size() < 10 ? 0 : b[6] | b[7] << 8 | b[8] << 16 | static_cast<uint32_t>(b[9]) << 24;
}

// Writes the files into an archive in order; false at the first failed append.
bool pack(const std::string& archive, const std::vector<std::string>& files) {
    FILE* f = std::fopen(archive.c_str(), "wb+");
    if (!f) return false;
    qtar_archive a;
    a.stream = f;
    bool ok = true;
    for (const std::string& file : files) {
        ok = a.append_file(name(file));
        if (!ok) break;
        // The count is read back by path while the stream is still open, so it matches only if
        // each append has already pushed the updated header out to the file.
        EXPECT_EQ(count_field(archive), a.index.size);
    }
    // With no files there is no append to write the header, so it is written here. After a failed
    // append this is skipped, which lets tests see what the append itself left behind.
    if (a.index.size == 0 && ok) qtar_write_empty_header(f);
    std::fclose(f);
    a.release();
    return ok;
}

struct unpacked {
    bool indexed, extracted;
    std::vector<std::pair<std::string, uint64_t>> index;
};

unpacked unpack(const std::string& archive) {
    unpacked u{};
    FILE* f = std::fopen(archive.c_str(), "rb");
    EXPECT_TRUE(f);
    qtar_archive a;
    a.stream = f;
    u.indexed = a.read_index(f);
    // Names are copied by length, so a zero byte inside one is kept, and the copies outlive the
    // release below.
    for (const qtar_entry& e : a.index) u.index.push_back({std::string(e.name.data, e.name.length), e.size});
    u.extracted = u.indexed && a.extract_all();
    std::fclose(f);
    a.release();
    return u;
}

TEST_F(QtarArchive, FilesRoundTrip) {
    // 255 is the longest name that the single length byte can describe.
    std::string long_name(255, 'n');
    std::vector<std::pair<std::string, bytes>> files = {
        {"empty.bin", {}},
        {"small.txt", codec_testing::from_text("a few bytes")},
        {"rows.bin", codec_testing::row_bytes(1 << 20, 81)},
        {long_name, codec_testing::random_bytes(777, 82)},
    };
    std::vector<std::string> names;
    for (auto& [n, data] : files) {
        write_file(n, data);
        names.push_back(n);
    }
    ASSERT_TRUE(pack("all.qtar", names));
    EXPECT_EQ(count_field("all.qtar"), 4u);
    // Header, then for each entry the length byte, name, size field and data: 10 + 18 + 29 +
    // 1048593 + 1041 = 1049691 bytes.
    EXPECT_EQ(fs::file_size("all.qtar"), 10 + (1 + 9 + 8) + (1 + 9 + 8 + 11) + (1 + 8 + 8 + (1 << 20)) + (1 + 255 + 8 + 777));

    fs::create_directories("restore");
    fs::rename("all.qtar", "restore/all.qtar");
    fs::current_path("restore");
    unpacked u = unpack("all.qtar");
    EXPECT_TRUE(u.indexed);
    EXPECT_TRUE(u.extracted);
    ASSERT_EQ(u.index.size(), 4u);
    for (size_t i = 0; i < files.size(); i++) {
        EXPECT_EQ(u.index[i].first, files[i].first);
        EXPECT_EQ(u.index[i].second, files[i].second.size());
        EXPECT_TRUE(read_file(files[i].first) == files[i].second) << files[i].first;
    }
}

TEST_F(QtarArchive, EmptyArchivesAndHeaders) {
    ASSERT_TRUE(pack("none.qtar", {}));
    EXPECT_EQ(read_file("none.qtar"), (bytes{'Q', 'T', 'A', 'R', 'V', '1', 0, 0, 0, 0}));
    unpacked u = unpack("none.qtar");
    EXPECT_TRUE(u.indexed && u.extracted);
    EXPECT_TRUE(u.index.empty());

    // The magic alone, with no count after it, is accepted too.
    write_file("magic.qtar", codec_testing::from_text("QTARV1"));
    u = unpack("magic.qtar");
    EXPECT_TRUE(u.indexed && u.extracted);

    write_file("bad.qtar", codec_testing::from_text("XTARV1\0\0\0\0"));
    FILE* f = std::fopen("bad.qtar", "rb");
    qtar_archive a;
    a.stream = f;
    EXPECT_FALSE(a.read_index(f));
    EXPECT_EQ(std::ftell(f), 1); // stopped at the first differing byte
    std::fclose(f);
}

TEST_F(QtarArchive, AppendRefusals) {
    EXPECT_FALSE(pack("missing.qtar", {"no_such_file"}));
    // pack writes no header after a failure, so these ten bytes come from the refused append.
    EXPECT_EQ(read_file("missing.qtar"), (bytes{'Q', 'T', 'A', 'R', 'V', '1', 0, 0, 0, 0}));
    std::string too_long(256, 'x');
    EXPECT_FALSE(pack("long.qtar", {too_long}));
    EXPECT_EQ(fs::file_size("long.qtar"), 10u);
}

TEST_F(QtarArchive, ExtractionStopsAtExistingOrUnsafeNames) {
    write_file("one", codec_testing::from_text("1"));
    write_file("two", codec_testing::from_text("2"));
    write_file("three", codec_testing::from_text("3"));
    ASSERT_TRUE(pack("three.qtar", {"one", "two", "three"}));
    // Listing a file twice is allowed when packing; the clash shows up only on extraction.
    ASSERT_TRUE(pack("dup.qtar", {"one", "one"}));
    fs::create_directories("out");
    fs::rename("three.qtar", "out/three.qtar");
    fs::rename("dup.qtar", "out/dup.qtar");
    fs::current_path("out");

    write_file("two", codec_testing::from_text("mine"));
    testing::internal::CaptureStdout();
    unpacked u = unpack("three.qtar");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "exists file two\n");
    EXPECT_TRUE(u.indexed);
    EXPECT_FALSE(u.extracted);
    EXPECT_EQ(read_file("one"), codec_testing::from_text("1"));
    EXPECT_EQ(read_file("two"), codec_testing::from_text("mine"));
    // Entries are extracted in order and the first refusal ends the run: "one" is written, "two"
    // keeps its content and "three" is never reached.
    EXPECT_FALSE(fs::exists("three"));

    // With "one" gone, the first entry of dup.qtar extracts and the second then collides with the
    // file just written.
    fs::remove("one");
    testing::internal::CaptureStdout();
    u = unpack("dup.qtar");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "exists file one\n");
    EXPECT_FALSE(u.extracted);
    EXPECT_EQ(read_file("one"), codec_testing::from_text("1"));

    // Hand-made entries whose names would leave the working folder.
    for (std::string bad : {std::string("../escape"), std::string("a/b"), std::string(".."), std::string(""),
                            std::string("c:d"), std::string("a\\b"), std::string("nul\0byte", 8)}) {
        // A single entry: count 1, the name with its length, a size of 1 in eight bytes, and one
        // data byte.
        bytes archive = {'Q', 'T', 'A', 'R', 'V', '1', 1, 0, 0, 0, static_cast<uint8_t>(bad.size())};
        archive.insert(archive.end(), bad.begin(), bad.end());
        archive.insert(archive.end(), {1, 0, 0, 0, 0, 0, 0, 0, 'x'});
        write_file("bad.qtar", archive);
        testing::internal::CaptureStdout();
        u = unpack("bad.qtar");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // The index accepts these names; the refusal comes at extraction, and without the message
        // that an existing file gets.
        EXPECT_TRUE(u.indexed);
        EXPECT_FALSE(u.extracted) << bad;
    }
    EXPECT_FALSE(fs::exists("../escape"));
    // A name cut at its zero byte would have created this file.
    EXPECT_FALSE(fs::exists("nul"));
}

TEST_F(QtarArchive, TruncatedArchives) {
    write_file("data", codec_testing::random_bytes(5000, 83));
    ASSERT_TRUE(pack("t.qtar", {"data"}));
    bytes whole = read_file("t.qtar");
    // The original has to go, or extraction would stop at the existing file and the check for a
    // leftover partial file would mean nothing.
    fs::remove("data");

    // Data cut short: the index reads (sizes are not checked there), extraction fails and removes
    // the partial file.
    write_file("cut.qtar", bytes(whole.begin(), whole.end() - 100));
    unpacked u = unpack("cut.qtar");
    EXPECT_TRUE(u.indexed);
    EXPECT_FALSE(u.extracted);
    EXPECT_FALSE(fs::exists("data"));

    // Entry head cut short: the index read fails.
    write_file("head.qtar", bytes(whole.begin(), whole.begin() + 14));
    // Fourteen bytes hold the header, the length byte and only three of the four name bytes.
    u = unpack("head.qtar");
    EXPECT_FALSE(u.indexed);
}

} // namespace
