/*
 * Keeps a malloc'ed byte buffer with a trailing NUL and builds editing, comparison and search on
 * top of it. Growth goes through resize: copies, assignments, appends and concatenations first set
 * the length there and then fill in their bytes. replace_at instead builds a new buffer and swaps
 * it in, while moves and release hand over or free the pointer directly. The static compare, find
 * and rfind work on raw pointers and lengths and touch no xstring state.
 */
#include "base/xstring.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/little_endian.h"

namespace zu::adt::string {

namespace {

// malloc matches the std::free calls that release these buffers; a null result becomes an
// exception, so callers can write to the memory at once.
char* allocate_bytes(uint64_t n) {
    void* p = std::malloc(n);
    if (!p) throw std::bad_alloc();
    return static_cast<char*>(p);
}

uint64_t text_length(const char* text) { return text ? std::strlen(text) : 0; }

// A fresh xstring holding exactly the n bytes (a buffer of n + 1 bytes).
xstring exact(const char* bytes, uint64_t n) {
    xstring s;
    s.resize(n);
    if (n) std::memcpy(s.data, bytes, n);
    return s;
}

xstring decimal(uint32_t v) {
    // Ten digits are enough for the largest value, 4294967295.
    char digits[10];
    int count = 0;
    // The body runs before the test, so 0 still yields one digit. For 42 it stores '2' at index 9
    // and '4' at index 8, and the text starts at 10 - 2 = 8.
    do { // digits come out last first
        digits[9 - count++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    return exact(digits + 10 - count, uint64_t(count));
}

} // namespace

xstring::xstring(const xstring& other) {
    resize(other.length);
    if (other.length) std::memcpy(data, other.data, other.length);
}

xstring::xstring(xstring&& other) noexcept : data(other.data), length(other.length), capacity(other.capacity) {
    // The source must let go of the buffer, or both destructors would free it.
    other.data = nullptr;
    other.length = other.capacity = 0;
}

xstring& xstring::operator=(const xstring& other) {
    if (this != &other) assign_bytes(other.data, other.length);
    return *this;
}

xstring& xstring::operator=(xstring&& other) noexcept {
    // Moving onto itself would free the buffer and then keep the freed pointer.
    if (this != &other) {
        std::free(data);
        data = other.data;
        length = other.length;
        capacity = other.capacity;
        other.data = nullptr;
        other.length = other.capacity = 0;
    }
    return *this;
}

xstring::~xstring() { std::free(data); }

void xstring::init() {
    data = nullptr;
    length = 0;
    capacity = 0;
}

void xstring::release() {
    std::free(data);
    init();
}

char* xstring::resize(uint64_t n) {
    // n + 1 would wrap to 0 for this value and pass the capacity test.
    if (n == UINT64_MAX) throw std::bad_alloc();
    if (capacity >= n + 1) {
        // After a shrink, old bytes still lie beyond the length; growing again must show zeros
        // instead.
        if (n > length) std::memset(data + length, 0, n - length);
    } else {
        if (capacity != 0 && n + 1 > UINT64_MAX / 2) throw std::bad_alloc();
        // The first buffer is exact, later ones leave room: resize to 5 takes 6 bytes, a following
        // resize to 9 takes 20.
        uint64_t c = capacity == 0 ? n + 1 : 2 * (n + 1);
        // Allocation comes before any field changes, so a throw leaves the string as it was.
        char* fresh = allocate_bytes(c);
        uint64_t kept = data ? length : 0;
        if (kept) std::memcpy(fresh, data, kept);
        std::memset(fresh + kept, 0, c - kept);
        std::free(data);
        data = fresh;
        capacity = c;
    }
    length = n;
    data[n] = 0;
    return data;
}

void xstring::assign(const char* text) {
    if (!text) return;
    assign_bytes(text, std::strlen(text));
}

void xstring::assign_bytes(const void* bytes, uint64_t n) {
    if (bytes && bytes == data) { // self-assignment of the whole text
        // resize keeps the leading bytes itself. Copying from bytes afterwards could read the old
        // buffer after it was freed.
        resize(n);
        return;
    }
    resize(n);
    if (n) std::memmove(data, bytes, n);
}

void xstring::append(const xstring& other) { append_bytes(other.data, other.length); }

void xstring::append_text(const char* text) {
    if (text) append_bytes(text, std::strlen(text));
}

void xstring::append_bytes(const void* bytes, uint64_t n) {
    if (n == 0 || !bytes) return;
    uint64_t old = length;
    // The source may lie inside our own buffer, which resize may move.
    const char* src = static_cast<const char*>(bytes);
    bool inside = data && src >= data && src < data + capacity;
    // An offset stays valid when the buffer moves. Appending a 3-byte string to itself gives
    // offset 0, and bytes 0..2 are copied to 3..5.
    uint64_t offset = inside ? uint64_t(src - data) : 0;
    resize(old + n);
    std::memmove(data + old, inside ? data + offset : src, n);
}

void xstring::push_back(char c) { append_bytes(&c, 1); }

void xstring::append_le(uint64_t v, unsigned bytes) {
    uint8_t b[8];
    store_le64(b, v);
    // The low bytes stand first, so taking a prefix drops the high ones: 0x1234 with 2 bytes
    // appends 34 12. Counts above 8 are cut to the size of b.
    append_bytes(b, bytes < 8 ? bytes : 8);
}

xstring xstring::copy(const xstring& source) { return exact(source.data, source.length); }

xstring xstring::from_bytes(const void* bytes, uint64_t n) {
    if (!bytes) return xstring();
    return exact(static_cast<const char*>(bytes), n);
}

xstring xstring::concat(const xstring& a, const xstring& b) {
    xstring s;
    s.resize(a.length + b.length);
    if (a.length) std::memcpy(s.data, a.data, a.length);
    if (b.length) std::memcpy(s.data + a.length, b.data, b.length);
    return s;
}

xstring xstring::text_concat(const char* text, const xstring& b) {
    uint64_t n = text_length(text);
    xstring s;
    s.resize(n + b.length);
    if (n) std::memcpy(s.data, text, n);
    if (b.length) std::memcpy(s.data + n, b.data, b.length);
    return s;
}

xstring xstring::concat_text(const xstring& a, const char* text) {
    uint64_t n = text_length(text);
    xstring s;
    s.resize(a.length + n);
    if (a.length) std::memcpy(s.data, a.data, a.length);
    if (n) std::memcpy(s.data + a.length, text, n);
    return s;
}

xstring xstring::char_concat(char c, const xstring& b) {
    xstring s;
    s.resize(1 + b.length);
    s.data[0] = c;
    if (b.length) std::memcpy(s.data + 1, b.data, b.length);
    return s;
}

xstring xstring::from_u32(uint32_t v) { return decimal(v); }
xstring xstring::from_u16(uint16_t v) { return decimal(v); }
xstring xstring::from_u8(uint8_t v) { return decimal(v); }

bool xstring::replace_range(uint64_t from, uint64_t to, const char* bytes, uint64_t n) {
    if (from > to || to >= length) return false;
    // Both ends belong to the range, so at least one byte is replaced; n = 0 deletes the range.
    uint64_t span = to - from + 1;
    uint64_t tail = length - (to + 1);
    if (span == n) {
        if (n) std::memmove(data + from, bytes, n);
    } else if (span < n) {
        uint64_t grow = n - span;
        uint64_t old = length;
        resize(old + grow);
        // The tail has to move before the new bytes go in, or they would overwrite it. Replacing
        // 1..1 of "abcd" by three bytes moves "cd" from 2 to 4.
        std::memmove(data + to + 1 + grow, data + to + 1, tail);
        if (n) std::memmove(data + from, bytes, n);
    } else {
        if (n) std::memmove(data + from, bytes, n);
        // When shrinking, the new bytes fit inside the old range, so the tail closes the gap after
        // them. The length drops last, which also places the NUL.
        std::memmove(data + from + n, data + to + 1, tail);
        resize(length - (span - n));
    }
    return true;
}

bool xstring::replace_at(uint64_t step, const adt_array<char*>& positions, const xstring& replacement) {
    if (positions.size == 0) return false;
    uint64_t count = positions.size;
    // Positions must be ascending, at least `step` apart and inside the text; anything else would
    // copy from outside the buffer.
    uint64_t next_free = 0;
    // Every position is checked before anything is written, so a false return leaves the text
    // unchanged.
    for (uint64_t i = 0; i < count; i++) {
        const char* at = positions.data[i];
        if (at < data || uint64_t(at - data) < next_free || uint64_t(at - data) > length ||
            length - uint64_t(at - data) < step)
            return false;
        next_free = uint64_t(at - data) + step;
    }
    // The checks above guarantee that step * count fits within length, so the subtraction cannot
    // wrap. One 1-byte cut in 4 bytes with a 2-byte replacement gives 4 - 1 + 2 = 5.
    uint64_t n = length - step * count + replacement.length * count;
    char* fresh = allocate_bytes(n + 1);
    uint64_t out = 0;
    const char* src = data;
    for (uint64_t i = 0; i < count; i++) {
        const char* at = positions.data[i];
        uint64_t before = uint64_t(at - src);
        if (before) std::memcpy(fresh + out, src, before);
        out += before;
        if (replacement.length) std::memcpy(fresh + out, replacement.data, replacement.length);
        out += replacement.length;
        src = at + step;
    }
    uint64_t rest = uint64_t(data + length - src);
    if (rest) std::memcpy(fresh + out, src, rest);
    out += rest;
    fresh[out] = 0;
    // The positions and src point into the old buffer, so it can go only after the last copy.
    std::free(data);
    data = fresh;
    length = out;
    capacity = n + 1;
    return true;
}

bool xstring::replace_char(char c, const xstring& replacement) {
    if (length == 0) return false;
    // Collected left to right and at least one byte apart, which is the order replace_at demands
    // for step 1.
    adt_array<char*> positions;
    for (uint64_t i = 0; i < length; i++)
        if (data[i] == c) positions.push_back(data + i);
    if (positions.size == 0) return false;
    return replace_at(1, positions, replacement);
}

int64_t xstring::compare(const char* a, uint64_t la, const char* b, uint64_t lb) {
    uint64_t common = la < lb ? la : lb;
    for (uint64_t i = 0; i < common; i++) {
        auto x = static_cast<signed char>(a[i]);
        auto y = static_cast<signed char>(b[i]);
        // i + 1 keeps a difference at byte 0 apart from equality; "abc" against "abd" gives -3.
        if (x != y) return x > y ? int64_t(i + 1) : -int64_t(i + 1);
    }
    if (la < lb) return -int64_t(la + 1);
    if (la > lb) return int64_t(lb + 1);
    return 0;
}

int64_t xstring::compare_cstr(const char* text) const { return compare(data, length, text, text_length(text)); }

namespace {

constexpr uint64_t plain_scan_limit = 256; // longer needles use the quick search

bool matches_at(const char* h, const char* needle, uint64_t m) { return std::memcmp(h, needle, m) == 0; }

} // namespace

int64_t xstring::find(const char* haystack, uint64_t last_index, const char* needle, uint64_t m) {
    // All ones is what length - 1 yields for an empty text, and adding 1 below would wrap to 0.
    if (!haystack || !needle || m == 0 || last_index == UINT64_MAX) return -1;
    uint64_t total = last_index + 1;
    if (m > total) return -1;
    if (m <= plain_scan_limit) {
        for (uint64_t s = 0; s + m <= total; s++)
            if (haystack[s] == needle[0] && matches_at(haystack + s, needle, m)) return int64_t(s);
        return -1;
    }
    // Sunday's quick search: shift by the byte just after the window.
    uint64_t* shift = new uint64_t[256];
    // A byte that does not occur in the needle lets the window jump right past it.
    for (int c = 0; c < 256; c++) shift[c] = m + 1;
    // Later positions overwrite earlier ones, so a repeated byte keeps its smallest shift and no
    // match is skipped. With m = 300, a byte last seen at index 298 shifts by 2.
    for (uint64_t i = 0; i < m; i++) shift[static_cast<unsigned char>(needle[i])] = m - i;
    int64_t result = -1;
    uint64_t s = 0;
    while (s + m <= total) {
        if (matches_at(haystack + s, needle, m)) {
            result = int64_t(s);
            break;
        }
        if (s + m >= total) break; // no byte after the window
        s += shift[static_cast<unsigned char>(haystack[s + m])];
    }
    delete[] shift;
    return result;
}

int64_t xstring::rfind(const char* haystack, uint64_t last_index, const char* needle, uint64_t m) {
    if (!haystack || !needle || m == 0 || last_index == UINT64_MAX) return -1;
    uint64_t total = last_index + 1;
    if (m > total) return -1;
    if (m <= plain_scan_limit) {
        // The test happens before the decrement, so s runs from total - m down to 0 without the
        // unsigned value wrapping inside the loop.
        for (uint64_t s = total - m + 1; s-- > 0;)
            if (haystack[s + m - 1] == needle[m - 1] && matches_at(haystack + s, needle, m)) return int64_t(s);
        return -1;
    }
    // Mirror of the quick search: shift left by the byte just before the window.
    uint64_t* shift = new uint64_t[256];
    for (int c = 0; c < 256; c++) shift[c] = m + 1;
    // Going downwards lets the leftmost occurrence win, again the smallest shift: a byte at index
    // 0 moves the window by 1.
    for (uint64_t i = m; i-- > 0;) shift[static_cast<unsigned char>(needle[i])] = i + 1;
    int64_t result = -1;
    uint64_t s = total - m;
    for (;;) {
        if (matches_at(haystack + s, needle, m)) {
            result = int64_t(s);
            break;
        }
        if (s == 0) break;
        uint64_t step = shift[static_cast<unsigned char>(haystack[s - 1])];
        // Such a step would pass the start of the text, so no match remains, and the subtraction
        // would wrap.
        if (step > s) break;
        s -= step;
    }
    delete[] shift;
    return result;
}

uint64_t parse_u64(const char* text) {
    if (!text) return 0;
    const char* p = text;
    while (*p == ' ' || (*p >= 0x09 && *p <= 0x0D)) p++;
    if (*p == '+') p++;
    uint64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        uint64_t digit = uint64_t(*p - '0');
        // The first test keeps v * 10 from wrapping, the second covers the added digit. For
        // 18446744073709551616 the last step compares ...610 with ...609 and returns all ones.
        if (v > UINT64_MAX / 10 || v * 10 > UINT64_MAX - digit) return UINT64_MAX;
        v = v * 10 + digit;
        p++;
    }
    return v;
}

} // namespace zu::adt::string
