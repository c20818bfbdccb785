// "view" against a brute-force reading of the row file: for tables of several row classes, full
// and thinned views, with and without a time range, and the column aggregates, every result must
// equal, byte for byte on the wire, what a plain walk over the file's rows gives. The encoding the
// server has a view write in place (result_set::encoded) must equal the result set's encoding.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "engine/field_types.h"
#include "engine/wire_buffer.h"
#include "tests/ops/ops_test_util.h"

namespace zu::test {
namespace {

using bytes = std::vector<uint8_t>;
using namespace std::chrono;

constexpr uint64_t rows_per_table = 2000;

struct field {
    std::string name, type;
    uint64_t offset = 0, size = 0;
};

struct table_case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> fields; // name, type, in declaration order
    uint64_t row_bytes;                                      // stored row size of its class
};

// Classes 0, 2, 4, 11 and 14: rows of 16 to 2056 bytes, so thinned views take both read forms.
const table_case tables[] = {
    {"c0", {{"v", "i08"}}, 16},
    {"c2", {{"a", "i64"}, {"b", "double"}}, 24},
    {"c4", {{"a", "i16"}, {"b", "u32"}, {"c", "float"}, {"d", "date"}, {"e", "time"}, {"f", "datetime"}, {"g", "u64"}}, 72},
    {"c11", {{"s", "string"}, {"a", "i64"}, {"b", "double"}}, 520},
    {"c14", {{"s0", "string"}, {"s1", "string"}, {"s2", "string"}, {"s3", "string"}, {"s4", "string"}, {"a", "i32"}}, 2056},
};

// Nanoseconds since 1970 as the engine's datetime text, and as the 11 wire bytes of a datetime.
struct civil {
    int year;
    unsigned month, day, hour, minute, second;
    uint32_t ns;
};

civil civil_of(int64_t ns) {
    sys_days day = floor<days>(sys_time<nanoseconds>(nanoseconds(ns)));
    year_month_day ymd(day);
    int64_t in_day = ns - duration_cast<nanoseconds>(day.time_since_epoch()).count();
    int64_t s = in_day / 1000000000;
    return {int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()), unsigned(s / 3600), unsigned(s / 60 % 60),
            unsigned(s % 60), uint32_t(in_day % 1000000000)};
}

std::string time_text(int64_t ns) {
    civil c = civil_of(ns);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u.%09u", c.year, c.month, c.day, c.hour, c.minute,
                  c.second, c.ns);
    return text;
}

void put_le(bytes& out, uint64_t v, int n) {
    for (int i = 0; i < n; i++) out.push_back(uint8_t(v >> (8 * i)));
}

void put_datetime(bytes& out, int64_t ns) {
    civil c = civil_of(ns);
    put_le(out, uint64_t(c.year), 2);
    out.insert(out.end(), {uint8_t(c.month), uint8_t(c.day), uint8_t(c.hour), uint8_t(c.minute), uint8_t(c.second)});
    put_le(out, c.ns, 4);
}

int64_t begin_ns() { return duration_cast<nanoseconds>(sys_days(year(2024) / 1 / 30).time_since_epoch()).count(); }

// A value text for a field type, random but within what the type holds.
std::string value_text(const std::string& type, std::mt19937_64& rng) {
    auto pick = [&](int64_t lo, int64_t hi) { return lo + int64_t(rng() % uint64_t(hi - lo + 1)); };
    if (type == "i08") return std::to_string(pick(-128, 127));
    if (type == "i16") return std::to_string(pick(-32768, 32767));
    if (type == "i32") return std::to_string(pick(-2147483647, 2147483647));
    if (type == "u32") return std::to_string(rng() >> 32);
    if (type == "i64") return std::to_string(int64_t(rng()));
    if (type == "u64") return std::to_string(rng());
    if (type == "float") return std::to_string(pick(-4000, 4000)) + ".25";
    if (type == "double") return std::to_string(pick(-1000000, 1000000)) + "." + std::to_string(pick(0, 999));
    if (type == "string") {
        std::string s(size_t(pick(1, 20)), 'a');
        for (char& ch : s) ch = char('a' + rng() % 26);
        return s;
    }
    if (type == "date") return time_text(begin_ns() + pick(0, 4000) * 86400000000000LL).substr(0, 10);
    if (type == "time") return time_text(pick(0, 86399) * 1000000000LL).substr(11, 8);
    return time_text(begin_ns() + pick(0, 1000000) * 1000000000LL).substr(0, 19); // datetime
}

