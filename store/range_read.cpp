#include "store/range_read.h"

#include <cstdlib>
#include <cstring>

#include "store/time_search.h"

namespace zu::store {

namespace {

// Rows first .. first + m - 1, straight into slots 0 .. m - 1, at most 64 KiB per read call.
bool read_whole(block_file& bf, row_array& out, uint64_t first, uint64_t m, uint32_t row_bytes) {
    uint64_t chunk = full_read_chunk_bytes / row_bytes;
    if (chunk == 0) chunk = 1;
    for (uint64_t done = 0; done < m;) {
        uint64_t n = m - done < chunk ? m - done : chunk;
        if (!block_file_read_at(bf, row_array_at(out, done, row_bytes), n * row_bytes, (first + done) * row_bytes))
            return false;
        done += n;
    }
    return true;
}

// Samples first + i × step for i < count. While the stride (step rows) is short, one read call
// takes several whole strides and the first row of each is kept: that beats a call per sample.
// Wider strides read each sample alone, straight into its slot, so the cost follows the samples,
// not the range.
bool read_thinned(block_file& bf, row_array& out, uint64_t first, uint64_t step, uint64_t count,
                  uint32_t row_bytes) {
    uint64_t stride = step * row_bytes;
    if (stride <= thinned_read_through_limit) {
        uint64_t per_read = thinned_read_bytes / stride;
        if (per_read == 0) per_read = 1;
        uint8_t* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(per_read * stride)));
        if (!block) return false;
        bool ok = true;
        for (uint64_t i = 0; ok && i < count;) {
            uint64_t k = count - i < per_read ? count - i : per_read;
            ok = block_file_read_at(bf, block, k * stride, first * row_bytes + i * stride);
            for (uint64_t j = 0; ok && j < k; j++)
                std::memcpy(row_array_at(out, i + j, row_bytes), block + j * stride, row_bytes);
            i += k;
        }
        std::free(block);
        return ok;
    }
    for (uint64_t i = 0; i < count; i++) {
        if (!block_file_read_at(bf, row_array_at(out, i, row_bytes), row_bytes, (first + i * step) * row_bytes))
            return false;
    }
    return true;
}

} // namespace

bool block_file_read_range_sized(block_file& bf, uint64_t from, uint64_t to, row_array& out, uint64_t max_rows,
                                 uint32_t row_bytes) {
    // A limit of 0 would divide by zero below; no caller has a meaning for it.
    if (bf.row_count == 0 || !block_file_is_open(bf) || from > to || max_rows == 0 || row_bytes == 0) return false;
    int64_t hi = static_cast<int64_t>(bf.row_count) - 1;
    int64_t first = block_search_first_ge(bf, bf.fd, 0, hi, &from, row_bytes);
    if (first < 0) return false;
    int64_t last = block_search_last_le(bf, bf.fd, 0, hi, &to, row_bytes);
    if (last < first) return false;

    uint64_t m = static_cast<uint64_t>(last - first) + 1;
    uint64_t step = 1, count = m;
    if (m > max_rows) {
        // Integer ceiling: the same step as a double division for every count a file can hold,
        // without its rounding above 2^53.
        step = m / max_rows + (m % max_rows != 0);
        count = m / step;
    }
    uint64_t old_size = out.size;
    if (!row_array_resize(out, count, row_bytes)) return false;
    bool ok = step == 1 ? read_whole(bf, out, static_cast<uint64_t>(first), m, row_bytes)
                        : read_thinned(bf, out, static_cast<uint64_t>(first), step, count, row_bytes);
    if (!ok) {
        out.size = old_size; // the slots filled so far are not handed out
        return false;
    }
    return true;
}

} // namespace zu::store
