#include "store/range_read.h"

#include <cstdlib>
#include <cstring>

#include "store/time_search.h"

namespace zu::store {

namespace {

// The read buffer of one call, freed on every path.
struct read_buffer {
    uint8_t* data = nullptr;
    explicit read_buffer(uint64_t bytes) : data(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes)))) {}
    ~read_buffer() { std::free(data); }
};

// Rows first .. first + count - 1, whole chunks of rows per read call.
bool read_whole(block_file& bf, const range_plan& plan, row_sink& sink, uint32_t row_bytes) {
    uint64_t chunk = range_read_chunk_bytes / row_bytes;
    if (chunk == 0) chunk = 1;
    if (chunk > plan.count) chunk = plan.count;
    read_buffer buffer(chunk * row_bytes);
    if (!buffer.data) return false;
    for (uint64_t done = 0; done < plan.count;) {
        uint64_t n = plan.count - done < chunk ? plan.count - done : chunk;
        if (!block_file_read_at(bf, buffer.data, n * row_bytes, (plan.first + done) * row_bytes)) return false;
        if (!sink.take(buffer.data, n, row_bytes)) return false;
        done += n;
    }
    return true;
}

// Whole steps of rows one after the other, as many per read call as fit the chunk; the first row
// of each step is a sample. The rows read past stay under 512 bytes per sample.
bool read_through(block_file& bf, const range_plan& plan, row_sink& sink, uint32_t row_bytes) {
    uint64_t stride = plan.step * row_bytes;
    uint64_t per_read = range_read_chunk_bytes / stride;
    if (per_read > plan.count) per_read = plan.count;
    read_buffer buffer(per_read * stride);
    if (!buffer.data) return false;
    for (uint64_t i = 0; i < plan.count;) {
        uint64_t k = plan.count - i < per_read ? plan.count - i : per_read;
        if (!block_file_read_at(bf, buffer.data, k * stride, (plan.first + i * plan.step) * row_bytes)) return false;
        if (!sink.take(buffer.data, k, stride)) return false;
        i += k;
    }
    return true;
}

// Each sample alone, read at its own position.
bool read_samples(block_file& bf, const range_plan& plan, row_sink& sink, uint32_t row_bytes) {
    read_buffer buffer(row_bytes);
    if (!buffer.data) return false;
    for (uint64_t i = 0; i < plan.count; i++) {
        if (!block_file_read_at(bf, buffer.data, row_bytes, (plan.first + i * plan.step) * row_bytes)) return false;
        if (!sink.take(buffer.data, 1, row_bytes)) return false;
    }
    return true;
}

// Copies each row it takes into the next slot of a row array sized for all of them.
struct array_sink final : row_sink {
    row_array& out;
    uint64_t filled;
    uint32_t row_bytes;
    array_sink(row_array& rows, uint64_t first_slot, uint32_t r) : out(rows), filled(first_slot), row_bytes(r) {}
    bool take(const uint8_t* rows, uint64_t n, uint64_t stride) override {
        for (uint64_t j = 0; j < n; j++) std::memcpy(row_array_at(out, filled++, row_bytes), rows + j * stride, row_bytes);
        return true;
    }
};

} // namespace

bool block_file_plan_range_sized(block_file& bf, uint64_t from, uint64_t to, uint64_t max_rows, range_plan& plan,
                                 uint32_t row_bytes) {
    // A limit of 0 would divide by zero below; no caller has a meaning for it.
    if (bf.row_count == 0 || !block_file_is_open(bf) || from > to || max_rows == 0 || row_bytes == 0) return false;
    int64_t hi = static_cast<int64_t>(bf.row_count) - 1;
    int64_t first = block_search_first_ge(bf, bf.fd, 0, hi, &from, row_bytes);
    if (first < 0) return false;
    // The last row at or below `to` lies at or after the first: the search starts there.
    int64_t last = block_search_last_le(bf, bf.fd, first, hi, &to, row_bytes);
    if (last < first) return false;

    uint64_t m = static_cast<uint64_t>(last - first) + 1;
    plan.first = static_cast<uint64_t>(first);
    plan.step = 1;
    plan.count = m;
    if (m > max_rows) {
        // Integer ceiling: the same step as a double division for every count a file can hold,
        // without its rounding above 2^53.
        plan.step = m / max_rows + (m % max_rows != 0);
        plan.count = m / plan.step;
    }
    return true;
}

bool block_file_read_plan_sized(block_file& bf, const range_plan& plan, row_sink& sink, uint32_t row_bytes) {
    if (!block_file_is_open(bf) || row_bytes == 0 || plan.count == 0 || plan.step == 0) return false;
    if (plan.step == 1) return read_whole(bf, plan, sink, row_bytes);
    // Unsigned comparison: 512 bytes and more take the per-sample form. The first test keeps the
    // product from overflowing.
    if (plan.step <= thinned_read_through_limit / row_bytes && plan.step * row_bytes < thinned_read_through_limit)
        return read_through(bf, plan, sink, row_bytes);
    return read_samples(bf, plan, sink, row_bytes);
}

bool block_file_read_range_sized(block_file& bf, uint64_t from, uint64_t to, row_array& out, uint64_t max_rows,
                                 uint32_t row_bytes) {
    range_plan plan;
    if (!block_file_plan_range_sized(bf, from, to, max_rows, plan, row_bytes)) return false;
    uint64_t old_size = out.size;
    if (!row_array_resize(out, plan.count, row_bytes)) return false;
    array_sink sink(out, 0, row_bytes);
    if (!block_file_read_plan_sized(bf, plan, sink, row_bytes)) {
        out.size = old_size; // the slots filled so far are not handed out
        return false;
    }
    return true;
}

} // namespace zu::store
