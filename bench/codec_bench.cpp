// Compression and decompression speed of the engine's DEFLATE code against zlib (levels 6 and 1),
// on row-file-like data and on text. After the runs it prints our speed and size relative to zlib.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "codec/deflate.h"
#include "codec/inflate.h"

namespace {

using bytes = std::vector<uint8_t>;
// Both inputs are cut to exactly this size, 4,194,304 bytes, so figures for the two kinds compare
// directly and the length fits zlib's 32-bit uInt counters.
constexpr size_t k_size = 4 << 20;

// Lays out 48-byte rows: a little-endian 8-byte time at 0, a 4-byte value from 1000 to 1049 at 8,
// a double at 16, a length byte at 24 and five letters at 25. The remaining bytes stay zero. The
// fixed seed gives the same bytes on every run, so sizes can be compared between builds.
bytes row_data() {
    std::mt19937 rng(11);
    bytes b;
    uint64_t t = 1'700'000'000'000'000'000ull;
    while (b.size() < k_size) {
        // Steps vary from 1,000,000 to 1,000,999, so the low bytes of the time change from row to
        // row while the high ones mostly repeat.
        t += 1'000'000 + rng() % 1000;
        uint8_t row[48] = {};
        for (int i = 0; i < 8; i++) row[i] = static_cast<uint8_t>(t >> (8 * i));
        uint32_t v = 1000 + rng() % 50;
        for (int i = 0; i < 4; i++) row[8 + i] = static_cast<uint8_t>(v >> (8 * i));
        double d = 20.0 + (rng() % 1000) / 100.0;
        std::memcpy(row + 16, &d, 8);
        row[24] = 5;
        // Both words have five letters, matching the length byte above; no terminator is copied.
        std::memcpy(row + 25, rng() % 2 ? "alpha" : "gamma", 5);
        b.insert(b.end(), row, row + sizeof row);
    }
    // The loop stops after 87,382 rows, or 4,194,336 bytes, so this drops the last 32 bytes and
    // leaves the final row incomplete.
    b.resize(k_size);
    return b;
}

bytes text_data() {
    static const char* words[] = {"time", "series", "database", "the", "of", "rows", "and", "table", "push",
                                  "view", "a", "value", "between", "where", "backup", "restore", "field",
                                  "datetime", "string", "compressed", "index", "for", "with", "into", "server"};
    std::mt19937 rng(12);
    std::string s;
    while (s.size() < k_size) {
        s += words[rng() % (sizeof words / sizeof *words)];
        if (rng() % 7 == 0) s += std::to_string(rng() % 10000);
        s += rng() % 11 == 0 ? ".\n" : " ";
    }
    s.resize(k_size);
    return bytes(s.begin(), s.end());
}

// The first call builds both inputs, whichever kind is asked for. The benchmarks call this before
// their timed loops, which keeps generation out of the figures.
const bytes& input(int kind) {
    static const bytes rows = row_data();
    static const bytes text = text_data();
    return kind == 0 ? rows : text;
}

const char* kind_name(int kind) { return kind == 0 ? "rows" : "text"; }

bytes zlib_pack(const bytes& in, int level) {
    z_stream z{};
    // Negative window bits select raw DEFLATE with a 32 KiB window and no zlib header or checksum;
    // zlib_unpack must pass the same -15.
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size for these settings, so a single deflate call with
    // Z_FINISH can complete; total_out then trims the buffer.
    bytes out(deflateBound(&z, in.size()));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The caller must size `out` to the full unpacked length beforehand, as its size is the room given
// to inflate. Z_STREAM_END means the whole stream was decoded within that room.
bool zlib_unpack(const bytes& in, bytes& out) {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

bytes ours_pack(const bytes& in) {
    bytes out;
    out.reserve(in.size() + in.size() / 8 + 1024);
    zu::codec::deflate_buffer(in.data(), in.size(), out);
    return out;
}

// Keyed by the library's run name, such as "BM_compress_zlib/0/6", whereas g_size uses labels such
// as "zlib6/rows".
std::map<std::string, double> g_speed; // MB/s by benchmark label
std::map<std::string, size_t> g_size;  // compressed bytes by label

// Call after the timed loop, when the iteration count is final. Throughput counts raw bytes, not
// packed ones, so codecs with different ratios stay comparable.
void finish(benchmark::State& state, const std::string& label, size_t raw, size_t packed) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw));
    state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(raw);
    g_size[label] = packed;
}

