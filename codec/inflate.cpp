#include "codec/inflate.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/crc32.h"
#include "base/message_sink.h"
#include "codec/bit_buffer.h"
#include "platform/files.h"

namespace zu::codec {

namespace {

const char* const k_bad_len = "bad len(l != n) in uk_blk_n\n";
const char* const k_no_node = "cant find node in dec_pc\n";
const char* const k_bad_fixed = "bad v in uk_fcm_c\n";
const char* const k_bad_dynamic = "bad v in uk_dcm_col\n";
const char* const k_bad_index = "bad index\n";

constexpr size_t k_input_window = 4194304;
constexpr size_t k_history = 32768;
constexpr size_t k_output_chunk = 262144;
// Room behind the output so that a match (258 bytes) can be copied eight bytes at a time.
constexpr size_t k_output_size = k_history + k_output_chunk + 258 + 16;

// ---------------------------------------------------------------------------------------------
// Decode tables: a primary table indexed by the next `primary` bits (least significant first) and,
// for longer codes, second-level tables indexed by the bits after them. Bit patterns that no code
// starts with stay invalid, so an incomplete code fails on them instead of decoding anything.

constexpr uint32_t k_invalid = 0x80000000u;
constexpr uint32_t k_subtable = 0x40000000u;

struct decode_table {
    static constexpr unsigned max_entries = 1024 + 288 * 32;
    uint32_t entries[max_entries];
    unsigned primary;  // bits of the first lookup
    unsigned secondary; // bits of a second-level lookup

    enum class build_result { ok, empty, over_full };

    // lengths[0..n) are 0..15; n at most 288.
    build_result build(const uint8_t* lengths, unsigned n, unsigned primary_bits) {
        unsigned count[16] = {};
        for (unsigned i = 0; i < n; i++) count[lengths[i]]++;
        count[0] = 0;
        int left = 1;
        unsigned codes = 0, max_len = 0;
        for (unsigned len = 1; len < 16; len++) {
            left = 2 * left - static_cast<int>(count[len]);
            if (left < 0) return build_result::over_full;
            codes += count[len];
            if (count[len]) max_len = len;
        }
        primary = primary_bits;
        secondary = max_len > primary ? max_len - primary : 0;
        const unsigned primary_size = 1u << primary;
        for (unsigned i = 0; i < primary_size; i++) entries[i] = k_invalid;
        if (codes == 0) return build_result::empty;

        unsigned next[16] = {};
        unsigned code = 0;
        for (unsigned len = 1; len < 16; len++) {
            code = (code + count[len - 1]) << 1;
            next[len] = code;
        }
        unsigned used = primary_size;
        const unsigned sub_size = 1u << secondary;
        for (unsigned sym = 0; sym < n; sym++) {
            unsigned len = lengths[sym];
            if (!len) continue;
            uint32_t r = reverse_bits(next[len]++, len);
            uint32_t entry = sym | (len << 16);
            if (len <= primary) {
                for (uint32_t i = r; i < primary_size; i += 1u << len) entries[i] = entry;
                continue;
            }
            uint32_t prefix = r & (primary_size - 1);
            if (!(entries[prefix] & k_subtable)) {
                entries[prefix] = k_subtable | used;
                for (unsigned i = 0; i < sub_size; i++) entries[used + i] = k_invalid;
                used += sub_size;
            }
            uint32_t base = entries[prefix] & 0xFFFF;
            for (uint32_t i = r >> primary; i < sub_size; i += 1u << (len - primary)) entries[base + i] = entry;
        }
        return build_result::ok;
    }

