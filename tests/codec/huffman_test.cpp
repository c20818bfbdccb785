/*
 * Checks how symbol frequencies become code lengths, how lengths become canonical codes, and how a
 * list of lengths is run-length coded for a dynamic block header. build() chains the first two
 * steps, and render() turns coded entries into text, so results compare as short strings. Exact
 * shapes are pinned because two sets of lengths can cost the same number of bits and still give
 * different output bytes.
 */
#include "codec/huffman.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace {

using namespace zu::codec;

struct Built {
    bool ok;
    std::vector<unsigned> lengths;
    std::vector<std::string> codes;
};

Built build(const std::vector<uint32_t>& freqs, unsigned limit) {
    std::vector<symbol_frequency> items;
    for (size_t s = 0; s < freqs.size(); s++) items.push_back({static_cast<uint16_t>(s), freqs[s]});
    std::vector<uint8_t> len(freqs.size(), 0);
    Built b;
    b.ok = huffman_code_lengths(items.data(), items.size(), limit, len.data(), len.size());
    std::vector<uint16_t> codes(freqs.size());
    canonical_codes(len.data(), len.size(), codes.data());
    for (size_t s = 0; s < freqs.size(); s++) {
        b.lengths.push_back(len[s]);
        std::string text;
        for (int bit = len[s] - 1; bit >= 0; bit--) text += ((codes[s] >> bit) & 1) ? '1' : '0';
        b.codes.push_back(text);
    }
    return b;
}

// For {2, 1, 1, 2} the two 1s join into a node of weight 2, which ties with symbols 0 and 3.
// Lengths 1, 3, 3, 2 and 2, 2, 2, 2 both cost 12 bits, so the case pins which tie wins. Under
// limit 7 the first three Fibonacci symbols each lose a bit, and symbol 4 pays for it by growing
// from 5 to 6.
TEST(Huffman, ShapesFixedByTheHeapAndLimit) {
    struct Case {
        const char* name;
        std::vector<uint32_t> freqs;
        unsigned limit;
        std::vector<unsigned> lengths;
    } cases[] = {
        {"four equal", {1, 1, 1, 1}, 15, {2, 2, 2, 2}},
        {"heap tie-breaks", {2, 1, 1, 2}, 15, {1, 3, 3, 2}},
        {"three, heavy first", {2, 1, 1}, 15, {1, 2, 2}},
        {"three, heavy last", {1, 1, 2}, 15, {2, 2, 1}},
        {"single symbol", {5}, 15, {0}},
        {"fibonacci under limit 7", {1, 1, 2, 3, 5, 8, 13, 21, 34}, 7, {7, 7, 6, 6, 6, 4, 3, 2, 1}},
        {"fibonacci unlimited", {1, 1, 2, 3, 5, 8, 13, 21, 34}, 15, {8, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"limit 3", {1, 1, 2, 3, 5}, 3, {3, 3, 2, 2, 2}},
    };
    for (const Case& c : cases) {
        Built b = build(c.freqs, c.limit);
        EXPECT_TRUE(b.ok) << c.name;
        EXPECT_EQ(b.lengths, c.lengths) << c.name;
    }
    EXPECT_EQ(build({1, 1, 1, 1}, 15).codes, (std::vector<std::string>{"00", "01", "10", "11"}));
    EXPECT_EQ(build({2, 1, 1, 2}, 15).codes, (std::vector<std::string>{"0", "110", "111", "10"}));
    // Shorter codes are numbered first: 00, 01 and 10 go to symbols 2 to 4. The next value, 11,
    // shifted left by one gives 110 for symbol 0.
    EXPECT_EQ(build({1, 1, 2, 3, 5}, 3).codes, (std::vector<std::string>{"110", "111", "00", "01", "10"}));
    // With no symbols the call fails and must not touch the output, so the 9 has to survive.
    uint8_t unused = 9;
    EXPECT_FALSE(huffman_code_lengths(nullptr, 0, 15, &unused, 1));
    EXPECT_EQ(unused, 9);
}

TEST(Huffman, LimitedCodesFillTheCodeSpaceExactly) {
    std::mt19937 rng(3);
    for (int round = 0; round < 200; round++) {
        unsigned n = 2 + rng() % 287;
        unsigned limit = round % 2 ? 15 : 7;
        // Limit 7 is tried with 2 to 19 symbols, up to the size of the code-length alphabet; limit
        // 15 with up to 288.
        if (limit == 7) n = 2 + n % 18;
        std::vector<uint32_t> freqs(n);
        // Exponential spreads give trees far deeper than the limit.
        for (auto& f : freqs) f = round % 4 < 2 ? 1u << (rng() % 24) : 1 + rng() % 1000;
        Built b = build(freqs, limit);
        ASSERT_TRUE(b.ok);
        unsigned deepest = 0;
        for (unsigned len : b.lengths) deepest = std::max(deepest, len);
        if (round % 4 < 2 && n > 40) {
            EXPECT_EQ(deepest, limit);
        }
        // Powers of two add up in a double without rounding. A sum of 1 means the codes fill the
        // space with no gap or overlap, as 1/2 + 1/4 + 1/4 does for lengths 1, 2, 2.
        double kraft = 0;
        for (unsigned len : b.lengths) {
            ASSERT_GE(len, 1u);
            ASSERT_LE(len, limit);
            kraft += 1.0 / static_cast<double>(1u << len);
        }
        EXPECT_DOUBLE_EQ(kraft, 1.0) << "round " << round;
    }
}

// Results are ordered by symbol, and values that do not occur (here 0 and 2) get no entry.
TEST(Huffman, CountingStreams) {
    uint16_t stream[] = {3, 1, 3, 3};
    std::vector<symbol_frequency> items = count_symbol_frequencies(stream, 4);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].symbol, 1);
    EXPECT_EQ(items[0].frequency, 1u);
    EXPECT_EQ(items[1].symbol, 3);
    EXPECT_EQ(items[1].frequency, 3u);
    EXPECT_TRUE(count_symbol_frequencies(stream, 0).empty());
    EXPECT_TRUE(count_symbol_frequencies(nullptr, 4).empty());
}

