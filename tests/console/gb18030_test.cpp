// The console input decoder against Python's gb18030 codec (the 2000 mapping), with the console's
// own overrides, and the UTF-8 check of UTF-8 consoles.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "console/gb18030.h"
#include "tests/support/temp_folder.h"

namespace {

using zu::console_text;

// Two uppercase hex digits per byte, so a failed comparison of UTF-8 text prints bytes and not
// unreadable characters. The loop variable must be unsigned: where char is signed, 0xD6 would
// widen to FFFFFFD6 and snprintf would cut it to "FFF" in the four-byte buffer.
std::string hex_of(const std::string& bytes) {
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", c);
        out += buf;
    }
    return out;
}

// Decodes one code given as bytes; -1 or its length, and the code point.
int decode(const std::string& bytes, uint32_t* cp) {
    // The zeros let a decoder that looks at up to four bytes stay inside the buffer when the code
    // is shorter. A lone lead byte "\x81" is thus seen as 81 00, which is how the "lead then end
    // of line" case is formed.
    std::string padded = bytes + std::string(4, '\0');
    return zu::gb18030_decode_char(reinterpret_cast<const uint8_t*>(padded.data()), cp);
}

// The outcome of one converted line, copied out of console_text so that no test has to free
// anything. The tests compare converted for refused lines alone.
struct convert_result {
    bool ok;
    std::string utf8;
    uint64_t converted;
};

// The size goes in beside the pointer, so a NUL inside the line reaches the converter as a byte
// and does not shorten the line. Passing false for gb18030 selects the UTF-8 check.
convert_result convert(const std::string& line, bool gb18030 = true) {
    console_text out;
    bool ok = zu::console_input_to_utf8(line.c_str(), line.size(), gb18030, &out);
    // The text is copied by its length before the buffer is freed below, and out.data is read only
    // after success.
    convert_result r{ok, ok ? std::string(out.data, out.length) : std::string(), out.converted};
    if (ok) {
        std::free(out.data);
    } else {
        // A refused line must hand back no buffer, since nothing here would free it.
        EXPECT_EQ(out.data, nullptr);
    }
    return r;
}

// Every two-byte code and the two four-byte runs as Python decodes them: "hexbytes codepoint"
// per line, code point 0 when Python refuses the code.
std::map<std::string, uint32_t> python_mapping() {
    // code(n) turns an ordinal into a four-byte code by splitting off digits of base 10, 126 and
    // 10 from the right. For 12439 that gives 9, 109, 9 and a rest of 0, so the bytes are 81 39 EE
    // 39, the first Extension A code. The ranges hold 6530 and 42711 ordinals.
    const char* script =
        "import sys\n"
        "def d(b):\n"
        "    try:\n"
        "        t = b.decode('gb18030')\n"
        "    except UnicodeDecodeError:\n"
        "        return 0\n"
        "    return ord(t) if len(t) == 1 else 0\n"
        "def code(n):\n"
        "    b4 = n % 10; n //= 10; b3 = n % 126; n //= 126; b2 = n % 10; n //= 10\n"
        "    return bytes([0x81 + n, 0x30 + b2, 0x81 + b3, 0x30 + b4])\n"
        "out = []\n"
        "for b1 in range(0x81, 0xFF):\n"
        "    for b2 in range(0x40, 0xFF):\n"
        "        if b2 != 0x7F:\n"
        "            out.append('%02X%02X %d' % (b1, b2, d(bytes([b1, b2]))))\n"
        "for n in list(range(12439, 18969)) + list(range(254536, 254536 + 42711)):\n"
        "    c = code(n)\n"
        "    out.append('%s %d' % (c.hex().upper(), d(c)))\n"
        "sys.stdout.write('\\n'.join(out) + '\\n')\n";
    zu::test::scratch_folder dir;
    std::string path = (dir.path() / "gb18030_oracle.py").string();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return {};
    std::fputs(script, f);
    std::fclose(f);
    std::map<std::string, uint32_t> mapping;
    // popen starts a shell, so it succeeds even where python3 is absent. The output is then empty,
    // the map stays empty and the caller skips its test; the shell's complaint is dropped with
    // stderr.
    FILE* p = popen(("python3 " + path + " 2>/dev/null").c_str(), "r");
    if (!p) return mapping;
    // Room for the 15 characters that %15s admits and the terminator; the longest code is eight
    // digits.
    char hex[16];
    unsigned long cp;
    while (std::fscanf(p, "%15s %lu", hex, &cp) == 2) mapping[hex] = uint32_t(cp);
    pclose(p);
    return mapping;
}

