// In-place byte rotation.
#pragma once

#include <cstdint>

namespace zu::codec {

// A positive count c moves the last c bytes to the front (a count above the length is taken modulo
// the length); a negative count moves the first -c bytes to the back, taken as length + c as often
// as needed to be positive. Null data, length 0 and an effective count of 0 change nothing.
void rotate_bytes(uint8_t* data, const uint64_t* length, const int64_t* count);

} // namespace zu::codec