    // The entry for the next bits: symbol in bits 0..15, code length in bits 16..20, or k_invalid.
    uint32_t lookup(uint64_t bits) const {
        uint32_t e = entries[bits & ((1u << primary) - 1)];
        if (e & k_subtable) e = entries[(e & 0xFFFF) + ((bits >> primary) & ((1u << secondary) - 1))];
        return e;
    }
};

struct fixed_tables {
    decode_table literal;
    decode_table distance;
    fixed_tables() {
        uint8_t lengths[288];
        for (unsigned s = 0; s < 288; s++) lengths[s] = fixed_literal_codes[s].length;
        literal.build(lengths, 288, 9);
        uint8_t five[32];
        std::memset(five, 5, sizeof five);
        distance.build(five, 32, 5);
    }
};

const fixed_tables& fixed() {
    static const std::unique_ptr<fixed_tables> tables = std::make_unique<fixed_tables>();
    return *tables;
}

// ---------------------------------------------------------------------------------------------
// Input: a 64-bit accumulator over a byte window. Past the last compressed byte the accumulator is
// fed zero bytes that are counted, so a step that used them is known to have run off the input.

struct bit_reader {
    const uint8_t* next = nullptr;
    const uint8_t* end = nullptr;
    uint64_t bits = 0;    // exactly `count` valid bits; the bits above are zero
    unsigned count = 0;
    uint64_t padded = 0;  // zero bytes fed past the end of the input

    inflate_source* source = nullptr; // null: all input is in [next, end)
    uint8_t* window = nullptr;        // the file input window
    size_t window_size = 0;
    bool exhausted = true;

    bool overrun() const { return padded && count < 8 * padded; }
    // Fewer than n real bits are left in the accumulator (the rest is padding).
    bool short_of(unsigned n) const { return padded && count < 8 * padded + n; }

    // Moves the unread bytes to the front of the window and reads more behind them.
    void refill_window() {
        size_t unread = static_cast<size_t>(end - next);
        std::memmove(window, next, unread);
        uint64_t want = window_size - unread;
        uint64_t left = source->limit - source->consumed;
        if (want > left) want = left;
        size_t got = want ? std::fread(window + unread, 1, static_cast<size_t>(want), source->file) : 0;
        source->consumed += got;
        if (got < want || source->consumed == source->limit) exhausted = true;
        next = window;
        end = window + unread + got;
    }

    // Makes at least 56 bits available (zero bits past the input).
    void fill() {
        if (count >= 56) return;
        if (end - next < 8 && !exhausted) refill_window();
        if (end - next >= 8) {
            uint64_t word;
            std::memcpy(&word, next, 8);
            word = le64(word);
            unsigned take = (63 - count) >> 3; // 1..7 whole bytes
            bits |= (word & ((uint64_t{1} << (8 * take)) - 1)) << count;
            next += take;
            count += 8 * take;
            return;
        }
        while (count <= 56) {
            if (next < end)
                bits |= static_cast<uint64_t>(*next++) << count;
            else
                padded++;
            count += 8;
        }
    }

    static uint64_t le64(uint64_t v) {
        if constexpr (std::endian::native == std::endian::little) return v;
        return __builtin_bswap64(v);
    }

    uint32_t peek(unsigned n) const { return static_cast<uint32_t>(bits & ((uint64_t{1} << n) - 1)); }
    void drop(unsigned n) {
        bits >>= n;
        count -= n;
    }
    // n up to 32 bits; the caller has filled enough.
    uint32_t take(unsigned n) {
        uint32_t v = peek(n);
        drop(n);
        return v;
    }
};

// ---------------------------------------------------------------------------------------------

struct decoder {
    bit_reader in;
    uint8_t* out = nullptr;
    size_t pos = 0;     // bytes in out; [0, pos) is history and not yet flushed output
    size_t flushed = 0; // out[0, flushed) has been handed to the sink
    inflate_sink sink = nullptr;
    void* context = nullptr;
    const inflate_options* options = nullptr;
    inflate_report* report = nullptr;
    std::unique_ptr<decode_table> literal;
    std::unique_ptr<decode_table> distance;
    std::unique_ptr<decode_table> lengths_code;

