#include "store/time_search.h"

namespace zu::store {

namespace {

// Key of row `index`, 0 when the read delivers nothing (then `ok` becomes false).
uint64_t probe_key(block_file& bf, int64_t index, uint32_t row_bytes, bool& ok) {
    uint8_t bytes[8] = {};
    if (!block_file_read_at(bf, bytes, sizeof bytes, static_cast<uint64_t>(index) * row_bytes)) ok = false;
    return row_time_key(bytes);
}

uint64_t probe_key(block_file& bf, int64_t index, uint32_t row_bytes) {
    bool ok = true;
    return probe_key(bf, index, row_bytes, ok);
}

// What the interpolated search gives when a probe read nothing.
constexpr int64_t probe_failed = -2;

// First row in [lo, hi] (lo <= hi) whose key is at least `key` (hi + 1 when there is none), and
// that row's key in found_key; probe_failed when a probe read nothing. Keys of a time series grow nearly evenly, so each probe goes where the key
// would lie if they grew evenly between the two rows that bound the answer: a row of an even file
// is found in about four probes instead of one per halving. A probe that fails to halve the range
// is followed by a plain halving, so an uneven file costs at most about twice the probes of a
// bisection.
int64_t interpolated_lower_bound(block_file& bf, int64_t lo, int64_t hi, uint64_t key, uint32_t row_bytes,
                                 uint64_t& found_key) {
    bool ok = true;
    uint64_t low_key = probe_key(bf, lo, row_bytes, ok);
    if (!ok) return probe_failed;
    if (low_key >= key) {
        found_key = low_key;
        return lo;
    }
    if (lo == hi) return hi + 1;
    uint64_t high_key = probe_key(bf, hi, row_bytes, ok);
    if (!ok) return probe_failed;
    if (high_key < key) return hi + 1;
    // From here key[lo] < key <= key[hi]: the answer lies in (lo, hi].
    bool halve = false;
    while (hi - lo > 1) {
        int64_t mid = lo + ((hi - lo) >> 1);
        if (!halve) {
            unsigned __int128 share = static_cast<unsigned __int128>(key - low_key) * static_cast<uint64_t>(hi - lo);
            int64_t guess = lo + static_cast<int64_t>(share / (high_key - low_key));
            mid = guess <= lo ? lo + 1 : (guess >= hi ? hi - 1 : guess);
        }
        int64_t before = hi - lo;
        uint64_t probed = probe_key(bf, mid, row_bytes, ok);
        if (!ok) return probe_failed;
        if (probed >= key) {
            hi = mid;
            high_key = probed;
        } else {
            lo = mid;
            low_key = probed;
        }
        halve = !halve && (hi - lo) * 2 > before;
    }
    found_key = high_key;
    return hi;
}

} // namespace

namespace {

// The bisection both searches share: the row nearest the far end (the later rows when
// `toward_later`) whose key `fits`, or -1. It keeps the best row found so far and goes on in the
// same loop, never recursing: rows can be 262152 bytes and threads have 1 MiB stacks, so the
// working storage stays constant.
template <class Fits>
int64_t bisect(block_file& bf, int64_t lo, int64_t hi, uint32_t row_bytes, bool toward_later, Fits fits) {
    int64_t candidate = -1;
    while (lo <= hi) {
        int64_t mid = lo + ((hi - lo) >> 1);
        bool fit = fits(probe_key(bf, mid, row_bytes));
        if (fit) candidate = mid;
        if (fit == toward_later) lo = mid + 1;
        else hi = mid - 1;
    }
    return candidate;
}

} // namespace

int64_t block_search_last_le(block_file& bf, int fd, int64_t lo, int64_t hi, const uint64_t* key,
                             uint32_t row_bytes) {
    if (fd < 0 || fd != bf.fd) return -1;
    return bisect(bf, lo, hi, row_bytes, true, [k = *key](uint64_t at) { return at <= k; });
}

int64_t block_search_first_ge(block_file& bf, int fd, int64_t lo, int64_t hi, const uint64_t* key,
                              uint32_t row_bytes) {
    if (fd < 0 || fd != bf.fd) return -1;
    return bisect(bf, lo, hi, row_bytes, false, [k = *key](uint64_t at) { return at >= k; });
}

int64_t block_search_equal(block_file& bf, int fd, int64_t lo, int64_t hi, const uint64_t* key, uint32_t row_bytes) {
    if (fd < 0 || fd != bf.fd || lo > hi) return -1;
    uint64_t found = 0;
    int64_t first = interpolated_lower_bound(bf, lo, hi, *key, row_bytes, found);
    // A probe that read nothing (a file cut short under the engine) leaves the answer to the
    // bisection, whose reading of such a file callers have always had.
    if (first == probe_failed) {
        first = block_search_first_ge(bf, fd, lo, hi, key, row_bytes);
        if (first < 0) return -1;
        found = probe_key(bf, first, row_bytes);
    }
    return first <= hi && found == *key ? first : -1;
}

} // namespace zu::store
