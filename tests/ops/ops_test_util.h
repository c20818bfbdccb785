// Readers shared by the push, view and update tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "tests/support/temp_db.h"

namespace zu::test {

// The datetime text of a time point (or any datetime) cell.
inline std::string cell_time(const value_cell& cell) {
    datetime dt;
    load_datetime(dt, cell.value);
    adt::xstring s = format_datetime(dt);
    return std::string(s.c_str(), s.length);
}

inline int64_t cell_i64(const value_cell& cell) { return static_cast<int64_t>(value_integer_bits(cell)); }

inline std::string type_text(const value_cell& cell) {
    return std::to_string(cell.type.size) + "," + std::to_string(cell.type.kind) + "," + std::to_string(cell.type.category);
}

// The time points of a view's rows, in order.
inline std::vector<std::string> time_points(const result_set& rs) {
    std::vector<std::string> out;
    for (uint64_t i = 0; i < rs.rows.size; i++) out.push_back(cell_time(rs.rows[i].cells[0]));
    return out;
}

// Column `c` of every row as signed integers.
inline std::vector<int64_t> column_ints(const result_set& rs, uint64_t c) {
    std::vector<int64_t> out;
    for (uint64_t i = 0; i < rs.rows.size; i++) out.push_back(cell_i64(rs.rows[i].cells[c]));
    return out;
}

// Row count of table `name` as "show" lists it (the table's own count, kept in memory).
inline uint64_t shown_count(temp_db& db, const std::string& name, std::string* begin = nullptr) {
    outcome r = db.run("show x");
    for (uint64_t i = 0; i < r.rs.rows.size; i++) {
        if (cell_text(r.rs.rows[i].cells[0]) != name) continue;
        if (begin) *begin = cell_time(r.rs.rows[i].cells[1]);
        return cell_u64(r.rs.rows[i].cells[3]);
    }
    return UINT64_MAX;
}

// Keys stored in a row file of R-byte rows (read after the engine has closed the file).
inline std::vector<uint64_t> file_keys(const std::string& path, uint64_t R) {
    std::string bytes = read_file(path);
    std::vector<uint64_t> keys;
    for (uint64_t at = 0; at + R <= bytes.size(); at += R) {
        uint64_t k = 0;
        for (int b = 7; b >= 0; b--) k = (k << 8) | static_cast<uint8_t>(bytes[at + b]);
        keys.push_back(k);
    }
    return keys;
}

} // namespace zu::test
