/*
 * Cuts a text into views from left to right with find, which takes the index of the last byte, not
 * a length.
 */
#include "base/xstring.h"

namespace zu::adt::string {

void xstring::split(const char* text, uint64_t length, const xstring& separator, adt_array<text_view>& out,
                    uint8_t skip_empty) {
    uint64_t m = separator.length;
    if (length == 0 || m == 0 || !text) return;
    if (find(text, length - 1, separator.data, m) < 0) return; // no separator: no field at all
    uint64_t b = 0;
    while (b < length) {
        int64_t at = find(text + b, length - b - 1, separator.data, m);
        if (at < 0) {
            out.push_back(text_view{text + b, length - b});
            return;
        }
        uint64_t pos = b + uint64_t(at);
        if (pos > b || !skip_empty) out.push_back(text_view{text + b, pos - b});
        // For "a,b," this ends at 4, the length, so the loop stops without an empty last field.
        b = pos + m;
    }
}

} // namespace zu::adt::string
