/*
 * Checks the inflate decoder on hand-built streams, zlib output, damaged streams and real files.
 * crafted writes a stream bit by bit, dynamic_header adds a dynamic block's code tables to it, and
 * decode() runs inflate_buffer and folds status, output and messages into one outcome to compare.
 * Damaged input has to give a definite status, together with the output decoded before the fault.
 * Stored blocks can be read under a standard and a legacy alignment rule, and both are exercised.
 * The last test goes through uk_h, which reads from a FILE instead of memory.
 */
#include "codec/inflate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codec/bit_buffer.h"
#include "codec/deflate.h"
#include "codec/huffman.h"
#include "codec_testing.h"

namespace {

using codec_testing::bytes;
using namespace zu::codec;

// Builds a stream bit by bit with the public bit routines (zero bits after the end).
struct crafted {
    // A crafted stream must fit in these 4096 bytes. The zero fill matters, because done() hands
    // out partly written and extra bytes as they are.
    bytes buf = bytes(4096, 0);
    // p names a bit: p >> 3 is the byte and p & 7 the free bits left in it, minus one. It runs 7,
    // 6 and so on to 0, then jumps to 15 for the first bit of the next byte.
    uint64_t p = 7;
    crafted& bits(uint16_t v, unsigned n) {
        p = put_bits(v, n, buf.data(), p);
        return *this;
    }
    // Huffman codes go in from their highest bit, while bits() writes a value from its lowest.
    // Using the wrong one reverses the bits.
    crafted& code(uint16_t c, unsigned n) {
        p = put_code(c, n, buf.data(), p);
        return *this;
    }
    crafted& header(bool final, unsigned type) { return bits(final, 1).bits(static_cast<uint16_t>(type), 2); }
    crafted& fixed_symbol(unsigned s) { return code(fixed_literal_codes[s].code, fixed_literal_codes[s].length); }
    // Rounds up to whole bytes; p & 7 equal to 7 means a byte boundary. After 10 bits p is 13,
    // which gives 1 + 1 = 2 bytes. The extra zeros leave the decoder something to read after a
    // faulty symbol, so the end of input does not hide the fault.
    bytes done(size_t extra_zero_bytes = 0) const {
        size_t n = (p >> 3) + ((p & 7) != 7 ? 1 : 0) + extra_zero_bytes;
        return bytes(buf.begin(), buf.begin() + static_cast<long>(n));
    }
};

// extra is the raw field, not the run length: {18, 7, 86} stands for 86 + 11 = 97 zeros.
struct entry {
    uint16_t symbol, extra_bits, extra;
};

// A dynamic block header: code-length code from cl_lengths (by symbol), then both sequences.
void dynamic_header(crafted& c, bool final, unsigned hlit, unsigned hdist, const std::vector<uint8_t>& cl_lengths,
                    const std::vector<entry>& entries) {
    uint8_t len[19] = {};
    for (size_t i = 0; i < cl_lengths.size(); i++) len[i] = cl_lengths[i];
    uint16_t codes[19];
    canonical_codes(len, 19, codes);
    // Lengths travel in code_length_order, and unused ones at the end are left off. Four is the
    // least the format can send, since the count field holds sent - 4.
    unsigned sent = 19;
    while (sent > 4 && len[code_length_order[sent - 1]] == 0) sent--;
    // hlit and hdist are raw fields too: 0 and 0 mean 257 literal/length codes and one distance
    // code.
    c.header(final, 2).bits(static_cast<uint16_t>(hlit), 5).bits(static_cast<uint16_t>(hdist), 5);
    c.bits(static_cast<uint16_t>(sent - 4), 4);
    for (unsigned i = 0; i < sent; i++) c.bits(len[code_length_order[i]], 3);
    for (const entry& e : entries) {
        c.code(codes[e.symbol], len[e.symbol]);
        c.bits(e.extra, e.extra_bits);
    }
}

std::string as_text(const bytes& b) { return std::string(b.begin(), b.end()); }

struct outcome {
    inflate_status status;
    std::string output;
    std::string messages;
};

outcome decode(const bytes& stream, stored_alignment alignment = stored_alignment::standard) {
    inflate_options options;
    options.alignment = alignment;
    options.collect_messages = true;
    inflate_report report;
    bytes out;
    inflate_buffer(stream.data(), stream.size(), out, options, report);
    outcome o{report.status, as_text(out), ""};
    for (unsigned i = 0; i < report.message_count && i < 4; i++) o.messages += report.messages[i];
    return o;
}

TEST(InflateGolden, ByteExamples) {
    crafted back_into_stored;
    // Three header bits and five padding bits reach the byte boundary where LEN must start. The
    // match in the next block reaches back over the block edge, so history has to include stored
    // bytes.
    back_into_stored.header(false, 0).bits(0, 5).bits(3, 16).bits(0xFFFC, 16);
    for (char ch : std::string("abc")) back_into_stored.bits(static_cast<uint8_t>(ch), 8);
    back_into_stored.header(true, 1).fixed_symbol(257).code(2, 5).fixed_symbol(256); // length 3, distance 3

    struct Case {
        const char* name;
        bytes stream;
        std::string expect;
    } cases[] = {
        {"fixed literal", {0x4b, 0x04, 0x00}, "a"},
        {"stored abc", {0x01, 0x03, 0x00, 0xfc, 0xff, 0x61, 0x62, 0x63}, "abc"},
        {"distance 1 length 258", {0x4b, 0x4c, 0x1c, 0xf1, 0x00, 0x00}, std::string(259, 'a')},
        {"empty stored block, then more", {0x00, 0x00, 0x00, 0xff, 0xff, 0x4b, 0x04, 0x00}, "a"},
        {"end of block first", {0x03, 0x00}, ""},
        {"match into an earlier stored block", back_into_stored.done(), "abcabc"},
    };
    for (const Case& c : cases) {
        outcome o = decode(c.stream);
        EXPECT_EQ(o.status, inflate_status::done) << c.name;
        EXPECT_EQ(o.output, c.expect) << c.name;
        EXPECT_EQ(o.messages, "") << c.name;
        bytes by_zlib;
        // zlib has to accept the same bytes, which shows that the examples are valid streams and
        // not just something this decoder tolerates.
        EXPECT_TRUE(codec_testing::zlib_inflate(c.stream, by_zlib)) << c.name;
    }
}

TEST(InflateDamage, BadDataEndsWithTheMessages) {
    // Code-length code: 18 -> "0", 1 -> "10", 0 -> "110", 2 -> "111".
    const std::vector<uint8_t> cl4 = {3, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // Literal lengths with 'a' = 1 and symbols 256.. after it.
    const std::vector<entry> to_a = {{18, 7, 86}, {1, 0, 0}, {18, 7, 127}, {18, 7, 9}};

    // to_a covers literals 0 to 255: 97 zeros, length 1 for 'a', then 138 + 20 zeros, so the entry
    // added after it is symbol 256. The header here asks for 257 + 1 lengths, and the run of 11
    // zeros passes the end by ten; it is cut and decoding goes on.
    crafted bad_index;
    {
        std::vector<entry> e = to_a;
        e.push_back({1, 0, 0});  // 256
        e.push_back({18, 7, 0}); // 11 zeros for a single distance length
        dynamic_header(bad_index, true, 0, 0, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, e);
        bad_index.code(0, 1).code(1, 1); // 'a', end of block
    }
    crafted repeat_first;
    dynamic_header(repeat_first, true, 0, 0, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {{16, 2, 0}});
    // Three one-bit codes would need 3/2 of the code space.
    crafted over_full;
    dynamic_header(over_full, true, 0, 0, {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {});
    // 138 + 119 zeros leave all 257 literal/length codes unused, so not even an end of block could
    // be read.
    crafted no_literals;
    dynamic_header(no_literals, true, 0, 0, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
                   {{18, 7, 127}, {18, 7, 108}, {0, 0, 0}});
    // The header announces 258 literal/length and 32 distance codes. 'a' gets 0, 256 gets 10 and
    // 257 gets 11, so code(3, 2) is length 3. The one distance code in use is 30, to which deflate
    // gives no distance.
    crafted distance_30;
    {
        std::vector<entry> e = to_a;
        e.push_back({2, 0, 0});   // 256
        e.push_back({2, 0, 0});   // 257
        e.push_back({18, 7, 19}); // distance codes 0..29 unused
        e.push_back({1, 0, 0});   // code 30
        e.push_back({0, 0, 0});   // code 31
        dynamic_header(distance_30, true, 1, 31, cl4, e);
        distance_30.code(0, 1).code(3, 2).code(0, 1); // 'a', length 3, distance code 30
    }
    // With 287 lengths, symbol 286 gets a proper code (11) although deflate gives it no meaning.
    // The 'a' in the expected output shows that the fault is found on use, not while the table is
    // read.
    crafted symbol_286;
    {
        std::vector<entry> e = to_a;
        e.push_back({2, 0, 0});   // 256
        e.push_back({18, 7, 18}); // 257..285 unused
        e.push_back({2, 0, 0});   // 286
        e.push_back({1, 0, 0});   // distance code 0
        dynamic_header(symbol_286, true, 30, 0, cl4, e);
        symbol_286.code(0, 1).code(3, 2); // 'a', symbol 286
    }
    crafted fixed_30;
    fixed_30.header(true, 1).fixed_symbol('a').fixed_symbol(257).code(30, 5);
    crafted fixed_286;
    fixed_286.header(true, 1).fixed_symbol('a').fixed_symbol(286);
    // Distance code 0 is distance 1, one byte before an output that is still empty. too_far asks
    // for distance 2 after a single byte.
    crafted before_start;
    before_start.header(true, 1).fixed_symbol(257).code(0, 5);
    crafted too_far;
    too_far.header(true, 1).fixed_symbol('a').fixed_symbol(257).code(1, 5);

    const std::string no_node = "cant find node in dec_pc\n";
    // output is what was decoded before the fault, so an 'a' ahead of a bad symbol is still
    // delivered. 0x07 and 0x06 are the reserved block type 3 with and without the final bit.
    struct Case {
        const char* name;
        bytes stream;
        inflate_status status;
        std::string output;
        std::string messages;
    } cases[] = {
        {"NLEN not the complement", {0x01, 0x03, 0x00, 0xfc, 0xfe, 0x61, 0x62, 0x63}, inflate_status::bad_data, "",
         "bad len(l != n) in uk_blk_n\n"},
        {"reserved type, final", {0x07}, inflate_status::reserved_type, "", ""},
        {"reserved type, not final", {0x06}, inflate_status::reserved_type, "", ""},
        {"repeat past the sequence end is cut", bad_index.done(), inflate_status::done, "a", "bad index\n"},
        {"repeat with nothing to repeat", repeat_first.done(2), inflate_status::bad_data, "", "bad index\n"},
        {"over-full code-length code", over_full.done(2), inflate_status::bad_data, "", no_node},
        {"no literal/length code at all", no_literals.done(2), inflate_status::bad_data, "", no_node},
        {"dynamic distance code 30", distance_30.done(2), inflate_status::bad_data, "a", "bad v in uk_dcm_col\n"},
        {"dynamic symbol 286", symbol_286.done(2), inflate_status::bad_data, "a", "bad v in uk_dcm_col\n"},
        {"fixed distance code 30", fixed_30.done(2), inflate_status::bad_data, "a", "bad v in uk_fcm_c\n"},
        {"fixed symbol 286", fixed_286.done(2), inflate_status::bad_data, "a", "bad v in uk_fcm_c\n"},
        {"match before any output", before_start.done(2), inflate_status::bad_data, "", "bad v in uk_fcm_c\n"},
        {"distance beyond the history", too_far.done(2), inflate_status::bad_data, "a", "bad v in uk_fcm_c\n"},
        {"no input", {}, inflate_status::truncated, "", ""},
        {"cut inside a fixed block", {0x4b}, inflate_status::truncated, "", ""},
        {"cut inside stored bytes", {0x01, 0x03, 0x00, 0xfc, 0xff, 0x61}, inflate_status::truncated, "a", ""},
        {"no final block", {0x00, 0x00, 0x00, 0xff, 0xff}, inflate_status::truncated, "", ""},
    };
    for (const Case& c : cases) {
        outcome o = decode(c.stream);
        EXPECT_EQ(o.status, c.status) << c.name;
        EXPECT_EQ(o.output, c.output) << c.name;
        EXPECT_EQ(o.messages, c.messages) << c.name;
    }
    // The same messages reach standard output when they are not collected.
    testing::internal::CaptureStdout();
    bytes out;
    inflate_report report;
    inflate_buffer(fixed_30.done(2).data(), fixed_30.done(2).size(), out, {}, report);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "bad v in uk_fcm_c\n");
}

TEST(InflateCompat, ReadsZlibAtEveryLevelAndStrategy) {
    bytes data = codec_testing::text_bytes(150000, 41);
    bytes rows = codec_testing::row_bytes(150000, 42);
    bytes noise = codec_testing::random_bytes(40000, 43);
    data.insert(data.end(), noise.begin(), noise.end());
    data.insert(data.end(), rows.begin(), rows.end());
    data.insert(data.end(), 5000, 'r');
    struct Variant {
        std::string name;
        int level, strategy;
        size_t flush;
    };
    std::vector<Variant> variants;
    for (int level = 0; level <= 9; level++) variants.push_back({"level " + std::to_string(level), level, Z_DEFAULT_STRATEGY, 0});
    variants.push_back({"fixed codes", 6, Z_FIXED, 0});
    variants.push_back({"Huffman only", 6, Z_HUFFMAN_ONLY, 0});
    variants.push_back({"run lengths", 6, Z_RLE, 0});
    variants.push_back({"filtered", 6, Z_FILTERED, 0});
    // zlib ends a sync flush with an empty stored block, so these streams realign to a byte
    // boundary many times: the 345000 input bytes make 34 flushes at 9973 and 344 at 1000.
    variants.push_back({"sync flushes", 6, Z_DEFAULT_STRATEGY, 9973});
    variants.push_back({"sync flushes, level 1", 1, Z_DEFAULT_STRATEGY, 1000});
    for (const Variant& v : variants) {
        bytes packed = codec_testing::zlib_deflate(data, v.level, v.strategy, v.flush);
        outcome o = decode(packed);
        EXPECT_EQ(o.status, inflate_status::done) << v.name;
        EXPECT_TRUE(o.output == as_text(data)) << v.name;
        EXPECT_EQ(o.messages, "") << v.name;
    }
}

// Truncated and bit-flipped streams end with a status and no fault (the sanitizer build checks the
// memory side); an intact result must then be the original.
TEST(InflateDamage, TruncatedAndFlippedStreamsEndCleanly) {
    bytes data = codec_testing::text_bytes(30000, 51);
    bytes noise = codec_testing::random_bytes(3000, 52);
    data.insert(data.end(), noise.begin(), noise.end());
    bytes rows = codec_testing::row_bytes(20000, 53);
    data.insert(data.end(), rows.begin(), rows.end());
    std::vector<bytes> streams;
    bytes ours;
    ASSERT_TRUE(deflate_buffer(data.data(), data.size(), ours));
    streams.push_back(ours);
    streams.push_back(codec_testing::zlib_deflate(data, 6));
    streams.push_back(codec_testing::zlib_deflate(data, 1, Z_DEFAULT_STRATEGY, 4000));
    streams.push_back(codec_testing::zlib_deflate(data, 6, Z_FIXED));
    std::mt19937 rng(54);
    const std::string expect = as_text(data);
    int damaged_ok = 0;
    for (const bytes& s : streams) {
        for (int i = 0; i < 40; i++) {
            // The cut drops at least one byte, so the final block cannot be complete.
            bytes cut(s.begin(), s.begin() + static_cast<long>(rng() % s.size()));
            outcome o = decode(cut);
            EXPECT_NE(o.status, inflate_status::done);
        }
        for (int i = 0; i < 100; i++) {
            bytes flipped = s;
            // One to three flips; two of them may hit the same bit and cancel out.
            for (unsigned k = 0, n = 1 + rng() % 3; k < n; k++) flipped[rng() % flipped.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            outcome o = decode(flipped, i % 2 ? stored_alignment::legacy : stored_alignment::standard);
            // A done status with different output is not a failure here, because raw deflate
            // carries no checksum. That check belongs to the gzip trailer.
            if (o.status == inflate_status::done && o.output == expect) damaged_ok++;
        }
    }
    EXPECT_LT(damaged_ok, 400); // most flips change something
}

// Streams written by older packers: a stored block after a Huffman block began one byte late when
// the block header ended on a byte boundary, and one bit early when one bit of the byte was left.
bytes legacy_stream(unsigned literals, const std::string& stored) {
    // The first block takes 3 + 9n + 7 bits and the next header 3, so 13 + 9n in all. For n = 2
    // that is 31, one bit short of a byte boundary; for n = 3 it is 40, exactly on one.
    crafted c;
    c.header(false, 1);
    for (unsigned i = 0; i < literals; i++) c.fixed_symbol(0xF0); // 9-bit codes shift the end bit
    c.fixed_symbol(256);
    c.header(true, 0);
    // When p & 7 is 0 one bit is left, and LEN starts right there. Otherwise the rest of the byte
    // is filled; on a boundary p & 7 is 7, so eight zero bits go in, which is the late byte.
    if ((c.p & 7) != 0) {
        c.bits(0, static_cast<unsigned>(c.p & 7) + 1);
    }
    c.bits(static_cast<uint16_t>(stored.size()), 16).bits(static_cast<uint16_t>(~stored.size()), 16);
    for (char ch : stored) c.bits(static_cast<uint8_t>(ch), 8);
    return c.done();
}

TEST(InflateLegacy, OlderStoredAlignmentIsReadOnRequest) {
    std::string stored = "stored bytes after a fixed block";
    for (unsigned n = 0; n < 8; n++) {
        bytes s = legacy_stream(n, stored);
        std::string expect = std::string(n, '\xF0') + stored;
        outcome legacy = decode(s, stored_alignment::legacy);
        EXPECT_EQ(legacy.status, inflate_status::done) << n;
        EXPECT_EQ(legacy.output, expect) << n;
        // The second decode uses the standard rule. alignment_mattered must be set for just those
        // n where the two rules put LEN in different places.
        inflate_options options;
        options.collect_messages = true;
        inflate_report report;
        bytes out;
        inflate_buffer(s.data(), s.size(), out, options, report);
        bool differs = n % 8 == 2 || n % 8 == 3; // header ends with one bit left, or on the boundary
        EXPECT_EQ(report.alignment_mattered, differs) << n;
        if (!differs) {
            EXPECT_EQ(as_text(out), expect) << n;
        } else {
            EXPECT_NE(as_text(out), expect) << n;
        }
    }
}

TEST(InflateFile, UkHReadsThroughTheWindowAndStopsAtTheTrailer) {
    // A stored-only member larger than the 4 MiB input window.
    bytes data = codec_testing::random_bytes(5 << 20, 61);
    bytes packed = codec_testing::zlib_deflate(data, 0);
    packed.insert(packed.end(), {1, 2, 3, 4, 5, 6, 7, 8}); // stands in for a trailer
    FILE* in = std::tmpfile();
    FILE* out = std::tmpfile();
    ASSERT_TRUE(in && out);
    ASSERT_EQ(std::fwrite(packed.data(), 1, packed.size(), in), packed.size());
    std::rewind(in);
    // The limit leaves out the last 8 bytes, so the decoder must not consume them. The file
    // position has to equal the limit afterwards, although input is read in larger windows, so
    // that a caller can read the trailer next.
    inflate_source source{in, packed.size() - 8, 0};
    EXPECT_TRUE(uk_h(source, out));
    EXPECT_EQ(source.consumed, source.limit);
    EXPECT_EQ(std::ftell(in), static_cast<long>(source.limit));
    // One byte larger than the data, so surplus output shows up in the fread count.
    bytes back(data.size() + 1);
    std::rewind(out);
    EXPECT_EQ(std::fread(back.data(), 1, back.size(), out), data.size());
    back.resize(data.size());
    EXPECT_TRUE(back == data);
    std::fclose(in);
    std::fclose(out);

    // For a reserved block type the result follows the final bit: true when it is set, false when
    // it is not. Decoding ends at the header with nothing to write, so a null output is enough.
    struct Case {
        uint8_t byte;
        bool result;
    } cases[] = {{0x07, true}, {0x06, false}};
    for (const Case& c : cases) {
        FILE* f = std::tmpfile();
        std::fputc(c.byte, f);
        std::rewind(f);
        inflate_source s{f, 1, 0};
        EXPECT_EQ(uk_h(s, nullptr), c.result) << int(c.byte);
        std::fclose(f);
    }
}

} // namespace