// One case's table in an engine of its own, filled by text pushes; keeps the times it pushed and
// the row file as the engine left it.
struct walked_table {
    void fill(const table_case& c) {
        std::string create = std::string("create ") + c.name;
        std::string columns;
        for (auto& [name, type] : c.fields) {
            create += " " + name + " " + type;
            columns += " " + name;
        }
        ASSERT_TRUE(db.ok(create));
        std::mt19937_64 rng(std::hash<std::string>()(c.name));
        int64_t at = begin_ns();
        for (uint64_t i = 0; i < rows_per_table; i++) {
            // Equal times now and then, gaps from a millisecond to weeks, so the time points
            // step across days, months and years.
            uint64_t r = rng() % 100;
            if (i && r >= 10) at += r < 97 ? int64_t(rng() % 2000 + 1) * 1000000 : int64_t(rng() % 3000000) * 1000000000;
            std::string values;
            for (auto& [name, type] : c.fields) values += " " + value_text(type, rng);
            ASSERT_TRUE(db.ok(std::string("push x ") + c.name + columns + " values" + values + " at " + time_text(at)))
                << i;
            times.push_back(at);
        }
        // The file as it stands once the engine has closed it.
        db.close();
        file = read_file(std::string("tdb/") + c.name);
        db.open();
        ASSERT_EQ(file.size(), rows_per_table * c.row_bytes);
        outcome r = db.run(std::string("field_of ") + c.name);
        ASSERT_TRUE(r.ok);
        lay_out(c);
        // The layout read here is the one the engine reports.
        for (uint64_t i = 0; i < r.rs.rows.size; i++) {
            for (const field& f : fields) {
                if (cell_text(r.rs.rows[i].cells[0]) == f.name) {
                    EXPECT_EQ(cell_u64(r.rs.rows[i].cells[2]), f.offset);
                }
            }
        }
    }

    // The same table filled by raw appends of the payloads `payload_of` gives (row width bytes
    // each, stored as they stand), the first row at the begin and each next `gap_of` ns later.
    template <class Payload, class Gap>
    void fill_raw(const table_case& c, uint64_t rows, Payload payload_of, Gap gap_of) {
        std::string create = std::string("create ") + c.name;
        for (auto& [name, type] : c.fields) create += " " + name + " " + type;
        ASSERT_TRUE(db.ok(create));
        lay_out(c);
        int64_t at = begin_ns();
        for (uint64_t i = 0; i < rows; i++) {
            std::string request(1, '\x08');
            bytes head;
            put_le(head, std::strlen(c.name), 2);
            request.append(head.begin(), head.end());
            request += c.name;
            bytes time;
            if (i == 0) {
                time.push_back(1); // an explicit datetime
                put_datetime(time, at);
            } else {
                uint64_t gap = gap_of(i);
                at += int64_t(gap);
                time.insert(time.end(), {3, 1}); // the table's end, later by the offset
                put_le(time, gap, 8);
            }
            request.append(time.begin(), time.end());
            bytes payload = payload_of(i);
            request.append(payload.begin(), payload.end());
            ASSERT_TRUE(db.ok(request)) << i;
            times.push_back(at);
        }
        db.close();
        file = read_file(std::string("tdb/") + c.name);
        db.open();
        ASSERT_EQ(file.size(), rows * c.row_bytes);
    }

    // Offsets of the fields in declaration order.
    void lay_out(const table_case& c) {
        uint64_t offset = 0;
        for (auto& [name, type] : c.fields) {
            uint64_t size = 0;
            parse_type_name(type.data(), type.size(), &size);
            fields.push_back({name, type, offset, size});
            offset += size;
        }
    }

    const uint8_t* row(uint64_t i, const table_case& c) const {
        return reinterpret_cast<const uint8_t*>(file.data()) + i * c.row_bytes;
    }
    uint64_t key(uint64_t i, const table_case& c) const {
        uint64_t k = 0;
        std::memcpy(&k, row(i, c), 8);
        return k;
    }
    const field& named(const std::string& name) const {
        for (const field& f : fields)
            if (f.name == name) return f;
        return fields[0];
    }

