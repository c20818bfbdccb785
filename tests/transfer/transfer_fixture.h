// Helpers shared by the transfer tests: tables of a chosen row width, their row files, and text
// forms of commands with quoted values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/text_escape.h"
#include "tests/support/temp_db.h"

namespace zu::test {

// The quoted form of a value as the command language reads it back.
inline std::string quoted(const std::string& value) {
    adt::xstring q = escape_text(value.data(), value.size());
    return std::string(q.data, q.length);
}

// Bytes of a table's row file, read after the engine was closed and opened again, so that what is
// compared is what a restart finds.
inline std::string row_file(temp_db& db, const std::string& table) {
    db.reopen();
    return read_file("tdb/" + table);
}

// Rows of the table as "show" lists them; UINT64_MAX when there is no such table.
inline uint64_t row_count(temp_db& db, const std::string& table) {
    auto r = db.run("show x");
    for (uint64_t i = 0; i < r.rs.rows.size; ++i)
        if (cell_text(r.rs.rows[i].cells[0]) == table) return cell_u64(r.rs.rows[i].cells[3]);
    return UINT64_MAX;
}

// A table layout whose fields add up to an exact row width: as many string fields (256 bytes) as
// fit, then i64, i32, i16 and i08 fields for the rest. Field names f0000, f0001, ... are declared in
// name order (a statement script declares them in the order of their offsets, so a table rebuilt
// from one lays its rows out the same way whatever the order).
struct width_layout {
    std::vector<std::string> names;
    std::vector<std::string> types;

    explicit width_layout(uint64_t width) {
        uint64_t strings = width / 256, rest = width % 256;
        for (uint64_t i = 0; i < strings; ++i) add("string");
        for (; rest >= 8; rest -= 8) add("i64");
        if (rest >= 4) { add("i32"); rest -= 4; }
        if (rest >= 2) { add("i16"); rest -= 2; }
        if (rest >= 1) add("i08");
    }

    void add(const char* type) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04zu", names.size());
        names.push_back(name);
        types.push_back(type);
    }

    std::string create(const std::string& table) const {
        std::string c = "create " + table;
        for (size_t i = 0; i < names.size(); ++i) c += " " + names[i] + " " + types[i];
        return c;
    }

    // A push of row r at second r of 2024-05-06 10:00; `string_value(i)` gives the bytes of string
    // field i, every other field gets a number that depends on the row and the field.
    template <class StringValue>
    std::string push(const std::string& table, int r, StringValue string_value) const {
        std::string c = "push into " + table;
        for (const auto& n : names) c += " " + n;
        c += " values";
        for (size_t i = 0; i < names.size(); ++i) {
            if (types[i] == "string")
                c += " " + quoted(string_value(i));
            else
                c += " " + std::to_string((r + 1) * 3 + int(i % 90) - 45);
        }
        char at[64];
        std::snprintf(at, sizeof at, " at 2024-05-06 10:00:%02d.25", r);
        return c + at;
    }
};

} // namespace zu::test