std::string bytes_of_hex(const std::string& hex) {
    std::string out;
    // Takes the digits in pairs, "D6D0" becoming D6 and D0. The bound i + 1 leaves out an odd last
    // digit, so stoi gets two digits each time.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The console's departures from the 2000 mapping.
uint32_t with_overrides(uint32_t code, uint32_t python_cp) {
    // code is the two bytes as one number, the lead byte high. A result of 0 means that the
    // decoder has to refuse the code.
    if (code == 0xA1A4) return 0x30FB;
    if (code == 0xA2E3) return 0xE76C;
    if (code == 0xA8BF) return 0xE7C8;
    if (code == 0xA989) return 0xE7E7;
    // Twelve codes in a row, A98A to A995, land on U+E7E8 to U+E7F3.
    if (code >= 0xA98A && code <= 0xA995) return 0xE7E8 + (code - 0xA98A);
    if (code >= 0xFE50 && code <= 0xFE7E) return 0xE815 + (code - 0xFE50);
    // 0x7F is no second byte, so the run breaks there. The 47 codes FE50 to FE7E come before it,
    // and FE80 continues at U+E815 + 47 = U+E844, right after U+E843.
    if (code >= 0xFE80 && code <= 0xFEA0) return 0xE815 + 47 + (code - 0xFE80);
    if (code == 0xA9C9) return 0;
    return python_cp;
}

TEST(Gb18030Decoder, MatchesPythonCodecWithOverrides) {
    std::map<std::string, uint32_t> mapping = python_mapping();
    if (mapping.empty()) GTEST_SKIP() << "python3 with the gb18030 codec is not available";
    // 126 lead bytes times 190 second bytes (0x40 to 0xFE without 0x7F), plus the two four-byte
    // runs: 73181 codes. Output that was cut short fails here and cannot pass as a smaller
    // comparison.
    ASSERT_EQ(mapping.size(), 126u * 190 + 6530 + 42711);
    uint64_t mismatches = 0;
    for (const auto& [hex, python_cp] : mapping) {
        std::string bytes = bytes_of_hex(hex);
        uint32_t want = python_cp;
        // The overrides are keyed by two-byte codes; four-byte codes must match Python as they
        // are.
        if (bytes.size() == 2) want = with_overrides(uint32_t(std::stoul(hex, nullptr, 16)), python_cp);
        // A start value that is not expected for a refused code: the decoder has to store 0
        // itself, or the comparison with want fails.
        uint32_t cp = 12345;
        int length = decode(bytes, &cp);
        int want_length = want == 0 ? -1 : int(bytes.size());
        if (length != want_length || cp != want) {
            // The first ten mismatches are printed in full and the rest just counted, so that a
            // shifted table does not flood the log with thousands of lines.
            if (++mismatches <= 10)
                ADD_FAILURE() << hex << ": decoded " << length << " U+" << std::hex << cp << ", want " << std::dec
                              << want_length << " U+" << std::hex << want;
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(Gb18030Decoder, FourByteCodesOutsideTheTwoRunsHaveNoMapping) {
    // The bounds of both runs come from the decoder's own ordinal function. The two size
    // assertions then tie them to the run lengths: 82 35 87 38 is ordinal 18968, and 18968 - 12439
    // + 1 = 6530.
    const uint32_t ext_a_first = zu::gb18030_ordinal(0x81, 0x39, 0xEE, 0x39);
    const uint32_t ext_a_last = zu::gb18030_ordinal(0x82, 0x35, 0x87, 0x38);
    const uint32_t ext_b_first = zu::gb18030_ordinal(0x95, 0x32, 0x82, 0x36);
    const uint32_t ext_b_last = zu::gb18030_ordinal(0x98, 0x35, 0xF3, 0x36);
    ASSERT_EQ(ext_a_last - ext_a_first + 1, 6530u);
    ASSERT_EQ(ext_b_last - ext_b_first + 1, 42711u);
    uint64_t mapped_a = 0, mapped_b = 0, stray = 0;
    uint8_t code[5] = {0, 0, 0, 0, 0};
    // Walks all 126 * 10 * 126 * 10 = 1587600 well-formed four-byte codes. Results go into
    // counters, compared once after the loops.
    for (unsigned b1 = 0x81; b1 <= 0xFE; b1++)
        for (unsigned b2 = 0x30; b2 <= 0x39; b2++)
            for (unsigned b3 = 0x81; b3 <= 0xFE; b3++)
                for (unsigned b4 = 0x30; b4 <= 0x39; b4++) {
                    code[0] = uint8_t(b1), code[1] = uint8_t(b2), code[2] = uint8_t(b3), code[3] = uint8_t(b4);
                    uint32_t cp;
                    int length = zu::gb18030_decode_char(code, &cp);
                    uint32_t n = zu::gb18030_ordinal(code[0], code[1], code[2], code[3]);
                    if (n >= ext_a_first && n <= ext_a_last) {
                        // A range is all that can be tested here: U+3400 to U+4DB5 has 6582 points
                        // for 6530 codes, so the mapping has gaps and is no plain offset. The
                        // exact points are compared in the Python test.
                        mapped_a += length == 4 && cp >= 0x3400 && cp <= 0x4DB5;
                    } else if (n >= ext_b_first && n <= ext_b_last) {
                        // This run is a plain offset, so each point is exact: the last code has
                        // offset 42710 and gives U+2A6D6.
                        mapped_b += length == 4 && cp == 0x20000 + (n - ext_b_first);
                    } else {
                        // Outside both runs a code must be refused and its code point set to 0;
                        // either one missing counts as stray.
                        stray += length != -1 || cp != 0;
                    }
                }
    EXPECT_EQ(mapped_a, 6530u);
    EXPECT_EQ(mapped_b, 42711u);
    EXPECT_EQ(stray, 0u);
}

TEST(Gb18030Decoder, SingleBytesAndMalformedCodes) {
    struct {
        const char* name;
        // A literal ends at its first NUL when it becomes a string, which is why the NUL case is
        // built with a count.
        std::string bytes;
        int length;
        uint32_t cp;
    } cases[] = {
        {"ASCII letter", "A", 1, 'A'},
        {"DEL passes", "\x7F", 1, 0x7F},
        {"NUL is no character", std::string(1, '\0'), -1, 0},
        {"0x80 alone", "\x80", -1, 0},
        {"0xFF alone", "\xFF", -1, 0},
        {"lead then 0x7F", "\x81\x7F", -1, 0},
        {"lead then a byte below 0x30", "\x81\x20", -1, 0},
        {"lead then 0xFF", "\x81\xFF", -1, 0},
        {"lead then end of line", "\x81", -1, 0},
        {"four-byte code with bad third byte", "\x81\x30\x7F\x30", -1, 0},
        {"four-byte code with bad fourth byte", "\x81\x39\xEE\x41", -1, 0},
        {"U+00F6 has no four-byte code here", "\x81\x30\x8B\x32", -1, 0},
        {"A9C9 has no character", "\xA9\xC9", -1, 0},
        {"D6D0", "\xD6\xD0", 2, 0x4E2D},
        {"A1A4 is the katakana middle dot", "\xA1\xA4", 2, 0x30FB},
        {"A2E3", "\xA2\xE3", 2, 0xE76C},
        {"user-defined area AAA1", "\xAA\xA1", 2, 0xE000},
        {"first Extension A code", "\x81\x39\xEE\x39", 4, 0x3400},
        {"last Extension A code", "\x82\x35\x87\x38", 4, 0x4DB5},
        {"first Extension B code", "\x95\x32\x82\x36", 4, 0x20000},
        {"last Extension B code", "\x98\x35\xF3\x36", 4, 0x2A6D6},
        {"code after Extension B", "\x98\x35\xF3\x37", -1, 0},
        {"lead 0xE4 four-byte code", "\xE4\x30\x81\x30", -1, 0},
    };
    for (const auto& c : cases) {
        uint32_t cp = 77;
        EXPECT_EQ(decode(c.bytes, &cp), c.length) << c.name;
        EXPECT_EQ(cp, c.cp) << c.name;
    }
}

TEST(ConsoleLine, Gb18030LinesBecomeUtf8) {
    struct {
        const char* name;
        std::string line;
        bool ok;
        std::string utf8;
        // Counts input bytes taken before the failure, not UTF-8 bytes written: "ab" and D6D0 make
        // 4, though their UTF-8 form has 5.
        uint64_t converted;
    } cases[] = {
        {"ASCII unchanged", "show all \x7F", true, "show all \x7F", 0},
        {"middle dot", "\xA1\xA4", true, "\xE3\x83\xBB", 0},
        {"CJK in a command", "push t at now a \xD6\xD0", true, "push t at now a \xE4\xB8\xAD", 0},
        {"Extension B", "\x95\x32\x82\x36", true, "\xF0\xA0\x80\x80", 0},
        {"Extension A", "\x81\x39\xEE\x39", true, "\xE3\x90\x80", 0},
        {"failure at the first character", "\xA9\xC9 show", false, "", 0},
        {"failure after converted bytes", "ab\xD6\xD0\xA9\xC9", false, "", 4},
        {"cut four-byte code", "x\x81\x30", false, "", 1},
        {"a NUL byte fails the line, not ends it", std::string("ab\xD6\xD0\0cd", 7), false, "", 4},
    };
    for (const auto& c : cases) {
        convert_result r = convert(c.line);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        EXPECT_EQ(hex_of(r.utf8), hex_of(c.utf8)) << c.name;
        if (!c.ok) {
            EXPECT_EQ(r.converted, c.converted) << c.name;
        }
    }
}

TEST(ConsoleLine, Utf8LinesAreCheckedAndCopied) {
    struct {
        const char* name;
        std::string line;
        bool ok;
        // The offset where the bad sequence starts, not where it breaks off: "abc" followed by a
        // cut three-byte character gives 3, not 5.
        uint64_t converted;
    } cases[] = {
        {"ASCII", "show x", true, 0},
        {"two, three and four bytes", "\xC3\xA9\xE4\xB8\xAD\xF0\xA0\x80\x80", true, 0},
        {"largest code point", "\xF4\x8F\xBF\xBF", true, 0},
        {"stray continuation byte", "ab\x80", false, 2},
        {"overlong two bytes", "\xC0\x80", false, 0},
        {"overlong three bytes", "a\xE0\x80\x80", false, 1},
        {"surrogate", "\xED\xA0\x80", false, 0},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, 0},
        {"cut at the end", "abc\xE4\xB8", false, 3},
        {"GB18030 bytes", "\xD6\xD0", false, 0},
        {"a NUL byte fails the line, not ends it", std::string("ab\0cd", 5), false, 2},
    };
    for (const auto& c : cases) {
        convert_result r = convert(c.line, false);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        if (c.ok) {
            // An accepted UTF-8 line must come back byte for byte.
            EXPECT_EQ(r.utf8, c.line) << c.name;
        } else {
            EXPECT_EQ(r.converted, c.converted) << c.name;
        }
    }
}

} // namespace
