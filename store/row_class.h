// Per-row-class machinery: the row classes, the row size of each, and the one helper that turns a
// function written once over a runtime row size into a 269-slot table of per-class instances.
//
// A table's row class (0 to 268) is the size class of its row width. Every per-table operation
// (open, append, overwrite, range read, push, view, update, binary push, raw append, export,
// import) depends on the row size R of that class. The code is written once, taking R as its last
// argument, and one line declares its table:
//
//     bool append_sized(block_file& bf, const uint8_t* row, uint32_t row_bytes);   // written once
//     inline constexpr auto append_table = row_class_table<&append_sized>;
//
//     return call_row_class(append_table, row_class, bf, row);   // false for a class out of range
//
// Slots that share a row size share one instance (classes 0 and 1: 16 bytes; slot 13 repeats class
// 12: 1032 bytes), so there are 267 instances per operation, each a one-line forwarder that costs
// next to nothing to compile. Rows can be 262152 bytes long and threads run on 1 MiB stacks: an
// instance never puts a row on the stack; the shared code uses heap buffers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zu {

// Number of row classes and of slots in every per-class table; a class at or above it has no
// instance (row_class_of gives such a class for a width too large to store).
inline constexpr uint64_t row_class_count = 269;
// Largest row width that has a row class.
inline constexpr uint64_t row_width_max = 262143;

// Payload sizes of the first twelve classes: 4, 8, 16, 32, 64, 96, 128, 160, 192, 224, 256, 512.
inline constexpr uint32_t row_size_table[12] = {4, 8, 16, 32, 64, 96, 128, 160, 192, 224, 256, 512};

// Row class of a row width (sum of the field sizes). A result of row_class_count or more means that
// no class holds the width; call_row_class refuses it. Class 13 is never chosen: widths of 1024 and
// more go to (W >> 10) + 13 even at exact multiples of 1024, a rule the stored files depend on, so
// it is kept deliberately.
uint64_t row_class_of(uint64_t width);

// First index in row_size_table between lo and hi (inclusive) whose size is at least width
// (compared as u32); -1 when there is none.
int64_t row_size_lower_bound(int64_t lo, int64_t hi, uint64_t width);

// Payload bytes of a row class: 4 for class 0 (stored padded to 8), 1024 for classes 12 and 13,
// (class - 12) KiB from class 14 on. 0 for a class of row_class_count or more.
constexpr uint64_t row_payload_size(uint64_t row_class) {
    if (row_class >= row_class_count) return 0;
    if (row_class < 12) return row_size_table[row_class];
    if (row_class <= 13) return 1024;
    return (row_class - 12) * 1024;
}

// Bytes of one stored row of a class: the 8-byte time key and the payload (16 for classes 0 and 1).
// 0 for a class of row_class_count or more.
constexpr uint64_t stored_row_size(uint64_t row_class) {
    uint64_t payload = row_payload_size(row_class);
    if (payload == 0) return 0;
    return 8 + (payload < 8 ? 8 : payload);
}

} // namespace zu

namespace zu::store {

// stored_row_size as the u32 the per-class instances take. Class 13 is never chosen for a width,
// yet its slot serves class 12 (1032 bytes) so that every slot is callable. 0 for a class outside
// the table.
constexpr uint32_t row_bytes_of_class(uint64_t row_class) { return static_cast<uint32_t>(stored_row_size(row_class)); }

// The 269 row sizes, indexed by row class.
inline constexpr std::array<uint32_t, row_class_count> row_bytes_table = [] {
    std::array<uint32_t, row_class_count> t{};
    for (uint32_t c = 0; c < row_class_count; ++c) t[c] = row_bytes_of_class(c);
    return t;
}();

// Largest stored row: class 268.
inline constexpr uint32_t row_bytes_max = row_bytes_of_class(row_class_count - 1);
static_assert(row_bytes_max == 262152);

// Builds a 269-slot table whose slot c holds Entry<R>::call, R being the row size of class c.
// Fn is the function-pointer type of the slots; Entry<R>::call must convert to it.
template <typename Fn, template <uint32_t R> class Entry>
constexpr std::array<Fn, row_class_count> make_row_class_table() {
    return []<std::size_t... C>(std::index_sequence<C...>) {
        return std::array<Fn, row_class_count>{{static_cast<Fn>(&Entry<row_bytes_table[C]>::call)...}};
    }(std::make_index_sequence<row_class_count>{});
}

namespace row_class_detail {

// Splits the signature of a `_sized` function, Ret(Args..., uint32_t row_bytes), into its result and
// the arguments before the row size, and builds the forwarder that supplies R.
template <auto Sized, typename Ret, typename Args> struct forwarder;
template <auto Sized, typename Ret, typename... Args> struct forwarder<Sized, Ret, std::tuple<Args...>> {
    using fn = Ret (*)(Args...);
    template <uint32_t R> struct entry {
        static Ret call(Args... args) { return Sized(std::forward<Args>(args)..., R); }
    };
};

template <typename F> struct sized_signature;
template <typename Ret, typename... All> struct sized_signature<Ret (*)(All...)> {
    static_assert(sizeof...(All) >= 1, "a _sized function takes the row size as its last argument");
    using last = std::tuple_element_t<sizeof...(All) - 1, std::tuple<All...>>;
    static_assert(std::is_same_v<last, uint32_t>, "a _sized function takes the row size as its last argument");
    template <std::size_t... I>
    static auto leading(std::index_sequence<I...>) -> std::tuple<std::tuple_element_t<I, std::tuple<All...>>...>;
    using result = Ret;
    using args = decltype(leading(std::make_index_sequence<sizeof...(All) - 1>{}));
};

template <auto Sized>
using forwarder_of = forwarder<Sized, typename sized_signature<decltype(Sized)>::result,
                               typename sized_signature<decltype(Sized)>::args>;

} // namespace row_class_detail

// The 269-slot table of a function written once over the row size (its last argument): slot c
// calls it with the row size of class c and the other arguments as given.
template <auto Sized>
inline constexpr auto row_class_table =
    make_row_class_table<typename row_class_detail::forwarder_of<Sized>::fn,
                         row_class_detail::forwarder_of<Sized>::template entry>();

// Calls slot `row_class` of a per-class table. A class out of range calls nothing and gives the
// result type's empty value: false, or a null pointer.
template <typename Fn, typename... Args>
auto call_row_class(const std::array<Fn, row_class_count>& table, uint64_t row_class, Args&&... args) {
    using result = decltype(table[0](std::forward<Args>(args)...));
    if (row_class >= row_class_count) return result{};
    return table[row_class](std::forward<Args>(args)...);
}

} // namespace zu::store