    void say(const char* message) {
        if (options->collect_messages) {
            if (report->message_count < 4) report->messages[report->message_count] = message;
            report->message_count++;
        } else {
            zu::message("%s", message);
        }
    }

    bool flush() {
        size_t n = pos - flushed;
        if (!n) return true;
        if (options->compute_crc) report->crc = crc32_update(report->crc, out + flushed, n);
        report->output_size += n;
        flushed = pos;
        return sink(context, out + pos - n, n);
    }

    // Keeps room for one more match: flushes and slides the last 32 KiB to the front when full.
    bool make_room() {
        if (pos < k_history + k_output_chunk) return true;
        if (!flush()) return false;
        std::memmove(out, out + pos - k_history, k_history);
        pos = flushed = k_history;
        return true;
    }

    inflate_status stored_block() {
        in.fill();
        unsigned rem = in.count & 7;
        bool legacy = options->alignment == stored_alignment::legacy;
        if (rem == 0 || rem == 1) report->alignment_mattered = true;
        if (!legacy)
            in.drop(rem);
        else if (rem == 0)
            in.drop(8);
        else if (rem != 1)
            in.drop(rem);
        in.fill();
        uint32_t len = in.take(16);
        uint32_t nlen = in.take(16);
        if (in.overrun()) return inflate_status::truncated;
        if ((len ^ 0xFFFF) != nlen) {
            say(k_bad_len);
            return inflate_status::bad_data;
        }
        while (len > 0) {
            if (!make_room()) return inflate_status::write_failed;
            size_t room = k_history + k_output_chunk - pos;
            if ((in.count & 7) == 0) {
                // Whole bytes: first those in the accumulator, then straight from the input.
                while (len > 0 && in.count >= 8 && room > 0) {
                    if (in.short_of(8)) return inflate_status::truncated;
                    out[pos++] = static_cast<uint8_t>(in.take(8));
                    len--;
                    room--;
                }
                if (in.count == 0) {
                    if (in.next == in.end && !in.exhausted) in.refill_window();
                    size_t avail = static_cast<size_t>(in.end - in.next);
                    if (avail == 0) {
                        if (len > 0) return inflate_status::truncated;
                        break;
                    }
                    size_t n = len < avail ? len : avail;
                    if (n > room) n = room;
                    std::memcpy(out + pos, in.next, n);
                    in.next += n;
                    pos += n;
                    len -= static_cast<uint32_t>(n);
                }
            } else {
                // LEN began inside a byte (older files): every byte straddles two input bytes.
                while (len > 0 && room > 0) {
                    in.fill();
                    if (in.short_of(8)) return inflate_status::truncated;
                    out[pos++] = static_cast<uint8_t>(in.take(8));
                    len--;
                    room--;
                }
            }
        }
        return inflate_status::done;
    }

    // Reads one symbol with `table` (its bits already filled). An entry that names no code means
    // truncated input when the bits ran out, bad data otherwise.
    inflate_status decode_symbol(const decode_table& table, uint32_t& sym) {
        uint32_t e = table.lookup(in.bits);
        if (e & k_invalid) {
            if (in.overrun()) return inflate_status::truncated;
            say(k_no_node);
            return inflate_status::bad_data;
        }
        in.drop((e >> 16) & 31);
        sym = e & 0xFFFF;
        return inflate_status::done;
    }