    // The rows a view delivers, by a walk over every row: those whose key lies in [from, to], all
    // of them under the limit, else every step-th from the first.
    std::vector<uint64_t> expected_rows(const table_case& c, uint64_t from, uint64_t to, uint64_t limit) const {
        std::vector<uint64_t> in;
        for (uint64_t i = 0; i < file.size() / c.row_bytes; i++)
            if (key(i, c) >= from && key(i, c) <= to) in.push_back(i);
        if (in.size() <= limit) return in;
        uint64_t step = (in.size() + limit - 1) / limit;
        std::vector<uint64_t> out;
        for (uint64_t k = 0; k < in.size() / step; k++) out.push_back(in[k * step]);
        return out;
    }

    // A field's wire bytes straight from its slot.
    bytes slot_wire(const uint8_t* payload, const field& f) const {
        const uint8_t* slot = payload + f.offset;
        if (f.type == "string") {
            bytes out;
            put_le(out, slot[0], 2);
            out.insert(out.end(), slot + 1, slot + 1 + slot[0]);
            return out;
        }
        return bytes(slot, slot + f.size);
    }

    // The wire form of a view of these columns over these rows.
    bytes expected_wire(const table_case& c, const std::vector<std::string>& columns,
                        const std::vector<uint64_t>& rows) const {
        bytes out;
        put_le(out, columns.size() + 1, 8);
        std::vector<std::string> names{"time point"};
        names.insert(names.end(), columns.begin(), columns.end());
        for (const std::string& n : names) {
            put_le(out, n.size(), 8);
            out.insert(out.end(), n.begin(), n.end());
        }
        put_le(out, rows.size(), 8);
        if (rows.empty()) return out;
        out.insert(out.end(), {5, 2, 5}); // datetime
        for (const std::string& n : columns) {
            uint64_t size = 0;
            type_code t = parse_type_name(named(n).type.data(), named(n).type.size(), &size);
            out.insert(out.end(), {t.size, t.kind, t.category});
        }
        for (uint64_t k = 0; k < rows.size(); k++) {
            put_le(out, k, 8);
            put_datetime(out, begin_ns() + int64_t(key(rows[k], c)));
            for (const std::string& n : columns) {
                bytes cell = slot_wire(row(rows[k], c) + 8, named(n));
                out.insert(out.end(), cell.begin(), cell.end());
            }
        }
        return out;
    }

    static bytes wire_of(const result_set& rs) {
        adt::xstring out;
        result_set_to_wire(rs, out);
        return bytes(out.data, out.data + out.length);
    }

    temp_db db;
    std::vector<int64_t> times;
    std::vector<field> fields;
    std::string file;
};

// The server's form of a command: the same text with the answer written in place behind the bytes
// a buffer already holds (as the reply's head is).
struct encoded_outcome {
    bool ok = false;
    bytes wire;              // what the command appended
    bool prefix_kept = false; // the bytes before it are untouched
    bool rs_empty = false;    // the result set itself got no column and no row
    std::string refusal;      // the reason's code, "ok" on success
};

const bytes held_before{1, 0, 0, 0, 0};

encoded_outcome run_encoded(temp_db& db, const std::string& command, uint64_t limit = UINT64_MAX) {
    wire_buffer buffer;
    buffer.limit = limit;
    EXPECT_TRUE(buffer.reserve_more(held_before.size()));
    buffer.append(held_before.data(), held_before.size());
    result_set rs;
    rs.encoded = &buffer;
    encoded_outcome out;
    out.ok = zu::db::voru_execute(db.db, command.data(), command.size(), rs);
    out.refusal = out.ok ? "ok" : zu::db::refusal_code_name(zu::db::last_refusal().code);
    out.prefix_kept = buffer.length >= held_before.size() &&
                      bytes(buffer.data, buffer.data + held_before.size()) == held_before;
    if (buffer.length > held_before.size()) out.wire.assign(buffer.data + held_before.size(), buffer.data + buffer.length);
    out.rs_empty = rs.columns.size == 0 && rs.rows.size == 0;
    return out;
}

