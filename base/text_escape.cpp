/*
 * Turns byte strings into quoted tokens and the inside of such tokens back into bytes. One
 * constant table maps the single-letter escapes to their bytes; escape_length measures and checks
 * an escape against it, and unescape_text relies on that check before it decodes anything. The
 * escaping side does not read the table: it writes only \\, \", \n and \xHH, which escape_length
 * accepts on the way back.
 */
#include "base/text_escape.h"

namespace zu {

namespace {

using adt::xstring;

constexpr uint8_t no_mapping_marker = '!';
constexpr int8_t lowest_letter = ' ';
constexpr int8_t highest_letter = 'w';
constexpr int letter_count = highest_letter - lowest_letter + 1; // 88

struct letter_map {
    uint8_t map[letter_count];
    constexpr letter_map() : map() {
        for (int i = 0; i < letter_count; i++) map[i] = no_mapping_marker;
        const char pairs[][2] = {{'"', '"'}, {'\'', '\''}, {'\\', '\\'}, {'a', 0x07}, {'b', 0x08},
                                 {'f', 0x0C}, {'n', 0x0A},  {'r', 0x0D},   {'t', 0x09}, {'v', 0x0B}};
        // 'n' (110) lands at index 110 - 32 = 78 and holds 0x0A. None of the mapped bytes equals
        // the marker, so the marker stays unambiguous.
        for (const auto& p : pairs) map[p[0] - lowest_letter] = uint8_t(p[1]);
    }
};
constexpr letter_map letters;

// Hex digits of an escape; a byte that is not a hex digit counts as 0.
uint32_t hex_digits(const char* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) {
        int h = hex_digit_value(p[i]);
        v = v * 16 + uint32_t(h < 0 ? 0 : h);
    }
    return v;
}

bool all_hex(const char* p, int n) {
    for (int i = 0; i < n; i++)
        if (hex_digit_value(p[i]) < 0) return false;
    return true;
}

// The escape's bytes when its letter takes n hex digits and they are all there; else 0.
uint64_t hex_escape_length(const char* text, uint64_t at, uint64_t length, int n) {
    // The length test runs first and keeps all_hex within the text: for n = 4 six bytes must
    // remain, the backslash, the letter and the digits. The subtraction cannot wrap because at <
    // length.
    return length - at >= uint64_t(n) + 2 && all_hex(text + at + 2, n) ? uint64_t(n) + 2 : 0;
}

void append_utf8(xstring& out, uint32_t cp) {
    char b[4];
    int n;
    if (cp < 0x80) {
        b[0] = char(cp);
        n = 1;
    } else if (cp < 0x800) {
        // Lead byte with the top bits, then six bits per following byte: 0xE9 becomes C3 A9.
        b[0] = char(0xC0 | (cp >> 6));
        b[1] = char(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        b[0] = char(0xE0 | (cp >> 12));
        b[1] = char(0x80 | ((cp >> 6) & 0x3F));
        b[2] = char(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        b[0] = char(0xF0 | (cp >> 18));
        b[1] = char(0x80 | ((cp >> 12) & 0x3F));
        b[2] = char(0x80 | ((cp >> 6) & 0x3F));
        b[3] = char(0x80 | (cp & 0x3F));
        n = 4;
    }
    out.append_bytes(b, uint64_t(n));
}

} // namespace

const escape_map escape_table = {no_mapping_marker, lowest_letter, highest_letter, letters.map};

uint32_t parse_hex8(const char* p) { return hex_digits(p, 8); }

uint64_t escape_length(const char* text, uint64_t at, uint64_t length) {
    if (length - at < 2) return 0;
    switch (text[at + 1]) {
    case 'x': return hex_escape_length(text, at, length, 2);
    case 'u': return hex_escape_length(text, at, length, 4);
    // The digits are known to be present and valid before parse_hex8 reads them.
    case 'U': return hex_escape_length(text, at, length, 8) && parse_hex8(text + at + 2) <= 0x10FFFF ? 10 : 0;
    default: {
        // Bytes from 0x80 up turn negative here, fall below lowest and are refused before the map
        // is indexed.
        int8_t letter = static_cast<int8_t>(text[at + 1]);
        bool mapped = letter >= escape_table.lowest && letter <= escape_table.highest &&
                      escape_table.map[letter - escape_table.lowest] != escape_table.no_mapping;
        return mapped ? 2 : 0;
    }
    }
}

xstring escape_text(const char* value, uint64_t length) { return escape_text(value, length, -1); }

xstring escape_text(const char* value, uint64_t length, int also_hex) {
    static const char hex[] = "0123456789ABCDEF";
    xstring s;
    s.push_back('"');
    if (value) {
        for (uint64_t i = 0; i < length; i++) {
            unsigned char c = static_cast<unsigned char>(value[i]);
            if (c == '\\' || c == '"') {
                char b[2] = {'\\', char(c)};
                s.append_bytes(b, 2);
            } else if (c == '\n') {
                s.append_bytes("\\n", 2);
            } else if (c < 0x20 || c == also_hex) {
                // c is unsigned, so both digit indexes stay within 0..15. An also_hex of -1 equals
                // no byte and selects nothing extra.
                char b[4] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
                s.append_bytes(b, 4);
            } else {
                s.push_back(char(c));
            }
        }
    }
    s.push_back('"');
    return s;
}

bool unescape_text(const char* text, int64_t length, xstring& out) {
    // No input counts as success and leaves out untouched.
    if (!text || length <= 0) return true;
    uint64_t n = uint64_t(length);
    uint64_t i = 0;
    while (i < n) {
        char c = text[i];
        if (c != '\\') {
            // Copy the run up to the next backslash in one go.
            uint64_t j = i + 1;
            while (j < n && text[j] != '\\') j++;
            out.append_bytes(text + i, j - i);
            i = j;
            continue;
        }
        uint64_t k = escape_length(text, i, n);
        if (k == 0) return false;
        char e = text[i + 1];
        if (e == 'u' || e == 'U') {
            // k includes the backslash and the letter, so k - 2 is the digit count, 4 or 8.
            append_utf8(out, hex_digits(text + i + 2, int(k) - 2));
        } else if (e == 'x') {
            out.push_back(char(hex_digits(text + i + 2, 2)));
        } else {
            // escape_length has already confirmed that e is in range and mapped, so the index
            // needs no check here.
            out.push_back(char(escape_table.map[e - escape_table.lowest]));
        }
        i += k;
    }
    return true;
}

} // namespace zu
