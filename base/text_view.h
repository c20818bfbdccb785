// Non-owning view of bytes held elsewhere.
#pragma once

#include <cstdint>
#include <cstring>

namespace zu::adt {

// A pointer and a length; the bytes are not NUL-terminated and belong to someone else (a table's
// own name, the text a split cut up, ...), who keeps them alive as long as the view is used.
// The empty view is both fields zero; a default-constructed view is empty.
struct text_view {
    const char* text = nullptr;
    uint64_t length = 0;

    void init() { text = nullptr; length = 0; }

    // View of a NUL-terminated text (the empty view for null).
    static text_view from_cstr(const char* s) { return s ? text_view{s, std::strlen(s)} : text_view{}; }
};

} // namespace zu::adt