// A view run both ways: the result set's encoding and the in-place encoding agree, byte for byte,
// in success and in failure, where both must fail for `reason` (no row in the range, unless the
// caller expects another). Returns the result set's run.
outcome run_both_ways(temp_db& db, const std::string& command, const char* reason = "no_row_at_time") {
    outcome got = db.run(command);
    std::string refusal = got.ok ? "ok" : zu::db::refusal_code_name(zu::db::last_refusal().code);
    encoded_outcome e = run_encoded(db, command);
    EXPECT_EQ(e.ok, got.ok) << command;
    if (!got.ok) {
        EXPECT_EQ(refusal, reason) << command;
        EXPECT_EQ(e.refusal, reason) << command;
    }
    EXPECT_TRUE(e.prefix_kept) << command;
    EXPECT_TRUE(e.rs_empty) << command;
    if (got.ok) {
        EXPECT_EQ(e.wire, walked_table::wire_of(got.rs)) << command;
    } else {
        EXPECT_TRUE(e.wire.empty()) << command;
    }
    return got;
}

TEST(ViewBruteForce, FullAndThinnedViewsEqualAWalkOverTheRowFile) {
    for (const table_case& c : tables) {
        walked_table w;
        w.fill(c);
        if (::testing::Test::HasFatalFailure()) return;
        const std::vector<int64_t>& times = w.times;
        std::vector<std::string> columns;
        for (auto& f : c.fields) columns.push_back(f.first);
        std::string column_text;
        for (auto& n : columns) column_text += " " + n;

        // Whole table, then ranges that start and end on duplicated and on absent times.
        struct range {
            std::string clause;
            uint64_t from, to;
        };
        std::vector<range> ranges{{"", 0, UINT64_MAX}};
        for (auto [a, b] : {std::pair<uint64_t, uint64_t>{137, 1650}, {1, 1998}, {500, 520}}) {
            uint64_t from = uint64_t(times[a] - begin_ns()), to = uint64_t(times[b] - begin_ns()) + 1;
            ranges.push_back({" btw " + time_text(times[a]) + " " + time_text(times[b] + 1), from, to});
        }
        // Limits giving steps of 1, 2, 3, 21, 22, 31, 32 and more over 2000 rows, and the default.
        for (const range& r : ranges) {
            for (uint64_t limit : {0ull, 1ull, 4ull, 7ull, 63ull, 65ull, 91ull, 96ull, 667ull, 1000ull, 1999ull, 2000ull,
                                   5000ull}) {
                std::string command = std::string("view ") + c.name + column_text + r.clause;
                if (limit) command += " max " + std::to_string(limit);
                std::vector<uint64_t> want = w.expected_rows(c, r.from, r.to, limit ? limit : 8192);
                outcome got = run_both_ways(w.db, command);
                ASSERT_EQ(got.ok, !want.empty()) << command;
                if (!got.ok) continue;
                bytes a = walked_table::wire_of(got.rs), b = w.expected_wire(c, columns, want);
                size_t d = 0;
                while (d < a.size() && d < b.size() && a[d] == b[d]) d++;
                EXPECT_EQ(a, b) << command << " first difference at " << d << " of " << a.size() << "/" << b.size() << " rows " << got.rs.rows.size << "/" << want.size();
            }
        }
    }
}

// The fold of one column over the delivered rows, computed on the rows' own bytes.
struct folded {
    bytes type;  // size, kind, category
    bytes value; // wire bytes
    uint64_t winner = 0;
    bool fits = true; // an integer sum within its 64-bit type
};