void BM_compress_ours(benchmark::State& state) {
    const bytes& in = input(static_cast<int>(state.range(0)));
    size_t packed = 0;
    for (auto _ : state) packed = ours_pack(in).size();
    finish(state, std::string("ours/") + kind_name(static_cast<int>(state.range(0))), in.size(), packed);
}

void BM_compress_zlib(benchmark::State& state) {
    const bytes& in = input(static_cast<int>(state.range(0)));
    int level = static_cast<int>(state.range(1));
    size_t packed = 0;
    for (auto _ : state) packed = zlib_pack(in, level).size();
    finish(state, "zlib" + std::to_string(level) + "/" + kind_name(static_cast<int>(state.range(0))), in.size(),
           packed);
}

void BM_decompress_ours(benchmark::State& state) {
    const bytes& in = input(static_cast<int>(state.range(0)));
    // Packed once outside the loop, so compression is not timed.
    bytes packed = ours_pack(in);
    bytes out;
    out.reserve(in.size());
    for (auto _ : state) {
        // clear() keeps the reserved capacity, so later rounds reuse the same memory.
        out.clear();
        zu::codec::inflate_report report;
        if (!zu::codec::inflate_buffer(packed.data(), packed.size(), out, {}, report) || out != in)
            state.SkipWithError("round trip failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_decompress_zlib(benchmark::State& state) {
    const bytes& in = input(static_cast<int>(state.range(0)));
    bytes packed = zlib_pack(in, static_cast<int>(state.range(1)));
    bytes out(in.size());
    for (auto _ : state)
        if (!zlib_unpack(packed, out)) state.SkipWithError("zlib failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

// The arguments become part of the run names, which print_summary spells out again; change both
// together.
BENCHMARK(BM_compress_ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_compress_zlib)->Args({0, 6})->Args({1, 6})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_decompress_ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_decompress_zlib)->Args({0, 6})->Args({1, 6})->Unit(benchmark::kMillisecond);

// Console output as usual, and each run's throughput kept for the summary.
class summary_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            // Decimal megabytes: 250,000,000 bytes per second is stored as 250. A later run of the
            // same name replaces the earlier figure.
            if (it != r.counters.end()) g_speed[r.benchmark_name()] = it->second / 1e6;
        }
    }
};

double speed(const std::string& name) { return bench::figure(g_speed, name); }

void print_summary() {
    std::printf("\nsummary (ours relative to zlib; speed > 1 means ours is faster, size < 1 means ours is smaller)\n");
    for (int kind = 0; kind < 2; kind++) {
        std::string k = std::to_string(kind);
        std::string n = kind_name(kind);
        double ours_c = speed("BM_compress_ours/" + k);
        double ours_d = speed("BM_decompress_ours/" + k);
        for (int level : {6, 1}) {
            std::string l = std::to_string(level);
            double z_c = speed("BM_compress_zlib/" + k + "/" + l);
            std::printf("%s: compress %.1f MB/s vs zlib %d %.1f MB/s: speed x%.2f, size x%.2f (%zu vs %zu bytes)\n",
                        n.c_str(), ours_c, level, z_c, bench::ratio(ours_c, z_c),
                        static_cast<double>(g_size["ours/" + n]) / static_cast<double>(g_size["zlib" + l + "/" + n]),
                        g_size["ours/" + n], g_size["zlib" + l + "/" + n]);
        }
        // Decompression is registered for level 6 only, hence the fixed suffix outside the level
        // loop.
        double z_d = speed("BM_decompress_zlib/" + k + "/6");
        std::printf("%s: decompress %.1f MB/s vs zlib %.1f MB/s: speed x%.2f\n", n.c_str(), ours_d, z_d,
                    bench::ratio(ours_d, z_d));
    }
}

} // namespace

int main(int argc, char** argv) { return bench::run_with_summary<summary_reporter>(argc, argv, print_summary); }
