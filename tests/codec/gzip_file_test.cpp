/*
 * Checks gzip_pack and gzip_unpack on real files: header bytes, agreement with the gzip tool and
 * zlib, the choice of output name, refusals and printed messages. member() builds by hand what the
 * packer would not write, such as wrong trailers or odd names. The tests use relative names, which
 * land in the fixture's temporary folder. Unpacking refuses to replace an existing file, so a test
 * must delete an old output before it unpacks to that name again.
 */
#include "codec/gzip_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/crc32.h"
#include "codec/bit_buffer.h"
#include "codec/deflate.h"
#include "codec_testing.h"

namespace {

using codec_testing::bytes;
using codec_testing::read_file;
using codec_testing::write_file;
using namespace zu::codec;
namespace fs = std::filesystem;

class GzipFile : public codec_testing::temp_folder_test {};

uint32_t crc_of(const bytes& b) { return zu::crc32_update(0, b.data(), b.size()); }

// Low byte first, the order of the gzip trailer: 0x01020304 becomes 04 03 02 01.
void put32(bytes& b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A member built by hand: header fields as given, the data, then a trailer.
bytes member(uint8_t flg, const std::string& name, const bytes& deflated, uint32_t crc, uint32_t size,
             const bytes& extra = {}) {
    bytes m = {0x1f, 0x8b, 0x08, flg, 0, 0, 0, 0, 0, 3};
    // The optional fields must come in this order, extra before name. The extra bytes are written
    // only when their flag is set, so a caller may pass them regardless.
    if (flg & gzip_header::FEXTRA) {
        m.push_back(static_cast<uint8_t>(extra.size()));
        m.push_back(static_cast<uint8_t>(extra.size() >> 8));
        m.insert(m.end(), extra.begin(), extra.end());
    }
    if (flg & gzip_header::FNAME) {
        m.insert(m.end(), name.begin(), name.end());
        m.push_back(0);
    }
    m.insert(m.end(), deflated.begin(), deflated.end());
    // CRC and size come from the caller and are not computed here, so a test can store wrong ones.
    put32(m, crc);
    put32(m, size);
    return m;
}

bytes deflated(const bytes& data) {
    bytes out;
    EXPECT_TRUE(deflate_buffer(data.data(), data.size(), out));
    return out;
}

// Needs the gzip tool; without it the result is false, as for a bad file. The path is put in
// single quotes, so it must not contain one.
bool gzip_tool_accepts(const std::string& path) { return std::system(("gzip -t '" + path + "' 2>/dev/null").c_str()) == 0; }

// Decodes a whole gzip file with zlib's gzip mode.
bool zlib_gunzip(const bytes& file, bytes& out) { return codec_testing::zlib_inflate(file, out, 16 + 15); }

// 0x1a sets three flags: header CRC (0x02), name (0x08) and comment (0x10). The layout is 10 fixed
// bytes, 'a' and its zero, 12 comment characters and their zero, so the CRC16 sits at offsets 25
// and 26, low byte first, and the deflate data starts at 27.
TEST_F(GzipFile, HeaderBytesForPathA) {
    write_file("a", codec_testing::from_text("x"));
    ASSERT_TRUE(gzip_pack_at("a", 0));
    bytes gz = read_file("a.gz");
    bytes expect = {0x1f, 0x8b, 0x08, 0x1a, 0, 0, 0, 0, 0, 0, 'a', 0};
    std::string comment = "pk by qlx g.";
    expect.insert(expect.end(), comment.begin(), comment.end());
    expect.push_back(0);
    ASSERT_GE(gz.size(), expect.size() + 2);
    EXPECT_EQ(bytes(gz.begin(), gz.begin() + static_cast<long>(expect.size())), expect);
    EXPECT_EQ(gz[25], 0x29);
    EXPECT_EQ(gz[26], 0x62);

    gzip_header h;
    FILE* f = std::fopen("a.gz", "rb");
    ASSERT_TRUE(f);
    EXPECT_TRUE(gzip_header_read(f, h));
    EXPECT_EQ(std::ftell(f), 27);
    std::fclose(f);
    EXPECT_EQ(h.flg, 0x1a);
    EXPECT_EQ(h.crc16, 0x6229);
    EXPECT_EQ(h.name.length, 2u); // the name and its zero byte
    EXPECT_EQ(h.comment.length, 13u);
    zu::adt::xstring again = gzip_header_write(h);
    EXPECT_EQ(bytes(again.data, again.data + again.length), bytes(gz.begin(), gz.begin() + 27));
}

TEST_F(GzipFile, PackedFilesPassOutsideToolsAndUnpackBack) {
    struct Case {
        const char* name;
        bytes data;
    } cases[] = {
        {"empty", {}},
        {"exactly one chunk", codec_testing::random_bytes(524288, 71)},
        {"one chunk and one byte", codec_testing::text_bytes(524289, 72)},
        {"rows over several chunks", codec_testing::row_bytes(1300000, 73)},
    };
    for (const Case& c : cases) {
        write_file("member.bin", c.data);
        ASSERT_TRUE(gzip_pack("member.bin")) << c.name;
        bytes gz = read_file("member.bin.gz");
        EXPECT_TRUE(gzip_tool_accepts("member.bin.gz")) << c.name;
        bytes by_zlib;
        EXPECT_TRUE(zlib_gunzip(gz, by_zlib)) << c.name;
        EXPECT_TRUE(by_zlib == c.data) << c.name;
        // An empty file still carries one empty fixed block (03 00), followed by a zero CRC and a
        // zero size.
        if (c.data.empty()) {
            EXPECT_EQ(bytes(gz.end() - 10, gz.end()), (bytes{0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
        }

        // The source has to go first, because gzip_unpack would refuse to replace it. The .gz goes
        // at the end, because gzip_pack refuses an existing one in the next round.
        fs::remove("member.bin");
        ASSERT_TRUE(gzip_unpack("member.bin.gz")) << c.name;
        EXPECT_TRUE(read_file("member.bin") == c.data) << c.name;
        fs::remove("member.bin");
        fs::remove("member.bin.gz");
    }
}

// A refusal must leave the old bytes as they were, and a missing source must not leave an empty
// .gz behind.
TEST_F(GzipFile, PackNeverAppendsToAnExistingFile) {
    write_file("in", codec_testing::from_text("data"));
    write_file("in.gz", codec_testing::from_text("older content"));
    EXPECT_FALSE(gzip_pack("in"));
    EXPECT_EQ(read_file("in.gz"), codec_testing::from_text("older content"));
    EXPECT_FALSE(gzip_pack("missing"));
    EXPECT_FALSE(fs::exists("missing.gz"));
    std::string long_path(253, 'p');
    write_file(long_path.substr(0, 200), {});
    EXPECT_FALSE(gzip_pack(long_path.c_str()));
}

// With a stored name the folder of the .gz plays no part: the output goes to the working folder,
// so the original sub/inner.txt is not in the way.
TEST_F(GzipFile, UnpackedNameComesFromTheStoredName) {
    fs::create_directories("sub");
    bytes data = codec_testing::text_bytes(5000, 74);
    write_file("sub/inner.txt", data);
    ASSERT_TRUE(gzip_pack("sub/inner.txt"));
    ASSERT_TRUE(gzip_unpack("sub/inner.txt.gz"));
    EXPECT_TRUE(read_file("inner.txt") == data); // the last part, in the working folder

    struct Case {
        const char* name;
        uint8_t flg;
        std::string stored;
        bool ok;
        const char* output;
    } cases[] = {
        {"backslash directories", gzip_header::FNAME, "dir\\win.txt", true, "win.txt"},
        {"colon refused", gzip_header::FNAME, "c:x", false, nullptr},
        {"device name refused", gzip_header::FNAME, "CON", false, nullptr},
        {"no stored name: path less .gz", 0, "", true, "plain.bin"},
        {"extra field skipped", gzip_header::FNAME | gzip_header::FEXTRA, "extra.bin", true, "extra.bin"},
    };
    bytes small = codec_testing::from_text("hello, gzip");
    for (const Case& c : cases) {
        // Without a stored name the output is the archive path less .gz, so plain.bin.gz has to
        // give plain.bin.
        std::string gz = std::string(c.output ? c.output : "refused") + ".gz";
        // 11 is the length of the text. The extra bytes form one subfield: id AB, length 2, data
        // xy.
        write_file(gz, member(c.flg, c.stored, deflated(small), crc_of(small), 11, {'A', 'B', 2, 0, 'x', 'y'}));
        EXPECT_EQ(gzip_unpack(gz.c_str()), c.ok) << c.name;
        if (c.output) {
            EXPECT_EQ(read_file(c.output), small) << c.name;
        } else {
            EXPECT_FALSE(fs::exists("c:x") || fs::exists("CON") || fs::exists("x")) << c.name;
        }
    }
}

TEST_F(GzipFile, UnpackRefusesAndReports) {
    bytes data = codec_testing::text_bytes(20000, 75);
    bytes good = member(gzip_header::FNAME, "out.bin", deflated(data), crc_of(data), 20000);

    write_file("out.bin", codec_testing::from_text("keep me"));
    write_file("good.gz", good);
    EXPECT_FALSE(gzip_unpack("good.gz"));
    EXPECT_EQ(read_file("out.bin"), codec_testing::from_text("keep me"));
    fs::remove("out.bin");

    // In the last two cases the data is decoded to out.bin before the trailer is compared, so the
    // file exists although the call returns false. The size message prints the decoded size,
    // 20000, not the stored 20001.
    struct Case {
        const char* name;
        bytes file;
        std::string printed;
        bool creates;
    } cases[] = {
        {"first byte not 1f", bytes{0x1e, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, "", false},
        {"second byte not 8b", bytes{0x1f, 0x8c, 8, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, "", false},
        {"name not terminated", bytes{0x1f, 0x8b, 8, 8, 0, 0, 0, 0, 0, 0, 'o', 'u', 't'}, "", false},
        {"too short for a trailer", bytes{0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0, 3, 0}, "", false},
        {"wrong size", member(gzip_header::FNAME, "out.bin", deflated(data), crc_of(data), 20001),
         "size = 20000 is error\n", true},
        {"wrong CRC", member(gzip_header::FNAME, "out.bin", deflated(data), crc_of(data) ^ 1, 20000), "", true},
    };
    char crc_message[64];
    std::snprintf(crc_message, sizeof crc_message, "crc = %04X is error\n", crc_of(data));
    // Index 5 is the wrong CRC case, so it has to follow the order of the table. The message shows
    // the CRC computed from the data; the stored one differs in its lowest bit.
    cases[5].printed = crc_message;
    for (const Case& c : cases) {
        write_file("case.gz", c.file);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(gzip_unpack("case.gz")) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.name;
        EXPECT_EQ(fs::exists("out.bin") || fs::exists("case"), c.creates) << c.name;
        fs::remove("out.bin");
        fs::remove("case");
    }
    EXPECT_FALSE(gzip_unpack("abc"));
    EXPECT_FALSE(gzip_unpack(nullptr));
}

// Members whose stored blocks follow the older alignment still unpack, silently.
TEST_F(GzipFile, OlderStoredAlignmentUnpacks) {
    // Fixed block of two 9-bit literals: its end leaves one bit, so the old LEN began at that bit.
    bytes data = {0xF0, 0xF0, 's', 't', 'o', 'r', 'e', 'd'};
    bytes stream(64, 0);
    // Position 7 is the first bit of byte 0; p & 7 is the free bits left in the byte, minus one.
    uint64_t p = 7;
    auto bits = [&](uint16_t value, unsigned n) { p = put_bits(value, n, stream.data(), p); };
    auto code = [&](uint16_t c, unsigned n) { p = put_code(c, n, stream.data(), p); };
    bits(0, 1);
    bits(1, 2);
    // Fixed codes for literals 144 to 255 are nine bits long and start at 0x190. 0xF0 is 96 places
    // on, which gives 0x1F0.
    code(0x190 + (0xF0 - 144), 9);
    code(0x190 + (0xF0 - 144), 9);
    code(0, 7);
    bits(1, 1);
    bits(0, 2);
    // 3 + 9 + 9 + 7 + 3 = 31 bits are written, so the length that follows starts in the last bit
    // of byte 3.
    ASSERT_EQ(p & 7, 0u);
    bits(6, 16);
    bits(static_cast<uint16_t>(~6u), 16);
    for (int i = 2; i < 8; i++) bits(data[static_cast<size_t>(i)], 8);
    // The stored part adds 32 + 48 bits, 111 in all, which rounds up to 14 bytes.
    stream.resize((p >> 3) + 1);
    write_file("old.gz", member(gzip_header::FNAME, "old.bin", stream, crc_of(data), 8));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(gzip_unpack("old.gz"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(read_file("old.bin"), data);
}

TEST_F(GzipFile, ReadsGzipToolOutputLargerThanTheInputWindow) {
    bytes data;
    for (uint32_t k = 0; data.size() < (7u << 20); k++) {
        // Two parts in three are random and do not shrink, which keeps the packed form of these 7
        // MiB above 4 MiB.
        bytes part = k % 3 ? codec_testing::random_bytes(300000, k) : codec_testing::text_bytes(200000, k);
        data.insert(data.end(), part.begin(), part.end());
    }
    write_file("big.bin", data);
    ASSERT_EQ(std::system("gzip -9 -k big.bin"), 0);
    // Guards the premise: a smaller file would pass without the window being refilled.
    ASSERT_GT(fs::file_size("big.bin.gz"), 4u << 20);
    fs::remove("big.bin");
    EXPECT_TRUE(gzip_unpack("big.bin.gz"));
    EXPECT_TRUE(read_file("big.bin") == data);
}

// Damaged members end with a message, never with a crash or a silently wrong file.
TEST_F(GzipFile, DamagedMembersAreReported) {
    bytes data = codec_testing::text_bytes(40000, 76);
    bytes noise = codec_testing::random_bytes(2000, 77);
    data.insert(data.end(), noise.begin(), noise.end());
    write_file("d.bin", data);
    ASSERT_TRUE(gzip_pack("d.bin"));
    fs::remove("d.bin");
    bytes gz = read_file("d.bin.gz");
    // 31 bytes: 10 fixed, d.bin and its zero, the comment and its zero, and the CRC16. Damage
    // starts after them, so the output name stays d.bin.
    const size_t header = 10 + 6 + 13 + 2;
    std::mt19937 rng(78);
    for (int i = 0; i < 80; i++) {
        bytes damaged = gz;
        if (i % 2) {
            damaged.resize(header + rng() % (gz.size() - header));
        } else {
            size_t at = header + rng() % (gz.size() - header);
            damaged[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
        }
        write_file("damaged.gz", damaged);
        testing::internal::CaptureStdout();
        bool ok = gzip_unpack("damaged.gz");
        std::string printed = testing::internal::GetCapturedStdout();
        // A flip can leave the decoded data intact, for example in unused padding bits. Success is
        // then right as long as the file matches.
        if (ok) {
            EXPECT_TRUE(read_file("d.bin") == data) << i;
        } else {
            EXPECT_NE(printed, "") << i;
        }
        fs::remove("d.bin");
    }
}

} // namespace
