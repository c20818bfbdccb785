/*
 * Checks the deflate encoder from three sides: exact bytes for tiny inputs, the block type picked
 * for a given input, and round trips through zlib and inflate_buffer. deflate_buffer packs a whole
 * input in one call, while deflate_stream and deflate_chunk can write non-final chunks, which
 * opens block edges and shared history to testing. zlib acts as the outside judge, because an
 * encoder and a decoder that share a mistake would still agree with each other.
 */
#include "codec/deflate.h"

#include <gtest/gtest.h>

#include <cstring>

#include "codec/bit_buffer.h"
#include "codec/inflate.h"
#include "codec_testing.h"

namespace {

using codec_testing::bytes;
using namespace zu::codec;

// One final chunk from a fresh stream, as bytes.
bytes deflate_one(const bytes& in) {
    bytes out;
    EXPECT_TRUE(deflate_buffer(in.data(), in.size(), out));
    return out;
}

// Pins exact output, so a change in block choice or bit order shows up even if the stream still
// decodes. The empty case is one final bit, two type bits and the seven zero bits of end of block:
// ten bits, hence 0x03 0x00.
TEST(DeflateGolden, ByteExamples) {
    struct Case {
        const char* name;
        bytes input;
        bytes expect;
    } cases[] = {
        {"empty chunk: fixed block with end of block only", {}, {0x03, 0x00}},
        {"abc: one stored block", codec_testing::from_text("abc"), {0x01, 0x03, 0x00, 0xfc, 0xff, 0x61, 0x62, 0x63}},
        {"abcabc: fixed block", codec_testing::from_text("abcabc"), {0x4b, 0x4c, 0x4a, 0x06, 0x22, 0x00}},
        {"ten a: dynamic block", bytes(10, 'a'),
         {0x3d, 0xc0, 0xb1, 0x00, 0x00, 0x00, 0x00, 0x80, 0x30, 0xd6, 0xfc, 0x25, 0xf6, 0xb5, 0x06}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(deflate_one(c.input), c.expect) << c.name;
        // zlib decodes the expected bytes, not the encoder's output, so a mistyped table entry
        // fails here by itself.
        bytes back;
        EXPECT_TRUE(codec_testing::zlib_inflate(c.expect, back)) << c.name;
        EXPECT_EQ(back, c.input) << c.name;
    }
}

} // namespace

namespace {

using codec_testing::bytes;
using namespace zu::codec;

// k is raised before the case body uses it. Seed 5 takes case 1 with k = 6 (text), case 2 with k =
// 7 (1007 bytes of value 7), case 3 with k = 8 (rows) and case 0 with k = 9 (3153 random bytes),
// so the kind of data changes many times within a chunk.
bytes mixed_chunks(size_t n, uint32_t seed) {
    bytes out;
    uint32_t k = seed;
    while (out.size() < n) {
        bytes part;
        switch (k++ % 4) {
        case 0: part = codec_testing::random_bytes(3000 + k * 17 % 5000, k); break;
        case 1: part = codec_testing::text_bytes(7000, k); break;
        case 2: part = bytes(1000 + k % 900, static_cast<uint8_t>(k)); break;
        default: part = codec_testing::row_bytes(9000, k); break;
        }
        out.insert(out.end(), part.begin(), part.end());
    }
    out.resize(n);
    return out;
}

// A chunk holds 524288 bytes, so the two random inputs sit on either side of that edge. The larger
// inputs need three chunks or more.
TEST(DeflateRoundTrip, OutsideAndOwnDecoderAgree) {
    struct Case {
        const char* name;
        bytes input;
    } cases[] = {
        {"empty", {}},
        {"one byte", {0x42}},
        {"524288 random", codec_testing::random_bytes(524288, 1)},
        {"524289 random", codec_testing::random_bytes(524289, 2)},
        {"long run", bytes(1500000, 'z')},
        {"text", codec_testing::text_bytes(1200000, 3)},
        {"rows", codec_testing::row_bytes(1100000, 4)},
        {"mixed", mixed_chunks(1600000, 5)},
    };
    for (const Case& c : cases) {
        bytes packed;
        ASSERT_TRUE(deflate_buffer(c.input.data(), c.input.size(), packed)) << c.name;
        bytes by_zlib;
        EXPECT_TRUE(codec_testing::zlib_inflate(packed, by_zlib)) << c.name;
        EXPECT_TRUE(by_zlib == c.input) << c.name;
        bytes ours;
        inflate_report report;
        EXPECT_TRUE(inflate_buffer(packed.data(), packed.size(), ours, {}, report)) << c.name;
        EXPECT_TRUE(ours == c.input) << c.name;
        std::printf("%-14s %9zu -> %9zu\n", c.name, c.input.size(), packed.size());
    }
}

} // namespace

namespace {

using codec_testing::bytes;
using namespace zu::codec;

// BFINAL and BTYPE of the first block.
unsigned first_header(const bytes& stream) { return stream.at(0) & 7; }

// T counts tokens (literals plus matches) and N input bytes, here 12. abcdeabcdeab gives 5
// literals and a match of 7, so T = 6 = N/2; abcdefghabcd gives 8 + 1 = 9 = 3N/4; both edges
// belong to the fixed band. abcdabcdabcd gives 4 + 1 = 5 and goes dynamic; abcdefghiabc gives 9 +
// 1 = 10 and is stored.
TEST(DeflateChoice, TokenBandBoundaries) {
    struct Case {
        const char* name;
        const char* input;
        unsigned header; // BFINAL | BTYPE << 1
    } cases[] = {
        {"T = N/2 is fixed", "abcdeabcdeab", 1 | 1 << 1},
        {"T = 3N/4 is fixed", "abcdefghabcd", 1 | 1 << 1},
        {"T below N/2 is dynamic", "abcdabcdabcd", 1 | 2 << 1},
        {"T above 3N/4 is stored", "abcdefghiabc", 1},
    };
    for (const Case& c : cases) {
        bytes in = codec_testing::from_text(c.input);
        bytes out;
        ASSERT_TRUE(deflate_buffer(in.data(), in.size(), out));
        EXPECT_EQ(first_header(out), c.header) << c.name;
        bytes back;
        EXPECT_TRUE(codec_testing::zlib_inflate(out, back)) << c.name;
        EXPECT_EQ(back, in) << c.name;
    }
}

// HDIST holds the number of distance code lengths sent, minus one. Codes 0 to 3 must be sent to
// reach code 3, which makes four lengths and a field of 3.
TEST(DeflateChoice, OneDistanceCodeSendsOnlyThatCode) {
    // Every match of this input is at distance 4 (distance code 3): HDIST is 3.
    bytes in = codec_testing::from_text("abcdabcdabcdabcdabcdabcd");
    bytes out;
    ASSERT_TRUE(deflate_buffer(in.data(), in.size(), out));
    ASSERT_EQ(first_header(out), 1u | 2u << 1);
    uint16_t hdist = 0;
    // Bit positions start at 7, and the low three bits count down within a byte, so p & 7 is the
    // free bits left minus one. Eight bits on from 7 is 15, the first bit of byte 1.
    get_bits(hdist, 5, out.data(), 15); // stream bits 8..12, after the block header and HLIT
    EXPECT_EQ(hdist, 3);
    bytes back;
    EXPECT_TRUE(codec_testing::zlib_inflate(out, back));
    EXPECT_EQ(back, in);
}

struct stored_block {
    bool final;
    uint32_t length;
};

// Walks a stream made of stored blocks only (each aligned as RFC 1951 requires).
std::vector<stored_block> stored_blocks(const bytes& s) {
    std::vector<stored_block> blocks;
    size_t at = 0;
    for (;;) {
        EXPECT_LT(at + 4, s.size());
        if (at + 4 >= s.size()) break;
        uint8_t header = s[at];
        // The walk can go by whole bytes because a stored block ends on a byte boundary. The next
        // header then starts at bit 0, with its type and padding in the upper seven bits.
        EXPECT_EQ(header >> 1, 0) << "a stored block header with zero padding";
        uint32_t len = s[at + 1] | s[at + 2] << 8;
        uint32_t nlen = s[at + 3] | s[at + 4] << 8;
        EXPECT_EQ(len ^ 0xFFFF, nlen);
        blocks.push_back({(header & 1) != 0, len});
        at += 5 + len;
        if (header & 1) break;
    }
    EXPECT_EQ(at, s.size());
    return blocks;
}

// 65529 is 0xfff9, hence the LEN bytes f9 ff and the complement 06 00. Random data offers too few
// matches to leave the stored band. One byte more spills into a second block of length 1.
TEST(DeflateStored, PiecesOf65529Bytes) {
    bytes one = codec_testing::random_bytes(65529, 21);
    bytes out;
    ASSERT_TRUE(deflate_buffer(one.data(), one.size(), out));
    ASSERT_GE(out.size(), 5u);
    EXPECT_EQ(out[1], 0xf9);
    EXPECT_EQ(out[2], 0xff);
    EXPECT_EQ(out[3], 0x06);
    EXPECT_EQ(out[4], 0x00);
    std::vector<stored_block> b = stored_blocks(out);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_TRUE(b[0].final);

    bytes two = codec_testing::random_bytes(65530, 22);
    out.clear();
    ASSERT_TRUE(deflate_buffer(two.data(), two.size(), out));
    b = stored_blocks(out);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_FALSE(b[0].final);
    EXPECT_EQ(b[0].length, 65529u);
    EXPECT_TRUE(b[1].final);
    EXPECT_EQ(b[1].length, 1u);

    // A whole non-final chunk: nine pieces, none final.
    bytes chunk = codec_testing::random_bytes(524288, 23);
    std::vector<uint8_t> buf(deflate_chunk_room(chunk.size()));
    lz77_window w;
    ASSERT_TRUE(w.create());
    uint64_t p = deflate_chunk(chunk.data(), chunk.size(), buf.data(), 7, w, false, 258);
    w.release();
    ASSERT_EQ(p & 7, 7u);
    bytes stream(buf.begin(), buf.begin() + static_cast<long>(p >> 3));
    // The chunk ended on a byte boundary (p & 7 is 7), so whole bytes can be appended directly.
    // Without a final block zlib would not report the end of the stream.
    stream.insert(stream.end(), {0x03, 0x00}); // close with an empty final fixed block
    size_t at = 0;
    for (int i = 0; i < 9; i++) {
        ASSERT_EQ(stream[at] & 1, 0);
        uint32_t len = stream[at + 1] | stream[at + 2] << 8;
        // 8 * 65529 = 524232, which leaves 56 bytes for the ninth piece.
        EXPECT_EQ(len, i < 8 ? 65529u : 56u);
        at += 5 + len;
    }
    EXPECT_EQ(at, stream.size() - 2);
    bytes back;
    EXPECT_TRUE(codec_testing::zlib_inflate(stream, back));
    EXPECT_TRUE(back == chunk);
}

bool sink_into(void* context, const uint8_t* data, size_t length) {
    auto* v = static_cast<bytes*>(context);
    v->insert(v->end(), data, data + length);
    return true;
}

// A compressible chunk, then a random one: the stored blocks start after a Huffman block at
// whatever bit the first chunk ended on. Every one of the eight alignments must decode.
TEST(DeflateStored, AfterAHuffmanBlockAtEveryBitAlignment) {
    bool seen[8] = {};
    int found = 0;
    // Each variant lengthens the text by a byte and reseeds it, which moves the bit its block ends
    // on. The search stops once all eight alignments have been seen.
    for (uint32_t variant = 0; variant < 400 && found < 8; variant++) {
        bytes first = codec_testing::text_bytes(2000 + variant, variant);
        bytes second = codec_testing::random_bytes(3000 + variant % 7, variant);
        deflate_stream s;
        ASSERT_TRUE(s.open());
        bytes out;
        ASSERT_TRUE(s.write(first.data(), first.size(), false, sink_into, &out));
        // Must be read between the two writes, because the second one moves the position on.
        unsigned alignment = static_cast<unsigned>(s.position & 7);
        ASSERT_TRUE(s.write(second.data(), second.size(), true, sink_into, &out));
        s.close();
        if (seen[alignment]) continue;
        seen[alignment] = true;
        found++;
        bytes input = first;
        input.insert(input.end(), second.begin(), second.end());
        bytes back;
        EXPECT_TRUE(codec_testing::zlib_inflate(out, back)) << "alignment " << alignment;
        EXPECT_TRUE(back == input) << "alignment " << alignment;
        bytes ours;
        inflate_report report;
        EXPECT_TRUE(inflate_buffer(out.data(), out.size(), ours, {}, report)) << "alignment " << alignment;
        EXPECT_TRUE(ours == input) << "alignment " << alignment;
    }
    EXPECT_EQ(found, 8);
}

TEST(DeflateStream, IsDeterministicAndChunksCarryHistory) {
    bytes text = codec_testing::text_bytes(700000, 31);
    bytes a, b;
    ASSERT_TRUE(deflate_buffer(text.data(), text.size(), a));
    ASSERT_TRUE(deflate_buffer(text.data(), text.size(), b));
    EXPECT_EQ(a, b);
    // The same random kilobyte as two chunks: the second is found in the first.
    bytes block = codec_testing::random_bytes(1000, 32);
    deflate_stream st;
    ASSERT_TRUE(st.open());
    bytes out;
    ASSERT_TRUE(st.write(block.data(), block.size(), false, sink_into, &out));
    ASSERT_TRUE(st.write(block.data(), block.size(), true, sink_into, &out));
    st.close();
    // 1000 random bytes do not shrink, so the limit leaves about 100 bytes for the second copy.
    // Without the first chunk's history the total would be near 2000.
    EXPECT_LT(out.size(), 1100u);
    bytes back;
    EXPECT_TRUE(codec_testing::zlib_inflate(out, back));
    bytes twice = block;
    twice.insert(twice.end(), block.begin(), block.end());
    EXPECT_TRUE(back == twice);
}

} // namespace
