#include "store/row_class.h"

namespace zu {

int64_t row_size_lower_bound(int64_t lo, int64_t hi, uint64_t width) {
    int64_t found = -1;
    // Binary search for the first entry not below the width, compared as u32 like the sizes.
    while (lo <= hi) {
        int64_t mid = lo + (hi - lo) / 2;
        if (row_size_table[mid] >= static_cast<uint32_t>(width)) {
            found = mid;
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    return found;
}

uint64_t row_class_of(uint64_t width) {
    if (width >= 1024) return (width >> 10) + 13;
    if (width >= 513) return 12;
    if (width >= 97) return static_cast<uint64_t>(row_size_lower_bound(6, 11, width));
    int64_t small = row_size_lower_bound(0, 4, width);
    return small < 0 ? 5 : static_cast<uint64_t>(small);
}

} // namespace zu