std::string render(const code_length_entries& e) {
    std::string s;
    for (uint64_t i = 0; i < e.count; i++) {
        s += std::to_string(e.symbol[i]);
        if (e.extra_bits[i]) s += "+" + std::to_string(e.extra_value[i]);
        s += " ";
    }
    return s;
}

// Symbol 16 repeats the previous length 3 to 6 times; 17 and 18 stand for 3 to 10 and 11 to 138
// zeros. The extra value is the count above the minimum, so 10 zeros give 17+7. A 5 must be sent
// plain before 16 can repeat it, unless a 5 came just before.
TEST(Huffman, CodeLengthRunLengths) {
    struct Run {
        const char* name;
        std::vector<std::pair<uint16_t, uint64_t>> before; // runs coded first
        uint16_t value;
        uint64_t run;
        std::string expect;
    } runs[] = {
        {"2 zeros", {}, 0, 2, "0 0 "},
        {"3 zeros", {}, 0, 3, "17+0 "},
        {"10 zeros", {}, 0, 10, "17+7 "},
        {"11 zeros", {}, 0, 11, "18+0 "},
        {"138 zeros", {}, 0, 138, "18+127 "},
        {"three 5s first", {}, 5, 3, "5 5 5 "},
        {"four 5s first", {}, 5, 4, "5 16+0 "},
        {"seven 5s first", {}, 5, 7, "5 16+3 "},
        {"three 5s after a 5", {{5, 1}}, 5, 3, "5 16+0 "},
    };
    for (const Run& r : runs) {
        code_length_entries e;
        // code_length_rle appends at count, so the count must be 0 before the first call.
        e.count = 0;
        for (auto [v, n] : r.before) code_length_rle(v, n, e);
        code_length_rle(r.value, r.run, e);
        EXPECT_EQ(render(e), r.expect) << r.name;
    }
    struct Sequence {
        const char* name;
        std::vector<uint8_t> lengths;
        std::string expect;
    } sequences[] = {
        {"140 zeros", std::vector<uint8_t>(140, 0), "18+127 0 0 "},
        {"eight 4s after a 2", {2, 4, 4, 4, 4, 4, 4, 4, 4}, "2 4 16+3 4 "},
        {"fourteen 4s", std::vector<uint8_t>(14, 4), "4 16+3 4 16+3 "},
    };
    // Long runs are split: 140 zeros into 138 and 2, and fourteen 4s into two groups of seven,
    // each a plain 4 and a repeat of 6.
    for (const Sequence& s : sequences) {
        code_length_entries e;
        code_length_sequence(s.lengths.data(), s.lengths.size(), e);
        EXPECT_EQ(render(e), s.expect) << s.name;
    }
}

} // namespace
