// Console input to UTF-8: the GB18030 decoder of the shells and the check of UTF-8 input.
//
// The shells read raw console lines; the engine wants UTF-8 command texts. A console whose
// character set is GB18030 has each line decoded character by character through the static code
// point tables below; a UTF-8 console has its lines checked and copied.
//
// The tables hold the GB 18030-2000 two-byte mapping with a few deliberate overrides (A1A4 is the
// katakana middle dot U+30FB, several codes of the 2000 mapping go to the private-use points that
// older consoles used, A9C9 has no character) and only two four-byte runs: CJK Extension A and
// CJK Extension B. Every other four-byte code is refused. console/tools/gen_gb18030.py writes them.
#pragma once

#include <cstdint>

namespace zu {

// Two-byte codes: leads 0x81..0xFE by trails 0x40..0xFE (the 0x7F slot exists and is never read).
inline constexpr uint32_t gb18030_two_byte_entries = 126 * 191;
extern const uint16_t gb18030_two_byte[gb18030_two_byte_entries];

// `count` consecutive four-byte ordinals from `ordinal` map to consecutive code points from
// `code_point`.
struct gb18030_run {
    uint32_t ordinal;
    uint32_t code_point;
    uint32_t count;
};
extern const gb18030_run gb18030_ext_a_runs[];
extern const uint32_t gb18030_ext_a_run_count;

// Ordinal of a four-byte code b1 b2 b3 b4 (b1, b3 in 0x81..0xFE; b2, b4 in 0x30..0x39).
inline uint32_t gb18030_ordinal(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4) {
    return (((uint32_t(b1) - 0x81) * 10 + (b2 - 0x30)) * 126 + (b3 - 0x81)) * 10 + (b4 - 0x30);
}

// Decodes the character at p: its length 1, 2 or 4, or -1 when the bytes are no mapped character
// (the NUL byte included). *code_point is 0 on failure. Bytes after a failing one are not read,
// so a NUL-terminated text is never read past its terminator.
int8_t gb18030_decode_char(const uint8_t* p, uint32_t* code_point);

// Length of the well-formed UTF-8 character at p (1 to 4; no overlong forms, surrogates or points
// above U+10FFFF), or -1. Like the decoder it stops at the first byte that fails, NUL included.
int8_t utf8_char_length(const uint8_t* p);

// Result of converting one console line. On success `data` is a malloc'd block of `length` UTF-8
// bytes (not NUL-terminated) that the caller releases with free(). On failure `data` is null and
// `converted` counts the input bytes that were converted before the failing character, unless
// `out_of_memory` says the output could not be allocated.
struct console_text {
    char* data = nullptr;
    uint64_t length = 0;
    uint64_t converted = 0;
    bool out_of_memory = false;
};

// The conversions take a line of `length` bytes with a zero byte after them (line[length] == 0),
// as the console reader leaves it. A zero byte among the line's own bytes is no character in
// either character set: the line fails there like at any other byte that is no text, so a line
// is taken whole or not at all, never cut at such a byte.

// Converts a GB18030 line to UTF-8; false at the first unmapped character.
bool console_line_to_utf8(const char* line, uint64_t length, console_text* out);

// Checks and copies a UTF-8 line; false at the first malformed sequence.
bool console_line_check_utf8(const char* line, uint64_t length, console_text* out);

// The conversion for a console of the given character set (GB18030, else UTF-8).
bool console_input_to_utf8(const char* line, uint64_t length, bool gb18030_console, console_text* out);

} // namespace zu
