#include "base/file_name_check.h"

#include <cstring>

namespace zu {

namespace {

using adt::text_view;

// Superscript digits are stored in UTF-8 (C2 B9, C2 B2, C2 B3).
const char* const reserved_names[] = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM0", "COM1", "COM2", "COM3", "COM4", "COM5",
    "COM6", "COM7", "COM8", "COM9", "COM\xC2\xB9", "COM\xC2\xB2", "COM\xC2\xB3",
    "LPT0", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
    "LPT\xC2\xB9", "LPT\xC2\xB2", "LPT\xC2\xB3",
};

adt::adt_set<text_view> build_reserved() {
    adt::adt_set<text_view> set;
    for (const char* name : reserved_names)
        if (set.insert(text_view::from_cstr(name))) set.count++;
    return set;
}

} // namespace

const adt::adt_set<text_view>& reserved_name_set() {
    // Built on first use; the static's initialisation is thread-safe and its destructor frees
    // the nodes at exit.
    static const adt::adt_set<text_view> set = build_reserved();
    return set;
}

bool valid_file_name(text_view name) {
    const adt::adt_set<text_view>& reserved = reserved_name_set();
    const char* s = name.text;
    uint64_t n = name.length;
    if (n == 0 || n > 255 || !s) return false;
    if (n == 1 && s[0] == '.') return false;
    if (s[0] == ' ' || s[n - 1] == ' ') return false;
    for (uint64_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c > 0x7E) return false;
        if (std::strchr("*|:<>?/\"\\", c)) return false;
        if (c == '.' && i + 1 < n && s[i + 1] == '.') return false;
    }
    return reserved.find(name) == nullptr;
}

} // namespace zu
