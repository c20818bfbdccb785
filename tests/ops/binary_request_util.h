// Builders for the two binary requests, byte by byte, and a runner that hands the engine a buffer
// of exactly the request's size (so that a read past the end is caught by the sanitizers).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/datetime.h"
#include "command/command_entry.h"
#include "platform/clock.h"
#include "tests/ops/ops_test_util.h"

namespace zu::test {

struct request_bytes {
    std::string b;

    request_bytes& u8(uint8_t v) {
        b.push_back(static_cast<char>(v));
        return *this;
    }
    request_bytes& u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
    request_bytes& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
    request_bytes& u64(uint64_t v) { return u32(uint32_t(v)).u32(uint32_t(v >> 32)); }
    request_bytes& raw(std::string_view s) {
        b.append(s);
        return *this;
    }
    request_bytes& zeros(size_t n) {
        b.append(n, '\0');
        return *this;
    }
    // A column name: u8 length and the bytes.
    request_bytes& name(std::string_view s) { return u8(uint8_t(s.size())).raw(s); }
    // The 11 bytes of a datetime.
    request_bytes& dt(uint16_t y, uint8_t mo, uint8_t d, uint8_t h = 0, uint8_t mi = 0, uint8_t s = 0, uint32_t ns = 0) {
        return u16(y).u8(mo).u8(d).u8(h).u8(mi).u8(s).u32(ns);
    }
    // A string value area of 256 bytes: u16 count k, then k bytes of slot image, the rest `fill`.
    request_bytes& string_value(std::string_view image, char fill = '\0') {
        size_t start = b.size();
        u16(uint16_t(image.size())).raw(image);
        b.append(start + 256 - b.size(), fill);
        return *this;
    }
    // Slot image of a text: its u8 length and the bytes.
    static std::string text_image(std::string_view text) { return std::string(1, char(text.size())) + std::string(text); }

    // Time fields.
    request_bytes& at_now() { return u8(0); }                             // push form only
    request_bytes& at_now(uint8_t dir, uint64_t off) { return u8(0).u8(dir).u64(off); } // append form
    request_bytes& at(uint16_t y, uint8_t mo, uint8_t d, uint8_t h = 0, uint8_t mi = 0, uint8_t s = 0, uint32_t ns = 0) {
        return u8(1).dt(y, mo, d, h, mi, s, ns);
    }
    request_bytes& at_begin(uint8_t dir, uint64_t off) { return u8(2).u8(dir).u64(off); }
    request_bytes& at_end(uint8_t dir, uint64_t off, uint8_t mode = 3) { return u8(mode).u8(dir).u64(off); }
};

// 2024-05-01 10:00:00 UTC, standard offset +2 h: local 12:00:00.
inline platform::wall_clock noon_clock() { return platform::wall_clock{1714557600LL * 1000000000LL, 7200}; }

// Sets the wall clock hook for its lifetime: the time a request resolves "now" against.
struct clock_guard {
    explicit clock_guard(platform::wall_clock_hook hook) { platform::set_wall_clock_hook(hook); }
    ~clock_guard() { platform::set_wall_clock_hook(nullptr); }
};

// Head of a binary push (0x00) or raw append (0x08) request: the code, u16 name length, the name.
inline request_bytes push_head(std::string_view table) { return request_bytes{}.u8(0x00).u16(uint16_t(table.size())).raw(table); }
inline request_bytes append_head(std::string_view table) { return request_bytes{}.u8(0x08).u16(uint16_t(table.size())).raw(table); }

// voru_execute (or voru_replay) on a heap copy of exactly bytes.size() bytes.
inline bool run_exact(temp_db& db, std::string_view bytes, bool replay = false) {
    std::unique_ptr<char[]> copy(new char[bytes.size() ? bytes.size() : 1]);
    if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
    if (replay) return db::voru_replay(db.db, copy.get(), bytes.size());
    result_set rs{};
    bool ok = db::voru_execute(db.db, copy.get(), bytes.size(), rs);
    EXPECT_EQ(rs.columns.size, 0u);
    EXPECT_EQ(rs.rows.size, 0u);
    return ok;
}

// run_exact through voru_execute, by the reason's code name ("ok" when the request succeeded).
inline std::string refusal_exact(temp_db& db, std::string_view bytes) {
    if (run_exact(db, bytes)) return "ok";
    return db::refusal_code_name(db::last_refusal().code);
}

// Payloads of the rows of a row file with R-byte rows (read after the engine closed the file).
inline std::vector<std::string> file_payloads(const std::string& path, uint64_t R) {
    std::string bytes = read_file(path);
    std::vector<std::string> out;
    for (uint64_t at = 0; at + R <= bytes.size(); at += R) out.push_back(bytes.substr(at + 8, R - 8));
    return out;
}

} // namespace zu::test
