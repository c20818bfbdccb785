/*
 * Compresses a stream chunk by chunk: each chunk is tokenized against the shared window, the token
 * count picks the block form, and the bits go out least significant first. deflate_stream keeps
 * the window and the bit position between chunks, handing on complete bytes and carrying an
 * unfinished byte to the next call; open must come first and close last. deflate_buffer drives
 * such a stream over memory.
 */
#include "codec/deflate.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "codec/bit_buffer.h"
#include "codec/bit_writer.h"
#include "codec/huffman.h"

namespace zu::codec {

namespace {

enum deflate_block_type : uint32_t { block_stored = 0, block_fixed = 1, block_dynamic = 2 };

// bit_writer sends the low bit first while Huffman codes go high bit first, so codes are stored
// reversed: literal 0 has the 8-bit code 00110000 and is kept as 00001100.
struct reversed_fixed_codes {
    uint16_t literal[288];
    uint8_t literal_length[288];
    uint16_t distance[32];
};

constexpr reversed_fixed_codes make_reversed_fixed() {
    reversed_fixed_codes r{};
    for (unsigned s = 0; s < 288; s++) {
        r.literal[s] = static_cast<uint16_t>(reverse_bits(fixed_literal_codes[s].code, fixed_literal_codes[s].length));
        r.literal_length[s] = fixed_literal_codes[s].length;
    }
    for (unsigned c = 0; c < 32; c++) r.distance[c] = static_cast<uint16_t>(reverse_bits(c, 5));
    return r;
}

constexpr reversed_fixed_codes k_fixed = make_reversed_fixed();

// Code tables ready for least-significant-first writing.
struct block_codes {
    // The pointers are borrowed, so the arrays must outlive the put_tokens call.
    const uint16_t* literal;
    const uint8_t* literal_length;
    const uint16_t* distance;
    const uint8_t* distance_length;
};

void put_header(bit_writer& w, bool final, deflate_block_type type) {
    w.put((final ? 1u : 0u) | (static_cast<uint32_t>(type) << 1), 3);
}

void put_tokens(bit_writer& w, const std::vector<lz77_token>& tokens, const block_codes& c) {
    for (const lz77_token& t : tokens) {
        // Length 0 marks a literal; a match has length 3 or more, which the index t.length - 3
        // relies on.
        if (t.length == 0) {
            w.put(c.literal[t.literal], c.literal_length[t.literal]);
            continue;
        }
        const length_lookup_entry& l = length_code_lookup[t.length - 3];
        unsigned symbol = 257u + l.index;
        w.put(c.literal[symbol], c.literal_length[symbol]);
        // The extra bits hold the offset from the code's base: length 12 falls under symbol 265
        // (base 11, one extra bit), so 12 - 3 - 8 = 1 is sent.
        w.put(t.length - 3u - length_base_table[l.index].base_m3, l.extra);
        const distance_lookup_entry& d = distance_code_lookup[t.distance - 1];
        w.put(c.distance[d.code], c.distance_length[d.code]);
        // Distance 6 likewise takes code 4 with base 5 and sends 6 - 1 - 4 = 1 in one bit.
        w.put(t.distance - 1u - distance_base_table[d.code].base_m1, d.extra);
    }
    w.put(c.literal[256], c.literal_length[256]);
}

void write_fixed_block(bit_writer& w, const std::vector<lz77_token>& tokens, bool final) {
    static constexpr uint8_t five[32] = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
                                         5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
    put_header(w, final, block_fixed);
    put_tokens(w, tokens, {k_fixed.literal, k_fixed.literal_length, k_fixed.distance, five});
}

void reverse_codes(const uint8_t* lengths, uint16_t* codes, unsigned n) {
    canonical_codes(lengths, n, codes);
    for (unsigned i = 0; i < n; i++) codes[i] = static_cast<uint16_t>(reverse_bits(codes[i], lengths[i]));
}

std::vector<symbol_frequency> items_of(const uint32_t* counts, unsigned n) {
    std::vector<symbol_frequency> items;
    for (unsigned s = 0; s < n; s++)
        if (counts[s]) items.push_back({static_cast<uint16_t>(s), counts[s]});
    return items;
}

// Code lengths of one alphabet within the limit; a lone symbol gets one bit, as RFC 1951 codes it.
bool lengths_of(const uint32_t* counts, unsigned n, unsigned limit, uint8_t* lengths) {
    std::memset(lengths, 0, n);
    std::vector<symbol_frequency> items = items_of(counts, n);
    // A chunk without matches has no distance symbols; all lengths then stay 0 and that counts as
    // success.
    if (items.empty()) return true;
    if (!huffman_code_lengths(items.data(), items.size(), limit, lengths, n)) return false;
    if (items.size() == 1) lengths[items[0].symbol] = 1;
    return true;
}

// False only when no length-limited code exists (never for DEFLATE's alphabet sizes).
bool write_dynamic_block(bit_writer& w, const std::vector<lz77_token>& tokens, bool final) {
    uint32_t lit_count[288] = {};
    uint32_t dist_count[32] = {};
    for (const lz77_token& t : tokens) {
        if (t.length == 0) {
            lit_count[t.literal]++;
        } else {
            lit_count[257 + length_code_lookup[t.length - 3].index]++;
            dist_count[distance_code_lookup[t.distance - 1].code]++;
        }
    }
    // put_tokens ends each block with symbol 256, which needs a code though no token carries it.
    lit_count[256]++;

    uint8_t lit_len[288], dist_len[32];
    if (!lengths_of(lit_count, 288, 15, lit_len) || !lengths_of(dist_count, 32, 15, dist_len)) return false;

    // Trailing unused symbols are not sent, but the lengths up to symbol 256 and one distance
    // length are, since the header stores the counts less 257 and less 1. Symbols 286 and 287 are
    // never counted, so the literal count stays within 286 and fits its 5 bits.
    unsigned lit_sent = 288;
    while (lit_sent > 257 && lit_len[lit_sent - 1] == 0) lit_sent--;
    unsigned dist_sent = 32;
    while (dist_sent > 1 && dist_len[dist_sent - 1] == 0) dist_sent--;

    // Two separate run-length sequences: no run crosses from one to the other.
    code_length_entries lit_rle, dist_rle;
    code_length_sequence(lit_len, lit_sent, lit_rle);
    code_length_sequence(dist_len, dist_sent, dist_rle);

    uint32_t cl_count[19] = {};
    for (uint64_t i = 0; i < lit_rle.count; i++) cl_count[lit_rle.symbol[i]]++;
    for (uint64_t i = 0; i < dist_rle.count; i++) cl_count[dist_rle.symbol[i]]++;
    uint8_t cl_len[19];
    if (!lengths_of(cl_count, 19, 7, cl_len)) return false;
    uint16_t cl_code[19];
    reverse_codes(cl_len, cl_code, 19);

    uint8_t cl_ordered[19];
    // Lengths go out in DEFLATE's fixed order, where symbol 16 comes first and symbol 0 fourth;
    // zeros at the end are cut, down to four entries at least.
    for (unsigned s = 0; s < 19; s++) cl_ordered[code_length_position[s]] = cl_len[s];
    unsigned cl_sent = 19;
    while (cl_sent > 4 && cl_ordered[cl_sent - 1] == 0) cl_sent--;

    // Nothing is written before this point, so a false return leaves the output untouched for the
    // caller's fixed block.
    put_header(w, final, block_dynamic);
    w.put(lit_sent - 257, 5);
    w.put(dist_sent - 1, 5);
    w.put(cl_sent - 4, 4);
    for (unsigned i = 0; i < cl_sent; i++) w.put(cl_ordered[i], 3);
    for (const code_length_entries* e : {&lit_rle, &dist_rle}) {
        for (uint64_t i = 0; i < e->count; i++) {
            w.put(cl_code[e->symbol[i]], cl_len[e->symbol[i]]);
            w.put(e->extra_value[i] & ((1u << e->extra_bits[i]) - 1), e->extra_bits[i]);
        }
    }

    uint16_t lit_code[288], dist_code[32];
    reverse_codes(lit_len, lit_code, 288);
    reverse_codes(dist_len, dist_code, 32);
    put_tokens(w, tokens, {lit_code, lit_len, dist_code, dist_len});
    return true;
}

void write_stored_blocks(bit_writer& w, const uint8_t* chunk, uint64_t length, bool final) {
    uint64_t at = 0;
    do {
        uint64_t piece = length - at < deflate_stored_piece ? length - at : deflate_stored_piece;
        bool last = at + piece == length;
        put_header(w, final && last, block_stored);
        // LEN and NLEN start at the next byte boundary, as RFC 1951 sets them.
        w.align();
        // A piece of at most 65529 bytes fits the 16-bit length; a piece of 5 gives 0x0005 and its
        // complement 0xFFFA.
        w.put(static_cast<uint32_t>(piece), 16);
        w.put(static_cast<uint32_t>(~piece & 0xFFFF), 16);
        uint64_t position = w.finish();
        // The writer sits on a byte boundary after the 32 bits of lengths, so the bytes can be
        // copied in right there; it must restart behind them because the copy does not move it.
        std::memcpy(w.out + (position >> 3), chunk + at, piece);
        w.start(w.out, position + 8 * piece);
        at += piece;
    } while (at < length);
}

bool memory_sink(void* context, const uint8_t* data, size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), data, data + length);
    return true;
}

} // namespace