folded fold(const std::string& type, const std::string& kind, const std::vector<const uint8_t*>& slots) {
    uint64_t n = slots.size();
    folded out;
    auto i64_at = [](const uint8_t* s) { int64_t v; std::memcpy(&v, s, 8); return v; };
    auto u64_at = [](const uint8_t* s) { uint64_t v; std::memcpy(&v, s, 8); return v; };
    auto f64_at = [](const uint8_t* s) { double v; std::memcpy(&v, s, 8); return v; };
    auto i16_at = [](const uint8_t* s) { int16_t v; std::memcpy(&v, s, 2); return int64_t(v); };
    auto bits = [](auto v, int width) { bytes b; put_le(b, uint64_t(v), width); return b; };
    auto dbl = [](double v) { bytes b(8); std::memcpy(b.data(), &v, 8); return b; };
    if (kind == "count") return {{3, 1, 0}, bits(n, 8), 0};
    if (kind == "max" || kind == "min") {
        uint64_t w = 0;
        for (uint64_t i = 1; i < n; i++) {
            bool greater, less;
            if (type == "double") greater = f64_at(slots[i]) > f64_at(slots[w]), less = f64_at(slots[i]) < f64_at(slots[w]);
            else if (type == "u64") greater = u64_at(slots[i]) > u64_at(slots[w]), less = u64_at(slots[i]) < u64_at(slots[w]);
            else if (type == "i16") greater = i16_at(slots[i]) > i16_at(slots[w]), less = i16_at(slots[i]) < i16_at(slots[w]);
            else greater = i64_at(slots[i]) > i64_at(slots[w]), less = i64_at(slots[i]) < i64_at(slots[w]);
            if (kind == "max" ? greater : less) w = i;
        }
        bytes code = type == "double" ? bytes{3, 2, 1} : type == "u64" ? bytes{3, 1, 0} : type == "i16" ? bytes{1, 0, 0} : bytes{3, 0, 0};
        int width = type == "i16" ? 2 : 8;
        return {code, bytes(slots[w], slots[w] + width), w};
    }
    bool average = kind == "avg";
    if (type == "double") {
        // The exact sum, as an integer count of 2^-62 (the values, thousandths up to a million, are
        // multiples of it), divided with the remainder kept as a sticky low bit, then rounded once.
        __int128 exact = 0;
        for (auto* s : slots) {
            double scaled = std::ldexp(f64_at(s), 62);
            EXPECT_EQ(scaled, std::trunc(scaled)) << "a value finer than 2^-62";
            exact += __int128(scaled);
        }
        bool negative = exact < 0;
        unsigned __int128 magnitude = negative ? -(unsigned __int128)exact : (unsigned __int128)exact;
        int shift = 0;
        while (magnitude && magnitude < ((unsigned __int128)1 << 125)) magnitude <<= 1, shift++;
        uint64_t divisor = average ? n : 1;
        unsigned __int128 quotient = magnitude / divisor;
        if (magnitude % divisor) quotient |= 1;
        double v = std::ldexp(double(quotient), -62 - shift);
        return {{3, 2, 1}, dbl(negative ? -v : v), 0};
    }
    // Integers: the exact sum or its mean truncated toward zero, an i64 or a u64 by the column's
    // sign; a sum outside that type fails the view.
    auto u32_at = [](const uint8_t* s) { uint32_t v; std::memcpy(&v, s, 4); return v; };
    __int128 exact = 0;
    for (auto* s : slots)
        exact += type == "u64" ? __int128(u64_at(s)) : type == "u32" ? u32_at(s) : type == "i16" ? i16_at(s) : i64_at(s);
    __int128 v = average ? exact / __int128(n) : exact;
    if (type[0] == 'u') return {{3, 1, 0}, bits(uint64_t(v), 8), 0, v <= __int128(UINT64_MAX)};
    return {{3, 0, 0}, bits(uint64_t(int64_t(v)), 8), 0, v >= __int128(INT64_MIN) && v <= __int128(INT64_MAX)};
}

