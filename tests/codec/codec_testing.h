// Helpers shared by the codec tests: data generators, zlib as an outside decoder and encoder, and a
// temporary working folder.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace codec_testing {

using bytes = std::vector<uint8_t>;

inline bytes from_text(const std::string& s) { return bytes(s.begin(), s.end()); }

inline bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// English-like words with punctuation and line breaks.
inline bytes text_bytes(size_t n, uint32_t seed) {
    static const char* words[] = {"the", "time", "series", "of", "rows", "table", "value", "push", "view",
                                  "between", "and", "a", "backup", "restore", "field", "datetime",
                                  "compressed", "window", "match", "length", "distance", "code"};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) {
        s += words[rng() % (sizeof words / sizeof *words)];
        unsigned r = rng() % 13;
        s += r == 0 ? ".\n" : r == 1 ? ", " : " ";
    }
    s.resize(n);
    return from_text(s);
}

// Fixed-width rows: an increasing time key, small counters, a float-ish field and a short name.
inline bytes row_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    bytes b;
    b.reserve(n + 64);
    uint64_t t = 1'700'000'000'000'000'000ull;
    while (b.size() < n) {
        t += 1'000'000 + rng() % 1000;
        uint8_t row[48] = {};
        for (int i = 0; i < 8; i++) row[i] = static_cast<uint8_t>(t >> (8 * i));
        uint32_t v = 1000 + rng() % 50;
        for (int i = 0; i < 4; i++) row[8 + i] = static_cast<uint8_t>(v >> (8 * i));
        row[16] = static_cast<uint8_t>(rng() % 4);
        row[17] = 'A' + static_cast<uint8_t>(rng() % 3);
        row[18] = 'X';
        b.insert(b.end(), row, row + sizeof row);
    }
    b.resize(n);
    return b;
}

// Raw inflate (no header) with zlib; false when zlib rejects the stream.
inline bool zlib_inflate(const bytes& in, bytes& out, int window_bits = -15) {
    z_stream z{};
    if (inflateInit2(&z, window_bits) != Z_OK) return false;
    out.clear();
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    uint8_t buf[65536];
    int rc;
    do {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
    } while (rc == Z_OK);
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

// Raw deflate with zlib; a sync flush every `flush_every` input bytes when it is not 0.
inline bytes zlib_deflate(const bytes& in, int level, int strategy = Z_DEFAULT_STRATEGY, size_t flush_every = 0,
                          int window_bits = -15) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, strategy);
    bytes out(deflateBound(&z, static_cast<uLong>(in.size())) + 1024 + in.size() / 100);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    size_t at = 0;
    size_t step = flush_every ? flush_every : in.size();
    do {
        size_t n = in.size() - at < step ? in.size() - at : step;
        z.next_in = const_cast<Bytef*>(in.data() + at);
        z.avail_in = static_cast<uInt>(n);
        at += n;
        deflate(&z, at == in.size() ? Z_FINISH : Z_SYNC_FLUSH);
    } while (at < in.size());
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline bytes read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& p, const bytes& b) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Runs each test in a fresh temporary folder as the working folder.
class temp_folder_test : public ::testing::Test {
    zu::test::temp_folder folder_;
};

} // namespace codec_testing