uint64_t deflate_chunk(const uint8_t* chunk, uint64_t length, uint8_t* out, uint64_t start,
                       lz77_window& window, bool final, uint64_t max_match) {
    std::vector<lz77_token> tokens;
    tokens.reserve(length < 32768 ? length + 1 : 32768);
    if (!lz77_tokenize(chunk, length, tokens, window, max_match)) return deflate_failed;

    // The band test in single precision, as the format's choice was defined.
    float t = static_cast<float>(tokens.size());
    float n = static_cast<float>(length);
    bit_writer w;
    w.start(out, start);
    // For 1000 bytes, 500 to 750 tokens give a fixed block, fewer a dynamic one and more stored
    // ones. An empty chunk without tokens also lands here and writes just the end symbol.
    if (!(n * 0.5f > t || t > n * 0.75f)) {
        write_fixed_block(w, tokens, final);
    } else if (n * 0.5f > t) {
        if (!write_dynamic_block(w, tokens, final)) {
            w.start(out, start);
            write_fixed_block(w, tokens, final);
        }
    } else {
        write_stored_blocks(w, chunk, length, final);
    }
    return w.finish();
}

bool deflate_stream::open() {
    std::memset(this, 0, sizeof *this);
    out = static_cast<uint8_t*>(std::malloc(deflate_chunk_room(deflate_chunk_size) + 1));
    if (!out) return false;
    if (!window.create()) {
        std::free(out);
        out = nullptr;
        return false;
    }
    position = 7;
    return true;
}

