#include "store/time_search.h"

namespace zu::store {

namespace {

// Key of row `index`, 0 when the read delivers nothing.
uint64_t probe_key(block_file& bf, int64_t index, uint32_t row_bytes) {
    uint8_t bytes[8] = {};
    block_file_read_at(bf, bytes, sizeof bytes, static_cast<uint64_t>(index) * row_bytes);
    return row_time_key(bytes);
}

// First row in [lo, hi] whose key is at least *key, and that row's key.
int64_t first_ge(block_file& bf, int fd, int64_t lo, int64_t hi, uint64_t key, uint32_t row_bytes,
                 uint64_t& found_key) {
    int64_t candidate = -1;
    if (fd < 0 || fd != bf.fd) return candidate;
    while (lo <= hi) {
        int64_t mid = lo + ((hi - lo) >> 1);
        uint64_t probed = probe_key(bf, mid, row_bytes);
        if (probed >= key) {
            candidate = mid;
            found_key = probed;
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    return candidate;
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
    uint64_t found = 0;
    return first_ge(bf, fd, lo, hi, *key, row_bytes, found);
}

int64_t block_search_equal(block_file& bf, int fd, int64_t lo, int64_t hi, const uint64_t* key, uint32_t row_bytes) {
    uint64_t found = 0;
    int64_t candidate = first_ge(bf, fd, lo, hi, *key, row_bytes, found);
    return candidate >= 0 && found == *key ? candidate : -1;
}

} // namespace zu::store
