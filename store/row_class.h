// Per-row-class machinery: the row size of each of the 269 row classes and the one helper that
// builds a 269-slot table of function pointers from code written once over a runtime row size.
//
// Every per-table operation (open, append, overwrite, range read, push, view, update, binary push,
// raw append, export, import) depends on the row size R of the table's row class. The code is
// written once, taking R as a runtime argument; each operation then declares a thin entry template
// parameterised on R and lets `make_row_class_table` build its 269-slot table:
//
//     bool append_sized(block_file* bf, const uint8_t* row, uint32_t row_bytes);   // written once
//
//     template <uint32_t R> struct append_entry {
//         static bool call(block_file* bf, const uint8_t* row) { return append_sized(bf, row, R); }
//     };
//     using append_fn = bool (*)(block_file*, const uint8_t*);
//     inline constexpr auto append_table = make_row_class_table<append_fn, append_entry>();
//
//     append_table[row_class](bf, row);   // callers check row_class < row_class_slots first
//
// Slots that share a row size share one instance (classes 0 and 1: 16 bytes; slot 13 repeats class
// 12: 1032 bytes), so there are 267 instances per operation, each a one-line forwarder that costs
// next to nothing to compile. Rows can be 262152 bytes long and threads run on 1 MiB stacks: an
// entry never puts a row on the stack; the shared code uses heap buffers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "engine/field_types.h"

namespace zu::store {

// Number of slots in every per-class table; a row class at or above it has no instance.
inline constexpr uint32_t row_class_slots = static_cast<uint32_t>(row_class_count);

// Bytes of one stored row of a class: the u64 time key followed by the class's payload, as the
// engine's row-class table gives it (stored_row_size). Class 0's 4-byte payload is padded to 8, so
// classes 0 and 1 both take 16 bytes. Class 13 is never chosen for a width, yet its slot serves
// class 12 (1032 bytes) so that every slot is callable. 0 for a class outside the table.
constexpr uint32_t row_bytes_of_class(uint32_t row_class) { return static_cast<uint32_t>(stored_row_size(row_class)); }

// The 269 row sizes, indexed by row class.
inline constexpr std::array<uint32_t, row_class_slots> row_bytes_table = [] {
    std::array<uint32_t, row_class_slots> t{};
    for (uint32_t c = 0; c < row_class_slots; ++c) t[c] = row_bytes_of_class(c);
    return t;
}();

// Largest stored row: class 268.
inline constexpr uint32_t row_bytes_max = row_bytes_of_class(row_class_slots - 1);
static_assert(row_bytes_max == 262152);

// Builds a 269-slot table whose slot c holds Entry<R>::call, R being the row size of class c.
// Fn is the function-pointer type of the slots; Entry<R>::call must convert to it.
template <typename Fn, template <uint32_t R> class Entry>
constexpr std::array<Fn, row_class_slots> make_row_class_table() {
    return []<std::size_t... C>(std::index_sequence<C...>) {
        return std::array<Fn, row_class_slots>{{static_cast<Fn>(&Entry<row_bytes_table[C]>::call)...}};
    }(std::make_index_sequence<row_class_slots>{});
}

} // namespace zu::store
