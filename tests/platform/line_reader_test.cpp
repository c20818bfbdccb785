// The one reader of statement lines, on streams of chosen bytes: where a line ends, when it is too
// long, and how far a bounded read goes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/line_reader.h"

namespace {

using zu::platform::line_status;

// Reads `bytes` line by line (limit 4, at most `budget` bytes) into "<line>|" for each line, "!"
// for a line too long; then the bytes of the stream left unread.
std::string lines_of(const std::string& bytes, uint64_t budget = UINT64_MAX) {
    std::vector<char> copy(bytes.begin(), bytes.end());
    std::FILE* in = fmemopen(copy.data(), copy.size(), "r");
    if (!in) return "no stream";
    constexpr uint64_t limit = 4;
    char buffer[limit + 2];
    std::string out;
    uint64_t length = 0;
    for (;;) {
        line_status s = zu::platform::read_line(in, budget, buffer, limit, &length);
        if (s == line_status::end_of_input || s == line_status::failed) break;
        out += s == line_status::too_long ? "!" : std::string(buffer, length) + "|";
    }
    std::string rest;
    for (int c; (c = std::fgetc(in)) != EOF;) rest += static_cast<char>(c);
    std::fclose(in);
    return rest.empty() ? out : out + " rest " + rest;
}

TEST(LineReader, OneRuleForEndsAndLength) {
    struct {
        const char* name;
        std::string bytes;
        uint64_t budget;
        std::string lines;
    } cases[] = {
        {"LF and CR LF end lines alike", "ab\ncd\r\nef", UINT64_MAX, "ab|cd|ef|"},
        {"an empty line is a line", "\n\r\nx", UINT64_MAX, "||x|"},
        {"a lone CR stays, also last", "a\rb\nc\r", UINT64_MAX, "a\rb|c\r|"},
        {"a NUL byte stays", std::string("a\0b\n", 4), UINT64_MAX, std::string("a\0b|", 4)},
        {"a line of the limit", "abcd\nx", UINT64_MAX, "abcd|x|"},
        {"a line of the limit with CR LF", "abcd\r\nx", UINT64_MAX, "abcd|x|"},
        {"one byte more is refused, the next line read", "abcde\nx", UINT64_MAX, "!x|"},
        {"a CR past the limit without its LF", "abcd\rz\nx", UINT64_MAX, "!x|"},
        {"a CR past the limit at the end", "abcd\r", UINT64_MAX, "!"},
        {"a long line at the end", "abcdefgh", UINT64_MAX, "!"},
        {"the budget ends a line and the reading", "ab\ncdef", 5, "ab|cd| rest ef"},
        {"a budget past the limit", "abcdefg\nx", 6, "! rest g\nx"},
        {"no bytes, no line", "", UINT64_MAX, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(lines_of(c.bytes, c.budget), c.lines) << c.name;
}

} // namespace
