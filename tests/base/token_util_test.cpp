#include "base/token_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/xstring.h"

using zu::adt::xstring;

namespace {

// Shaped like a command token: a text pointer and length, and an owned buffer that a quoted
// token's text points into.
struct token {
    const char* text = nullptr;
    uint64_t length = 0;
    xstring owned;
};

std::vector<token> run_of(const std::string& letters) {
    std::vector<token> run(letters.size());
    for (size_t i = 0; i < letters.size(); i++) {
        run[i].owned.assign(std::string(1, letters[i]).c_str());
        run[i].text = run[i].owned.data;
        run[i].length = 1;
    }
    return run;
}

std::string letters_of(const std::vector<token>& run) {
    std::string s;
    for (const auto& t : run) s.append(t.text, t.length);
    return s;
}

} // namespace

TEST(RotateTokens, KnownShifts) {
    struct Case {
        int64_t shift;
        const char* expected;
    } cases[] = {{2, "deabc"}, {-2, "cdeab"}, {-7, "cdeab"}, {5, "abcde"}, {0, "abcde"}};
    for (const auto& c : cases) {
        auto run = run_of("abcde");
        zu::rotate_tokens(run.data(), run.size(), c.shift);
        EXPECT_EQ(letters_of(run), c.expected) << c.shift;
    }
}

// Every shift, including ones larger than the run, against std::rotate; a shift larger than the
// run works modulo the count and never reaches outside it.
TEST(RotateTokens, AnyShiftAgainstStdRotate) {
    for (size_t count = 0; count <= 6; count++) {
        std::string base = std::string("abcdef").substr(0, count);
        for (int64_t shift = -20; shift <= 20; shift++) {
            auto run = run_of(base); // vector storage: ASan sees any index outside the run
            zu::rotate_tokens(run.data(), run.size(), shift);
            std::string expected = base;
            if (count) {
                int64_t r = ((shift % int64_t(count)) + int64_t(count)) % int64_t(count);
                std::rotate(expected.begin(), expected.end() - r, expected.end());
            }
            EXPECT_EQ(letters_of(run), expected) << count << " by " << shift;
        }
    }
    zu::rotate_tokens<token>(nullptr, 3, 1);
    auto big = run_of("abc");
    zu::rotate_tokens(big.data(), big.size(), INT64_MIN);
    EXPECT_EQ(letters_of(big), "cab"); // -2^63 mod 3 = -2, a right rotation by 1
}

TEST(RotateTokens, QuotedTokenKeepsItsText) {
    auto run = run_of("abcd");
    run[1].owned.assign("x y");
    run[1].text = run[1].owned.data;
    run[1].length = 3;
    zu::rotate_tokens(run.data(), run.size(), 1); // d, a, "x y", b
    EXPECT_EQ(std::string(run[2].text, run[2].length), "x y");
    EXPECT_EQ(run[2].text, run[2].owned.data);
}

TEST(ReverseTokens, Runs) {
    auto one = run_of("a");
    zu::reverse_tokens(one.data(), 1);
    EXPECT_EQ(letters_of(one), "a");
    zu::reverse_tokens<token>(nullptr, 0);
    auto three = run_of("abc");
    zu::reverse_tokens(three.data(), 3);
    EXPECT_EQ(letters_of(three), "cba");
    auto four = run_of("abcd");
    zu::reverse_tokens(four.data(), 4);
    EXPECT_EQ(letters_of(four), "dcba");
}