TEST(ViewBruteForce, AggregatesEqualAFoldOverTheRowFile) {
    for (const char* name : {"c2", "c4"}) {
        const table_case* tc = nullptr;
        for (const table_case& c : tables)
            if (std::string(c.name) == name) tc = &c;
        const table_case& c = *tc;
        walked_table w;
        w.fill(c);
        if (::testing::Test::HasFatalFailure()) return;
        std::vector<std::vector<std::string>> requests =
            std::string(name) == "c2"
                ? std::vector<std::vector<std::string>>{{"a@max"}, {"b@min"}, {"b@max"}, {"a@sum"}, {"b@avg"},
                                                        {"a@avg", "b@sum", "a@count"}, {"a@max", "b"}, {"b", "a@min"}}
                : std::vector<std::vector<std::string>>{{"a@sum"}, {"a@avg"}, {"a@max"}, {"g@sum"}, {"g@avg"},
                                                        {"g@min", "a@sum"}, {"b@sum", "b@avg"}};
        for (const auto& columns : requests) {
            for (uint64_t limit : {1ull, 3ull, 65ull, 2000ull}) {
                std::string command = std::string("view ") + c.name;
                for (auto& col : columns) command += " " + col;
                command += " max " + std::to_string(limit);
                std::vector<uint64_t> rows = w.expected_rows(c, 0, UINT64_MAX, limit);
                auto fold_of = [&](const std::string& col) {
                    size_t at = col.find('@');
                    const field& f = w.named(col.substr(0, at));
                    std::vector<const uint8_t*> slots;
                    for (uint64_t k : rows) slots.push_back(w.row(k, c) + 8 + f.offset);
                    return fold(f.type, at == std::string::npos ? "" : col.substr(at + 1), slots);
                };
                bool sums_fit = true;
                for (auto& col : columns) sums_fit = sums_fit && fold_of(col).fits;
                outcome got = run_both_ways(w.db, command, sums_fit ? "no_row_at_time" : "bad_value");
                ASSERT_EQ(got.ok, sums_fit) << command;
                if (!sums_fit) continue;
                ASSERT_EQ(got.rs.rows.size, 1u) << command;
                const result_row& r = got.rs.rows[0];
                EXPECT_EQ(r.row_id, result_row_no_id) << command;
                bool single_extreme = false;
                for (size_t i = 0; i < columns.size(); i++) {
                    std::string col = columns[i];
                    size_t at = col.find('@');
                    const field& f = w.named(col.substr(0, at));
                    std::vector<const uint8_t*> slots;
                    for (uint64_t k : rows) slots.push_back(w.row(k, c) + 8 + f.offset);
                    const value_cell& cell = r.cells[i + 1];
                    adt::xstring wire = value_to_wire(cell);
                    bytes got_wire(wire.data, wire.data + wire.length);
                    bytes got_type{cell.type.size, cell.type.kind, cell.type.category};
                    if (at == std::string::npos) {
                        // A column without an aggregate keeps the first row's value.
                        EXPECT_EQ(got_wire, w.slot_wire(w.row(rows[0], c) + 8, f)) << command;
                        continue;
                    }
                    std::string kind = col.substr(at + 1);
                    folded want = fold_of(col);
                    EXPECT_EQ(got_type, want.type) << command;
                    EXPECT_EQ(got_wire, want.value) << command;
                    if (columns.size() == 1 && (kind == "max" || kind == "min")) {
                        single_extreme = true;
                        bytes time;
                        put_datetime(time, begin_ns() + int64_t(w.key(rows[want.winner], c)));
                        adt::xstring tw = value_to_wire(r.cells[0]);
                        EXPECT_EQ(bytes(tw.data, tw.data + tw.length), time) << command;
                    }
                }
                if (!single_extreme) {
                    adt::xstring tw = value_to_wire(r.cells[0]);
                    EXPECT_EQ(bytes(tw.data, tw.data + tw.length), bytes(11, 0)) << command;
                }
            }
        }
    }
}

// Every field type, strings of every length from 0 to 255 with any bytes in them (and stray bytes
// behind their length, which raw rows may hold), calendar fields holding random calendar values: each column's bytes in every full and thinned view, with and without a range, equal a
// walk over the file in both encodings. Class 12: rows of 1032 bytes.
const table_case every_type = {"every",
                               {{"s0", "string"}, {"a", "i08"}, {"s1", "string"}, {"t", "time"}, {"s2", "string"},
                                {"d", "date"}, {"u", "u16"}, {"f", "float"}, {"dt", "datetime"}, {"x", "u64"},
                                {"i", "i32"}, {"y", "i16"}, {"g", "double"}, {"v", "u08"}, {"w", "u32"}, {"z", "i64"}},
                               1032};
constexpr uint64_t every_type_rows = 600;

