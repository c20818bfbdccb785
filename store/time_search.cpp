#include "store/time_search.h"

namespace zu::store {

namespace {

// Key of row `index`, 0 when the read delivers nothing.
uint64_t probe_key(block_file& bf, int64_t index, uint32_t row_bytes) {
    uint8_t bytes[8] = {};
    block_file_read_at(bf, bytes, sizeof bytes, static_cast<uint64_t>(index) * row_bytes);
    return row_time_key(bytes);
}

} // namespace

// Both searches keep the best row found so far and go on in the same loop, never recursing: rows
// can be 262152 bytes and threads have 1 MiB stacks, so the working storage stays constant.
int64_t block_search_last_le(block_file& bf, int fd, int64_t lo, int64_t hi, const uint64_t* key,
                             uint32_t row_bytes) {
    int64_t candidate = -1;
    if (fd < 0 || fd != bf.fd) return candidate;
    while (lo <= hi) {
        int64_t mid = lo + ((hi - lo) >> 1);
        if (probe_key(bf, mid, row_bytes) <= *key) {
            candidate = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    return candidate;
}

int64_t block_search_first_ge(block_file& bf, int fd, int64_t lo, int64_t hi, const uint64_t* key,
                              uint32_t row_bytes) {
    int64_t candidate = -1;
    if (fd < 0 || fd != bf.fd) return candidate;
    while (lo <= hi) {
        int64_t mid = lo + ((hi - lo) >> 1);
        if (probe_key(bf, mid, row_bytes) >= *key) {
            candidate = mid;
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    return candidate;
}

} // namespace zu::store
