/*
 * Checks lz77_tokenize in two ways. One test compares the rendered tokens of small inputs with
 * exact strings, which pins down the choice of match; the other replays the tokens of a large
 * input against its source bytes and balances the pool's node count with the window's chains. Both
 * pass consecutive chunks through one lz77_window, created before the first call and released
 * after the last.
 */
#include "codec/lz77.h"

#include <gtest/gtest.h>

#include <string>

#include "base/fixsize_pool.h"
#include "codec_testing.h"

namespace {

using namespace zu::codec;

// Tokens as text: a literal as its byte, a match as (distance,length).
std::string render(const std::vector<lz77_token>& tokens) {
    std::string s;
    for (const lz77_token& t : tokens) {
        if (t.length == 0 && t.distance == 0)
            s += static_cast<char>(t.literal);
        else
            s += "(" + std::to_string(t.distance) + "," + std::to_string(t.length) + ")";
    }
    return s;
}

std::string tokenize(const std::vector<std::string>& chunks) {
    // One window serves all chunks, so a later chunk can match bytes of an earlier one.
    lz77_window w;
    EXPECT_TRUE(w.create());
    std::vector<lz77_token> tokens;
    for (const std::string& c : chunks)
        EXPECT_TRUE(lz77_tokenize(reinterpret_cast<const uint8_t*>(c.data()), c.size(), tokens, w, 258));
    w.release();
    return render(tokens);
}

TEST(Lz77, GreedyMatchesAndTieBreaks) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::string expect;
    } cases[] = {
        {"repeat longer than its distance", {"abcabcabc"}, "abc(3,6)"},
        {"run of one byte", {"aaaa"}, "a(1,3)"},
        {"too short to match", {"aa"}, "aa"},
        {"match would pass the chunk end", {"abcab"}, "abcab"},
        {"nearest of equal lengths wins", {"abcXabcYabcZ"}, "abcX(4,3)Y(4,3)Z"},
        {"longer match beats a nearer one", {"abcdXabcYabcd"}, "abcdX(5,3)Y(9,4)"},
        {"chain keeps the positions listed first", {std::string(300, 'a')}, "a(1,258)(195,41)"},
        {"empty chunk", {""}, ""},
        {"history carries to the next chunk", {"hello world", "hello world"}, "hello world(11,11)"},
    };
    // In the run of 300, the second match starts at position 259, after 1 + 258 bytes. Distance
    // 195 leads back to position 64, the last of the 65 listed from 0.
    for (const Case& c : cases) EXPECT_EQ(tokenize(c.chunks), c.expect) << c.name;
}

TEST(Lz77, TokensStayInBoundsAndPoolNodesComeBack) {
    zu::adt::fixsize_pool* pool = zu::adt::fixsize_pool_global();
    // The pool is global and may already have nodes out, so later counts are compared with this
    // one.
    uint64_t in_use_before = pool->handed_out - pool->top;
    codec_testing::bytes data = codec_testing::text_bytes(300000, 9);
    codec_testing::bytes run(70000, 'q');
    data.insert(data.end(), run.begin(), run.end());
    lz77_window w;
    ASSERT_TRUE(w.create());
    // Chunk sizes go 1, 10, 37, 118; the offset advances by the old size before the size grows.
    for (size_t at = 0, chunk = 1; at < data.size(); at += chunk, chunk = chunk * 3 + 7) {
        size_t n = std::min(chunk, data.size() - at);
        std::vector<lz77_token> tokens;
        ASSERT_TRUE(lz77_tokenize(data.data() + at, n, tokens, w, 258));
        size_t pos = at;
        for (const lz77_token& t : tokens) {
            if (t.length == 0) {
                ASSERT_EQ(t.literal, data[pos]);
                pos++;
                continue;
            }
            ASSERT_GE(t.length, 3);
            ASSERT_LE(t.length, std::min<size_t>(258, at + n - pos));
            ASSERT_GE(t.distance, 1u);
            ASSERT_LE(t.distance, std::min<size_t>(32768, pos));
            // A distance below the length makes the match overlap its own source, as in the run of
            // 'q'.
            for (size_t k = 0; k < t.length; k++) ASSERT_EQ(data[pos + k], data[pos + k - t.distance]);
            pos += t.length;
        }
        ASSERT_EQ(pos, at + n);
    }
    uint64_t listed = 0;
    for (const auto& chain : w.chains) {
        EXPECT_LE(chain.count, 65u);
        listed += chain.count;
    }
    EXPECT_EQ(pool->handed_out - pool->top, in_use_before + listed);
    w.release();
    EXPECT_EQ(pool->handed_out - pool->top, in_use_before);
}

} // namespace
