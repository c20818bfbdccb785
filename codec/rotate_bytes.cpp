#include "codec/rotate_bytes.h"

#include <algorithm>

namespace zu::codec {

void rotate_bytes(uint8_t* data, const uint64_t* length, const int64_t* count) {
    if (!data || !length || !count || *length == 0 || *count == 0) return;
    uint64_t n = *length;
    uint64_t c;
    if (*count > 0) {
        c = static_cast<uint64_t>(*count) % n;
    } else {
        // length + count, repeated while negative: the same as the positive residue modulo length.
        uint64_t back = (static_cast<uint64_t>(-(*count + 1)) + 1) % n;
        c = back == 0 ? 0 : n - back;
    }
    if (c == 0) return;
    std::reverse(data, data + (n - c));
    std::reverse(data + (n - c), data + n);
    std::reverse(data, data + n);
}

} // namespace zu::codec
