/*
 * Decides for each name or value whether it can stand bare in a statement or must be quoted.
 */
#include "transfer/statement_text.h"

#include <cstring>

#include "base/text_escape.h"

namespace zu::transfer {

bool bare_token_safe(const char* text, uint64_t length) {
    if (length == 0) return false;
    for (uint64_t i = 0; i < length; ++i) {
        // Without the unsigned cast, bytes from 0x80 up could be negative where char is signed and
        // would fail the 0x20 test as control bytes.
        uint8_t c = static_cast<uint8_t>(text[i]);
        if (c <= 0x20 || c == 0x7F || c == '"' || c == '\\') return false;
    }
    return true;
}

bool is_push_keyword(const char* text, uint64_t length) {
    return is_keyword(text, length, values_keyword) || is_keyword(text, length, at_keyword) ||
           is_keyword(text, length, "*");
}

void append_statement_token(adt::xstring& out, const char* text, uint64_t length) {
    if (bare_token_safe(text, length) && !is_push_keyword(text, length))
        out.append_bytes(text, length);
    else
        out.append(escape_text(text, length));
}

bool is_keyword(const char* text, uint64_t length, const char* keyword) {
    uint64_t n = std::strlen(keyword);
    // Comparing lengths first keeps memcmp from reading past the end of text.
    return length == n && (n == 0 || std::memcmp(text, keyword, n) == 0);
}

} // namespace zu::transfer
