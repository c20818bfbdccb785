// The engine's own byte string.
#pragma once

#include <cstdint>

#include "base/adt_array.h"
#include "base/text_view.h"

namespace zu::adt::string {

// Growable byte string: data (null until the first allocation), length, and capacity counting the
// terminating NUL. Once a buffer exists, data[length] is 0 after every change that sets the length,
// so data can be handed out as a C text; the bytes may hold 0 themselves, the length bounds them.
//
// Growth (resize to n): no allocation while capacity >= n + 1; otherwise capacity becomes n + 1
// when there was no buffer, else 2(n + 1). Bytes between the old length and the new capacity (or
// new length, without growth) are zero. Shrinking never reallocates.
//
// The empty state is all fields zero, which a default-constructed xstring holds. Copies are deep
// and leave a buffer of exactly length + 1 bytes (even for an empty source); moves hand the buffer
// over. Allocation failure throws std::bad_alloc.
struct xstring {
    char* data = nullptr;
    uint64_t length = 0;
    uint64_t capacity = 0;

    xstring() = default;
    xstring(const xstring& other);
    xstring(xstring&& other) noexcept;
    xstring& operator=(const xstring& other); // deep: resized to other's length, bytes copied
    xstring& operator=(xstring&& other) noexcept;
    ~xstring();

    // --- construction, growth, release ---
    void init();      // all fields zero (does not free: use on an xstring that holds nothing)
    void release();   // frees the buffer; the xstring is empty (all zero) afterwards
    char* resize(uint64_t n);                  // growth rule above; returns data
    void assign(const char* text);             // becomes a copy of the C text; null: unchanged
    void assign_bytes(const void* bytes, uint64_t n); // becomes a copy of n bytes
    void append(const xstring& other);
    void append_text(const char* text);        // null: unchanged
    void append_bytes(const void* bytes, uint64_t n);
    void push_back(char c);
    // Appends the low `bytes` bytes (1 to 8) of v, least significant first: the fixed-layout form.
    void append_le(uint64_t v, unsigned bytes);
    void append_le64(uint64_t v) { append_le(v, 8); }

    static xstring copy(const xstring& source);
    static xstring from_bytes(const void* bytes, uint64_t n); // null bytes: the empty unallocated xstring
    static xstring concat(const xstring& a, const xstring& b);
    static xstring text_concat(const char* text, const xstring& b);  // null text counts as empty
    static xstring concat_text(const xstring& a, const char* text);  // null text: copy of a
    static xstring char_concat(char c, const xstring& b);
    static xstring from_u32(uint32_t v); // decimal digits, "0" for zero
    static xstring from_u16(uint16_t v);
    static xstring from_u8(uint8_t v);

    // --- editing ---
    // Replaces bytes from..to (inclusive) by n bytes; false, nothing changed, when from > to or
    // to >= length.
    bool replace_range(uint64_t from, uint64_t to, const char* bytes, uint64_t n);
    // Replaces `step` bytes at each listed position (ascending pointers into data) by the
    // replacement; false when the list is empty.
    bool replace_at(uint64_t step, const adt_array<char*>& positions, const xstring& replacement);
    // Replaces every byte c by the replacement; false when empty or c does not occur.
    bool replace_char(char c, const xstring& replacement);

    // --- comparison and search ---
    // The one order of names: bytes compared as signed 8-bit values, a proper prefix first
    // (deliberate: bytes 0x80..0xFF sort before ASCII). Result i + 1 / -(i + 1) at the first
    // difference i, 0 when equal; callers use only its sign and 0.
    static int64_t compare(const char* a, uint64_t la, const char* b, uint64_t lb);
    static int64_t compare(const xstring& a, const char* b, uint64_t lb) { return compare(a.data, a.length, b, lb); }
    static int64_t compare(const text_view& a, const char* b, uint64_t lb) { return compare(a.text, a.length, b, lb); }
    // A null text compares as the empty text.
    int64_t compare_cstr(const char* text) const;
    static bool greater(const xstring& a, const text_view& b) { return compare(a.data, a.length, b.text, b.length) > 0; }

    // Haystack given as its first byte and the index of its last byte (length - 1; all ones means
    // empty). Position of the first (last) occurrence of the m-byte needle, or -1; -1 also for a
    // null pointer or an empty needle.
    static int64_t find(const char* haystack, uint64_t last_index, const char* needle, uint64_t m);
    static int64_t rfind(const char* haystack, uint64_t last_index, const char* needle, uint64_t m);

    // Appends to `out` the fields of text cut at every occurrence of the separator (views into
    // text). Nothing when the text is empty or holds no separator; a separator at the very end is
    // followed by no field; empty fields elsewhere are kept when skip_empty is 0.
    static void split(const char* text, uint64_t length, const xstring& separator, adt_array<text_view>& out,
                      uint8_t skip_empty);

    // --- helpers ---
    const char* c_str() const { return data ? data : ""; }
    text_view view() const { return text_view{data, length}; }
    bool empty() const { return length == 0; }
};

// Unsigned decimal: leading blanks (space, 0x09..0x0D) skipped, one '+' allowed, digits up to the
// first non-digit; 0 without digits (also for '-'); all ones on overflow.
uint64_t parse_u64(const char* text);

} // namespace zu::adt::string

namespace zu::adt {
using string::xstring;
}
