// The C entry points of the shared library: exec and the readers of its result sets.
//
// The readers only look at fields of the result set and its cells; apart from exec they take no
// lock and touch no engine state. Whatever they are given, they stay inside the result set: a null
// pointer or a position out of range gives 0 or NULL.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/field_types.h"
#include "engine/result_set.h"
#include "engine/value_cell.h"
#include "lib/library_engine.h"
#include "lib/qlx_voru_lib.h"
#include "console/table_printer.h"

namespace {

using zu::result_set;
using zu::value_cell;

// The host's opaque handles are the engine's own objects, converted back and forth.
const result_set* result_of(const qlx_result* r) { return reinterpret_cast<const result_set*>(r); }
const value_cell* cell_of(const qlx_cell* c) { return reinterpret_cast<const value_cell*>(c); }

// The value's bytes from `at` as a T; 0 for a null cell.
template <class T>
T load_or_zero(const qlx_cell* cell, unsigned at = 0) {
    return cell ? zu::value_load<T>(*cell_of(cell), at) : T(0);
}

void store(int* out, int value) {
    if (out) *out = value;
}

void store_date(int* year, int* month, int* day, const qlx_cell* cell) {
    store(year, load_or_zero<uint16_t>(cell));
    store(month, load_or_zero<uint8_t>(cell, 2));
    store(day, load_or_zero<uint8_t>(cell, 3));
}

void store_time(int* hour, int* minute, int* second, int* nanosecond, const qlx_cell* cell) {
    constexpr unsigned t = zu::time_offset_in_cell;
    store(hour, load_or_zero<uint8_t>(cell, t));
    store(minute, load_or_zero<uint8_t>(cell, t + 1));
    store(second, load_or_zero<uint8_t>(cell, t + 2));
    store(nanosecond, int(load_or_zero<uint32_t>(cell, t + 3)));
}

} // namespace

extern "C" {

VORU_LIB_EXPORT qlx_result* exec(const char* command, int length) {
    return reinterpret_cast<qlx_result*>(zu::lib::library_exec(command, length));
}

VORU_LIB_EXPORT void del_datas(qlx_result* result) {
    if (!result) return;
    auto* rs = reinterpret_cast<result_set*>(result);
    zu::result_set_destroy(*rs);
    delete rs;
}

VORU_LIB_EXPORT void print(const qlx_result* result) {
    // A table too large for the memory left is cut short with a line, never an abort of the host.
    if (result && !zu::table_print(result_of(result))) std::printf("out of memory\n");
}

VORU_LIB_EXPORT uint64_t rows_of(const qlx_result* result) { return result ? result_of(result)->rows.size : 0; }

VORU_LIB_EXPORT uint64_t cols_of(const qlx_result* result) { return result ? result_of(result)->columns.size : 0; }

VORU_LIB_EXPORT uint64_t sid_of(const qlx_result* result, uint64_t row) {
    if (row >= rows_of(result)) return 0;
    return result_of(result)->rows[row].row_id;
}

VORU_LIB_EXPORT const char* col_name(int* length, const qlx_result* result, int column) {
    if (column < 0 || uint64_t(column) >= cols_of(result)) return nullptr;
    const zu::adt::string::xstring& name = result_of(result)->columns[uint64_t(column)];
    if (length) *length = int(name.length);
    // An empty name may own no storage; the contract still promises a NUL-terminated text.
    return name.data ? name.data : "";
}

VORU_LIB_EXPORT qlx_cell* at(uint64_t row, uint64_t column, const qlx_result* result) {
    if (row >= rows_of(result) || column >= cols_of(result)) return nullptr;
    const zu::result_row& r = result_of(result)->rows[row];
    // Every row the engine builds holds one cell per column; a short row is refused all the same.
    if (column >= r.cells.size) return nullptr;
    return reinterpret_cast<qlx_cell*>(const_cast<value_cell*>(&r.cells[column]));
}

VORU_LIB_EXPORT int val_size(const qlx_cell* cell) {
    if (!cell) return 0;
    switch (cell_of(cell)->type.size) {
    case zu::type_size_1: return 1;
    case zu::type_size_2: return 2;
    case zu::type_size_4: return 4;
    default: return 8;
    }
}

VORU_LIB_EXPORT int val_type(const qlx_cell* cell) {
    if (!cell) return 0;
    uint8_t category = cell_of(cell)->type.category;
    return category < zu::type_category_null ? int(category) : -1;
}

VORU_LIB_EXPORT int val_sign(const qlx_cell* cell) {
    if (!cell) return 0;
    return cell_of(cell)->type.kind == zu::type_kind_signed ? 0 : 1;
}

VORU_LIB_EXPORT int8_t as_int8(const qlx_cell* cell) { return load_or_zero<int8_t>(cell); }
VORU_LIB_EXPORT uint8_t as_uint8(const qlx_cell* cell) { return load_or_zero<uint8_t>(cell); }
VORU_LIB_EXPORT int16_t as_int16(const qlx_cell* cell) { return load_or_zero<int16_t>(cell); }
VORU_LIB_EXPORT uint16_t as_uint16(const qlx_cell* cell) { return load_or_zero<uint16_t>(cell); }
VORU_LIB_EXPORT int32_t as_int32(const qlx_cell* cell) { return load_or_zero<int32_t>(cell); }
VORU_LIB_EXPORT uint32_t as_uint32(const qlx_cell* cell) { return load_or_zero<uint32_t>(cell); }
VORU_LIB_EXPORT int64_t as_int64(const qlx_cell* cell) { return load_or_zero<int64_t>(cell); }
VORU_LIB_EXPORT uint64_t as_uint64(const qlx_cell* cell) { return load_or_zero<uint64_t>(cell); }
VORU_LIB_EXPORT float as_float(const qlx_cell* cell) { return load_or_zero<float>(cell); }
VORU_LIB_EXPORT double as_double(const qlx_cell* cell) { return load_or_zero<double>(cell); }

VORU_LIB_EXPORT void as_str(char** bytes, uint64_t* length, const qlx_cell* cell) {
    const value_cell* c = cell ? cell_of(cell) : nullptr;
    uint64_t n = c && c->bytes ? c->length : 0;
    // Always a block of the host's own allocator, of size 0 too, so the host frees every result
    // the same way.
    auto* block = static_cast<char*>(std::malloc(n));
    if (!block) n = 0;
    if (n) std::memcpy(block, c->bytes, n);
    if (bytes) *bytes = block;
    else std::free(block);
    if (length) *length = n;
}

VORU_LIB_EXPORT void as_date(int* year, int* month, int* day, const qlx_cell* cell) {
    store_date(year, month, day, cell);
}

VORU_LIB_EXPORT void as_time(int* hour, int* minute, int* second, int* nanosecond, const qlx_cell* cell) {
    store_time(hour, minute, second, nanosecond, cell);
}

VORU_LIB_EXPORT void as_datetime(int* year, int* month, int* day, int* hour, int* minute, int* second,
                                 int* nanosecond, const qlx_cell* cell) {
    store_date(year, month, day, cell);
    store_time(hour, minute, second, nanosecond, cell);
}

} // extern "C"