void fill_every_type(walked_table& w) {
    std::mt19937_64 rng(7);
    uint64_t width = 0;
    std::vector<std::pair<uint64_t, std::string>> calendar; // offset and type of each calendar field
    for (auto& [name, type] : every_type.fields) {
        uint64_t size = 0;
        parse_type_name(type.data(), type.size(), &size);
        if (type == "date" || type == "time" || type == "datetime") calendar.push_back({width, type});
        width += size;
    }
    // Random bytes brought into the calendar (a raw append takes no other date or time).
    auto to_calendar = [](uint8_t* p, const std::string& type) {
        uint8_t* time = p;
        if (type != "time") {
            p[2] = uint8_t(1 + p[2] % 12);
            p[3] = uint8_t(1 + p[3] % 28);
            time = p + 4;
        }
        if (type == "date") return;
        time[0] %= 24;
        time[1] %= 60;
        time[2] %= 60;
        time[6] %= 0x3B; // nanoseconds below 0x3B000000, under one second
    };
    w.fill_raw(
        every_type, every_type_rows,
        [&](uint64_t i) {
            bytes payload(width);
            for (uint8_t& b : payload) b = uint8_t(rng());
            // Lengths 0..255 in s0, 255..0 in s1, a scattered order in s2 (offsets 0, 257, 520).
            payload[0] = uint8_t(i % 256);
            payload[257] = uint8_t(255 - i % 256);
            payload[520] = uint8_t(i * 37 % 256);
            for (auto& [offset, type] : calendar) to_calendar(&payload[offset], type);
            return payload;
        },
        [&](uint64_t i) { return i % 5 == 0 ? 0 : rng() % 3 == 0 ? (rng() % 40000) * 1000000000ull : rng() % 1000000; });
}

TEST(ViewBruteForce, StringsOfEveryLengthAndEveryTypeEncodeAlike) {
    walked_table w;
    fill_every_type(w);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const table_case& c = every_type;
    std::vector<std::string> all;
    for (auto& f : c.fields) all.push_back(f.first);
    // Declaration order, a shuffle with repeats, strings only, one fixed field.
    std::vector<std::vector<std::string>> selections{
        all, {"x", "s2", "t", "s0", "s0", "dt", "a", "s1", "f"}, {"s1", "s0", "s2"}, {"u"}};
    int64_t begin = w.times.front();
    std::vector<std::pair<std::string, std::pair<uint64_t, uint64_t>>> ranges{{"", {0, UINT64_MAX}}};
    for (auto [a, b] : {std::pair<uint64_t, uint64_t>{3, 597}, {255, 256}, {100, 100}}) {
        ranges.push_back({" btw " + time_text(w.times[a]) + " " + time_text(w.times[b]),
                          {uint64_t(w.times[a] - begin), uint64_t(w.times[b] - begin)}});
    }
    for (const auto& columns : selections) {
        std::string column_text;
        for (auto& n : columns) column_text += " " + n;
        for (const auto& [clause, keys] : ranges) {
            for (uint64_t limit : {1ull, 2ull, 3ull, 256ull, 599ull, 600ull, 0ull}) {
                std::string command = std::string("view every") + column_text + clause;
                if (limit) command += " max " + std::to_string(limit);
                std::vector<uint64_t> want = w.expected_rows(c, keys.first, keys.second, limit ? limit : 8192);
                outcome got = run_both_ways(w.db, command);
                ASSERT_EQ(got.ok, !want.empty()) << command;
                if (got.ok) {
                    EXPECT_EQ(walked_table::wire_of(got.rs), w.expected_wire(c, columns, want)) << command;
                }
            }
        }
    }
}

// A buffer's limit bounds the in-place encoding: at the exact length it fits; a byte less fails
// the view with the buffer's bytes as they were, also where only the strings push it over.
TEST(ViewBruteForce, InPlaceEncodingStopsAtTheBufferLimit) {
    walked_table w;
    fill_every_type(w);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    struct limit_case {
        const char* name;
        std::string command;
    };
    const limit_case cases[] = {
        {"no strings", "view every x t dt a"},
        {"strings", "view every s0 a s1"},
        {"thinned strings", "view every s2 x max 7"},
    };
    for (const limit_case& lc : cases) {
        outcome got = w.db.run(lc.command);
        ASSERT_TRUE(got.ok) << lc.name;
        uint64_t length = walked_table::wire_of(got.rs).size() + held_before.size();
        for (int64_t delta : {0, -1, -300}) {
            encoded_outcome e = run_encoded(w.db, lc.command, length + uint64_t(delta));
            EXPECT_EQ(e.refusal, delta == 0 ? "ok" : "bad_value") << lc.name << " " << delta;
            EXPECT_TRUE(e.prefix_kept) << lc.name << " " << delta;
            EXPECT_EQ(e.wire.size(), delta == 0 ? length - held_before.size() : 0) << lc.name << " " << delta;
        }
    }
}

} // namespace
} // namespace zu::test
