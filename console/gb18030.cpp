/*
 * Turns a raw console line into a malloc'd block of UTF-8, or reports how far it got before a
 * character it cannot take. The GB18030 path decodes one character at a time and appends its code
 * point as UTF-8; the UTF-8 path validates the line and then copies it. Both fill the caller's
 * console_text through the same helpers, and both loops rely on the zero byte after the line to
 * stop a character cut off at its end.
 */
#include "console/gb18030.h"

#include <cstdlib>
#include <cstring>

namespace zu {

namespace {

constexpr uint32_t ext_b_first_ordinal = 254536; // 95 32 82 36
constexpr uint32_t ext_b_count = 42711;          // to 98 35 F3 36: U+20000 .. U+2A6D6

uint32_t four_byte_code_point(uint32_t ordinal) {
    // Unsigned subtraction wraps for an ordinal below the block, so this one comparison tests both
    // ends. For 95 32 82 36 the ordinal is ((20 * 10 + 2) * 126 + 1) * 10 + 6 = 254536, which
    // gives U+20000.
    if (ordinal - ext_b_first_ordinal < ext_b_count) return 0x20000 + (ordinal - ext_b_first_ordinal);
    // Extension A: the runs are in ordinal order; find the last one starting at or before ordinal.
    uint32_t lo = 0, hi = gb18030_ext_a_run_count;
    // Runs before lo start at or before ordinal and runs from hi on start after it, so the wanted
    // run ends up at lo - 1.
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (gb18030_ext_a_runs[mid].ordinal <= ordinal) lo = mid + 1;
        else hi = mid;
    }
    if (lo == 0) return 0;
    const gb18030_run& run = gb18030_ext_a_runs[lo - 1];
    // An ordinal in the gap after a run gives 0, which the decoder takes as unmapped.
    return ordinal - run.ordinal < run.count ? run.code_point + (ordinal - run.ordinal) : 0;
}

bool in(uint8_t b, uint8_t lo, uint8_t hi) { return b >= lo && b <= hi; }

// Appends the UTF-8 bytes of cp (at most U+10FFFF) at out; returns the byte count.
uint64_t put_utf8(uint32_t cp, char* out) {
    if (cp <= 0x7F) {
        out[0] = char(cp);
        return 1;
    }
    if (cp <= 0x7FF) {
        out[0] = char(0xC0 | (cp >> 6));
        out[1] = char(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp <= 0xFFFF) {
        out[0] = char(0xE0 | (cp >> 12));
        out[1] = char(0x80 | ((cp >> 6) & 0x3F));
        out[2] = char(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (cp >> 18));
    out[1] = char(0x80 | ((cp >> 12) & 0x3F));
    out[2] = char(0x80 | ((cp >> 6) & 0x3F));
    out[3] = char(0x80 | (cp & 0x3F));
    return 4;
}

// A buffer for the converted line: the largest a line of n bytes can need, never 0 bytes.
char* output_block(uint64_t n) {
    return static_cast<char*>(std::malloc(n == 0 ? 1 : 4 * n));
}

bool finish(char* buffer, uint64_t written, console_text* out) {
    // A failed realloc leaves the old block valid, so the larger buffer is handed over and the
    // conversion still succeeds.
    char* shrunk = static_cast<char*>(std::realloc(buffer, written == 0 ? 1 : written));
    out->data = shrunk ? shrunk : buffer;
    out->length = written;
    return true;
}

bool fail(char* buffer, uint64_t position, console_text* out) {
    std::free(buffer);
    out->data = nullptr;
    out->length = 0;
    out->converted = position;
    out->out_of_memory = false;
    return false;
}

bool fail_for_memory(console_text* out) {
    // fail clears out_of_memory, so the flag must be set after it.
    fail(nullptr, 0, out);
    out->out_of_memory = true;
    return false;
}

} // namespace

int8_t gb18030_decode_char(const uint8_t* p, uint32_t* code_point) {
    *code_point = 0;
    uint8_t b1 = p[0];
    int8_t length;
    if (b1 == 0x80 || b1 == 0xFF) return -1;
    if (b1 < 0x80) {
        *code_point = b1;
        length = 1;
    } else {
        uint8_t b2 = p[1];
        // The second byte decides between a two-byte and a four-byte code. The table index runs
        // from 0 for 81 40 to 125 * 191 + 190 = 24065 for FE FE.
        if (in(b2, 0x40, 0xFE)) {
            if (b2 == 0x7F) return -1;
            *code_point = gb18030_two_byte[(b1 - 0x81) * 191 + (b2 - 0x40)];
            length = 2;
        } else if (in(b2, 0x30, 0x39)) {
            uint8_t b3 = p[2];
            if (!in(b3, 0x81, 0xFE)) return -1;
            uint8_t b4 = p[3];
            if (!in(b4, 0x30, 0x39)) return -1;
            *code_point = four_byte_code_point(gb18030_ordinal(b1, b2, b3, b4));
            length = 4;
        } else {
            return -1;
        }
    }
    // Zero doubles as the mark for no mapping, so a NUL byte is refused here too.
    return *code_point == 0 ? -1 : length;
}

int8_t utf8_char_length(const uint8_t* p) {
    uint8_t b = p[0];
    if (b == 0) return -1;
    if (b < 0x80) return 1;
    // Only the second byte has a range that depends on the lead; later ones take 80 to BF.
    uint8_t lo = 0x80, hi = 0xBF;
    int8_t length;
    if (in(b, 0xC2, 0xDF)) {
        length = 2;
    } else if (in(b, 0xE0, 0xEF)) {
        length = 3;
        if (b == 0xE0) lo = 0xA0;      // no overlong forms
        else if (b == 0xED) hi = 0x9F; // no surrogates
    } else if (in(b, 0xF0, 0xF4)) {
        length = 4;
        if (b == 0xF0) lo = 0x90;      // no overlong forms
        else if (b == 0xF4) hi = 0x8F; // nothing above U+10FFFF
    } else {
        return -1;
    }
    if (!in(p[1], lo, hi)) return -1;
    for (int8_t i = 2; i < length; i++)
        if (!in(p[i], 0x80, 0xBF)) return -1;
    return length;
}

bool console_line_to_utf8(const char* line, uint64_t n, console_text* out) {
    const uint8_t* in_bytes = reinterpret_cast<const uint8_t*>(line);
    char* buffer = output_block(n);
    if (!buffer) return fail_for_memory(out);
    uint64_t position = 0, written = 0;
    while (position < n) {
        uint32_t cp;
        int8_t length = gb18030_decode_char(in_bytes + position, &cp);
        if (length < 0 || cp > 0x10FFFF) return fail(buffer, position, out);
        // The output cannot outgrow the buffer: 1, 2 or 4 input bytes give at most 1, 3 or 4
        // output bytes.
        written += put_utf8(cp, buffer + written);
        position += uint64_t(length);
    }
    return finish(buffer, written, out);
}

bool console_line_check_utf8(const char* line, uint64_t n, console_text* out) {
    const uint8_t* in_bytes = reinterpret_cast<const uint8_t*>(line);
    uint64_t position = 0;
    while (position < n) {
        int8_t length = utf8_char_length(in_bytes + position);
        if (length < 0) return fail(nullptr, position, out);
        position += uint64_t(length);
    }
    // Allocating only after the check means a malformed line has no buffer to free.
    char* buffer = static_cast<char*>(std::malloc(n == 0 ? 1 : n));
    if (!buffer) return fail_for_memory(out);
    std::memcpy(buffer, line, n);
    out->data = buffer;
    out->length = n;
    return true;
}

bool console_input_to_utf8(const char* line, uint64_t length, bool gb18030_console, console_text* out) {
    return gb18030_console ? console_line_to_utf8(line, length, out) : console_line_check_utf8(line, length, out);
}

} // namespace zu