    // Decodes tokens with the given tables up to the end-of-block symbol.
    inflate_status huffman_block(const decode_table& lit, const decode_table* dist, const char* bad_value) {
        for (;;) {
            if (pos >= k_history + k_output_chunk && !make_room()) return inflate_status::write_failed;
            in.fill();
            uint32_t sym;
            if (inflate_status s = decode_symbol(lit, sym); s != inflate_status::done) return s;
            if (sym < 256) {
                if (in.overrun()) return inflate_status::truncated;
                out[pos++] = static_cast<uint8_t>(sym);
                continue;
            }
            if (sym == 256) return in.overrun() ? inflate_status::truncated : inflate_status::done;
            if (sym >= 286) {
                say(bad_value);
                return inflate_status::bad_data;
            }
            const length_base_entry& lb = length_base_table[sym - 257];
            uint32_t length = lb.base_m3 + 3u + in.take(lb.extra);
            if (!dist) {
                say(k_no_node);
                return inflate_status::bad_data;
            }
            uint32_t code;
            if (inflate_status s = decode_symbol(*dist, code); s != inflate_status::done) return s;
            if (code >= 30) { // codes 30 and 31 name no distance
                if (in.overrun()) return inflate_status::truncated;
                say(bad_value);
                return inflate_status::bad_data;
            }
            const distance_base_entry& db = distance_base_table[code];
            uint32_t distance = db.base_m1 + 1u + in.take(db.extra);
            if (in.overrun()) return inflate_status::truncated;
            if (distance > pos) { // reaches before the first byte of the stream
                say(bad_value);
                return inflate_status::bad_data;
            }
            copy_match(distance, length);
        }
    }

    void copy_match(size_t distance, size_t length) {
        uint8_t* dst = out + pos;
        const uint8_t* src = dst - distance;
        pos += length;
        if (distance >= 8) {
            // Eight bytes at a time; may write up to 7 bytes past the match (inside the slack).
            for (size_t i = 0; i < length; i += 8) std::memcpy(dst + i, src + i, 8);
        } else if (distance == 1) {
            std::memset(dst, *src, length);
        } else {
            for (size_t i = 0; i < length; i++) dst[i] = src[i];
        }
    }

    // Reads one code-length sequence of n entries with the code-length code.
    inflate_status read_lengths(uint8_t* target, unsigned n) {
        unsigned i = 0;
        while (i < n) {
            in.fill();
            uint32_t sym;
            if (inflate_status s = decode_symbol(*lengths_code, sym); s != inflate_status::done) return s;
            if (sym < 16) {
                target[i++] = static_cast<uint8_t>(sym);
                continue;
            }
            unsigned repeat;
            uint8_t value = 0;
            if (sym == 16) {
                if (i == 0) { // nothing to repeat yet
                    say(k_bad_index);
                    return inflate_status::bad_data;
                }
                value = target[i - 1];
                repeat = 3 + in.take(2);
            } else if (sym == 17) {
                repeat = 3 + in.take(3);
            } else {
                repeat = 11 + in.take(7);
            }
            if (repeat > n - i) { // cut at the end of the sequence; decoding goes on
                say(k_bad_index);
                repeat = n - i;
            }
            std::memset(target + i, value, repeat);
            i += repeat;
        }
        return in.overrun() ? inflate_status::truncated : inflate_status::done;
    }

    inflate_status dynamic_block() {
        if (!literal) {
            // Every entry a lookup can reach is written by build.
            literal.reset(new decode_table);
            distance.reset(new decode_table);
            lengths_code.reset(new decode_table);
        }
        in.fill();
        unsigned hlit = in.take(5) + 257;
        unsigned hdist = in.take(5) + 1;
        unsigned hclen = in.take(4) + 4;
        uint8_t cl[19] = {};
        for (unsigned i = 0; i < hclen; i++) {
            in.fill();
            cl[code_length_order[i]] = static_cast<uint8_t>(in.take(3));
        }
        if (in.overrun()) return inflate_status::truncated;
        if (lengths_code->build(cl, 19, 7) == decode_table::build_result::over_full) {
            say(k_no_node);
            return inflate_status::bad_data;
        }
        uint8_t lit_len[288], dist_len[32];
        inflate_status s = read_lengths(lit_len, hlit);
        if (s != inflate_status::done) return s;
        s = read_lengths(dist_len, hdist);
        if (s != inflate_status::done) return s;
        // An empty literal/length code fails on its first symbol; an empty distance code only
        // when a match needs it.
        if (literal->build(lit_len, hlit, 10) == decode_table::build_result::over_full ||
            distance->build(dist_len, hdist, 10) == decode_table::build_result::over_full) {
            say(k_no_node);
            return inflate_status::bad_data;
        }
        return huffman_block(*literal, distance.get(), k_bad_dynamic);
    }