bool deflate_stream::write(const uint8_t* chunk, uint64_t length, bool final, byte_sink sink, void* context) {
    if (finished || length > deflate_chunk_size) return false;
    // Carry the partial byte of the previous chunk to the front.
    if ((position & 7) != 7) out[0] = out[position >> 3];
    position &= 7;
    uint64_t p = deflate_chunk(chunk, length, out, position, window, final, lz77_max_match);
    if (p == deflate_failed) return false;
    uint64_t complete = p >> 3;
    // If p is 804, byte 100 holds 3 bits: 100 bytes are complete, and the final chunk sends 101.
    uint64_t bytes = complete + ((final && (p & 7) != 7) ? 1 : 0);
    if (bytes && !sink(context, out, bytes)) return false;
    position = p;
    finished = final;
    return true;
}

void deflate_stream::close() {
    // out is null after a failed open or an earlier close, so the window is released just once and
    // only if it was created.
    if (out) window.release();
    std::free(out);
    out = nullptr;
}

bool deflate_buffer(const uint8_t* data, uint64_t length, std::vector<uint8_t>& out) {
    deflate_stream s;
    if (!s.open()) return false;
    bool ok = true;
    uint64_t at = 0;
    // The loop runs at least once, so empty input still yields a final block.
    do {
        uint64_t piece = length - at > deflate_chunk_size ? deflate_chunk_size : length - at;
        bool final = at + piece == length;
        ok = s.write(data + at, piece, final, memory_sink, &out);
        at += piece;
    } while (ok && at < length);
    s.close();
    return ok;
}

} // namespace zu::codec