    inflate_status run() {
        for (;;) {
            in.fill();
            if (in.overrun()) return inflate_status::truncated;
            uint32_t header = in.take(3);
            bool final = header & 1;
            unsigned type = header >> 1;
            if (in.overrun()) return inflate_status::truncated;
            inflate_status s;
            if (type == 0) {
                s = stored_block();
            } else if (type == 1) {
                s = huffman_block(fixed().literal, &fixed().distance, k_bad_fixed);
            } else if (type == 2) {
                s = dynamic_block();
            } else {
                report->final_seen = final;
                return inflate_status::reserved_type;
            }
            if (s != inflate_status::done) return s;
            if (final) {
                report->final_seen = true;
                return inflate_status::done;
            }
        }
    }
};

bool run_decoder(decoder& d, const inflate_options& options, inflate_report& report) {
    report = inflate_report{};
    d.options = &options;
    d.report = &report;
    // Freed on every way out, an exception from the sink or the report included.
    std::unique_ptr<uint8_t, void (*)(void*)> out(static_cast<uint8_t*>(std::malloc(k_output_size)), &std::free);
    d.out = out.get();
    if (!d.out) {
        report.status = inflate_status::no_memory;
        return false;
    }
    inflate_status s = d.run();
    if (!d.flush() && s != inflate_status::no_memory) s = inflate_status::write_failed;
    d.out = nullptr;
    report.status = s;
    return s == inflate_status::done;
}

bool vector_sink(void* context, const uint8_t* data, size_t length) {
    auto* v = static_cast<std::vector<uint8_t>*>(context);
    v->insert(v->end(), data, data + length);
    return true;
}

bool file_sink(void* context, const uint8_t* data, size_t length) {
    return platform::write_all(static_cast<FILE*>(context), data, length);
}

bool null_sink(void*, const uint8_t*, size_t) { return true; }

} // namespace

void inflate_report::print_messages() const {
    unsigned n = message_count < 4 ? message_count : 4;
    for (unsigned i = 0; i < n; i++) message("%s", messages[i]);
}

bool inflate_file(inflate_source& source, inflate_sink sink, void* context, const inflate_options& options,
                  inflate_report& report) {
    decoder d;
    // A small member needs no more window than its own size.
    uint64_t left = source.limit > source.consumed ? source.limit - source.consumed : 0;
    size_t window_size = left < k_input_window ? static_cast<size_t>(left < 65536 ? 65536 : left) : k_input_window;
    std::unique_ptr<uint8_t[]> window(new (std::nothrow) uint8_t[window_size]);
    if (!window) {
        report = inflate_report{};
        report.status = inflate_status::no_memory;
        return false;
    }
    d.in.source = &source;
    d.in.window = window.get();
    d.in.window_size = window_size;
    d.in.next = d.in.end = window.get();
    d.in.exhausted = !source.file || source.consumed >= source.limit;
    d.sink = sink;
    d.context = context;
    return run_decoder(d, options, report);
}

bool inflate_buffer(const uint8_t* data, size_t length, std::vector<uint8_t>& out, const inflate_options& options,
                    inflate_report& report) {
    decoder d;
    d.in.next = data;
    d.in.end = data + length;
    d.sink = vector_sink;
    d.context = &out;
    return run_decoder(d, options, report);
}

bool uk_h(inflate_source& source, FILE* out) {
    inflate_options options;
    inflate_report report;
    if (out)
        inflate_file(source, file_sink, out, options, report);
    else
        inflate_file(source, null_sink, nullptr, options, report);
    return !(report.status == inflate_status::reserved_type && !report.final_seen);
}

} // namespace zu::codec
