/*
 * Reduces text of any length to a fixed-size digest and compares such texts. password_digest
 * builds salted texts and passes each to digest_hash, which pads it to whole blocks, runs them
 * through hash_block and hashes the joined 16-byte results again until a single block remains. A
 * chaining word links the blocks, so they must be hashed in order. The results rest on the output
 * sequences that the C++ standard fixes for its Mersenne Twisters, so changing a seed, the number
 * of draws or the byte order changes the digests.
 */
#include "server/password_digest.h"

#include <cstring>
#include <initializer_list>
#include <random>
#include <utility>

#include "base/little_endian.h"

namespace zu::server {

namespace {

constexpr char prefix_letter = 'q';
constexpr char suffix_letter = 'v';
constexpr char first_salt[] = "Zu7#kD2!mW9$pL4&"; // 16 characters
constexpr char second_salt[] = "x5@Rn8";          // 6 characters
static_assert(sizeof first_salt - 1 == 16 && sizeof second_salt - 1 == 6);

// Row and column numbers 0 to 3.
constexpr uint8_t first_table[4][4] = {{2, 0, 3, 1}, {1, 3, 0, 2}, {3, 1, 2, 0}, {0, 2, 1, 3}};
// Read as row numbers (0 to 9) and as word positions (0 to 15): every entry stays below 10.
constexpr uint8_t second_table[10][4] = {{7, 2, 9, 4}, {1, 8, 3, 6}, {5, 0, 7, 2}, {9, 4, 1, 8}, {3, 6, 5, 0},
                                         {8, 1, 6, 3}, {0, 5, 2, 9}, {4, 9, 8, 1}, {6, 3, 0, 7}, {2, 7, 4, 5}};

constexpr uint64_t block_bytes = 64;

// A byte read as a signed 8-bit number and widened: 0x80 and above give the upper 24 bits set.
uint32_t signed_seed(char byte) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(byte))); }

void append_hex(xstring& out, const uint8_t* bytes, uint64_t n) {
    static const char digits[] = "0123456789ABCDEF";
    for (uint64_t i = 0; i < n; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
}

// The mixed word of one draw chain's sixteen halves.
uint32_t mix(const uint32_t (&u)[16]) {
    // Each of the four words leaves out one index from each of the groups 4-7, 8-11 and 12-15: a
    // skips 4, 8 and 12, b skips 5, 9 and 13, and so on. Each is then XORed with its own word from
    // u[0] to u[3], so all sixteen halves take part.
    uint32_t a = (((u[5] ^ u[10] ^ u[15]) & (u[6] ^ u[11] ^ u[13]) & (u[7] ^ u[9] ^ u[14])) | (u[7] ^ u[10] ^ u[13]) |
                  (u[5] ^ u[11] ^ u[14]) | (u[6] ^ u[9] ^ u[15])) ^
                 u[0];
    uint32_t b = (((u[4] ^ u[10] ^ u[15]) & (u[7] ^ u[8] ^ u[14]) & (u[6] ^ u[11] ^ u[12])) | (u[4] ^ u[11] ^ u[14]) |
                  (u[7] ^ u[10] ^ u[12]) | (u[6] ^ u[8] ^ u[15])) ^
                 u[1];
    uint32_t c = (((u[4] ^ u[9] ^ u[15]) & (u[7] ^ u[8] ^ u[13]) & (u[5] ^ u[11] ^ u[12])) | (u[5] ^ u[8] ^ u[15]) |
                  (u[4] ^ u[11] ^ u[13]) | (u[7] ^ u[9] ^ u[12])) ^
                 u[2];
    uint32_t d = (((u[6] ^ u[8] ^ u[13]) & (u[4] ^ u[9] ^ u[14]) & (u[5] ^ u[10] ^ u[12])) | (u[6] ^ u[9] ^ u[12]) |
                  (u[5] ^ u[8] ^ u[14]) | (u[4] ^ u[10] ^ u[13])) ^
                 u[3];
    return ((a | b) & c) | d;
}

// One 64-byte block: 16 output bytes appended to out; `chain` carries the chaining word in and out.
void hash_block(const char* block, bool first, uint32_t& chain, xstring& out) {
    uint32_t mixed[16];
    for (int k = 0; k < 16; ++k) {
        uint32_t seed = load_le32(block + 4 * k);
        if (!first) seed ^= chain;
        // Only the first draw after each seeding is used, and it becomes the next seed. Eight
        // draws give sixteen halves, the low half at the even index and the high half at the odd
        // one.
        std::mt19937_64 generator(uint64_t{seed});
        uint32_t halves[16];
        uint64_t draw = generator();
        for (int m = 0; m < 8; ++m) {
            if (m > 0) {
                generator.seed(draw);
                draw = generator();
            }
            halves[2 * m] = static_cast<uint32_t>(draw);
            halves[2 * m + 1] = static_cast<uint32_t>(draw >> 32);
        }
        mixed[k] = mix(halves);
        // Each new word, from the third on, feeds back into all words but the one just before it.
        if (k >= 2)
            for (int j = 0; j <= k - 2; ++j) mixed[j] ^= mixed[k];
    }
    chain = mixed[0];
    // The top two bits give t from 0 to 3, which fits both tables. For t = 0: a = 2, b = 3, e = 1
    // and f = 8, so row 8 selects words 6, 3, 0 and 7 as the block's output.
    uint32_t t = chain >> 30;
    uint8_t a = first_table[t][t];
    uint8_t b = first_table[a][t];
    uint8_t e = second_table[b][a];
    uint8_t f = second_table[e][1];
    char bytes[16];
    for (int i = 0; i < 4; ++i) store_le32(bytes + 4 * i, mixed[second_table[f][i]]);
    out.append_bytes(bytes, sizeof bytes);
}

} // namespace

xstring digest_pad(const xstring& data) {
    uint64_t n = data.length;
    uint64_t r = n % block_bytes;
    if (r == 0) return xstring::copy(data);
    // Sized once: a growing copy would free buffers that held password bytes without wiping them.
    xstring out;
    out.resize(n + block_bytes - r);
    std::memcpy(out.data, data.data, n);
    // A remainder other than 0 means that n is at least 1, so the first byte exists and x % n
    // below never divides by zero.
    std::mt19937 generator(signed_seed(data.data[0]));
    for (uint64_t i = 0; i < block_bytes - r; ++i) {
        uint32_t x = generator();
        uint32_t y = generator();
        out.data[n + i] = static_cast<char>(static_cast<uint8_t>(y >> 24) ^ static_cast<uint8_t>(data.data[x % n]));
        // The byte read here is already set, since i + 1 is at most n + i. With n = 1 it is the
        // pad byte just written, so the two lines cannot change places.
        generator.seed(signed_seed(out.data[i + 1]));
    }
    return out;
}

xstring digest_hash(const xstring& data) {
    if (data.length == 0) return xstring{};
    xstring padded = digest_pad(data);
    uint64_t blocks = padded.length / block_bytes;
    xstring raw;
    uint32_t chain = 0;
    for (uint64_t j = 0; j < blocks; ++j) hash_block(padded.data + j * block_bytes, j == 0, chain, raw);
    // The padded copy contains the whole input, so it is wiped as soon as its blocks are hashed.
    wipe_release(padded);
    // Each round turns 64 bytes into 16, so the recursion ends. Five blocks give 80 bytes, padded
    // to two blocks; those give 32 bytes, padded to one, whose 16 bytes become the 32 digits.
    if (blocks >= 2) {
        xstring again = digest_hash(raw);
        wipe_release(raw);
        return again;
    }
    xstring text;
    append_hex(text, reinterpret_cast<const uint8_t*>(raw.data), raw.length);
    wipe_release(raw);
    return text;
}

xstring base64_encode(const xstring& data) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    xstring out;
    const auto* p = reinterpret_cast<const uint8_t*>(data.data);
    uint64_t n = data.length;
    // Missing bytes of the last group count as zero bits and their digits become "=". The single
    // byte 0x4D gives the group 0x4D0000 and the text "TQ==".
    for (uint64_t i = 0; i < n; i += 3) {
        uint32_t group = uint32_t(p[i]) << 16;
        if (i + 1 < n) group |= uint32_t(p[i + 1]) << 8;
        if (i + 2 < n) group |= p[i + 2];
        out.push_back(alphabet[(group >> 18) & 63]);
        out.push_back(alphabet[(group >> 12) & 63]);
        out.push_back(i + 1 < n ? alphabet[(group >> 6) & 63] : '=');
        out.push_back(i + 2 < n ? alphabet[group & 63] : '=');
    }
    return out;
}

xstring digest_add_suffix(const xstring& text) {
    xstring out = xstring::copy(text);
    out.push_back(suffix_letter);
    return out;
}

// The texts joined in one allocation, so that no buffer holding password bytes is left unwiped.
static xstring join(std::initializer_list<std::pair<const char*, uint64_t>> parts) {
    uint64_t total = 0;
    for (const auto& part : parts) total += part.second;
    xstring out;
    out.resize(total);
    uint64_t at = 0;
    for (const auto& part : parts) {
        // memcpy needs valid pointers even for zero bytes, and an empty part may come with a null
        // one.
        if (part.second) std::memcpy(out.data + at, part.first, part.second);
        at += part.second;
    }
    return out;
}

xstring password_digest(const xstring& password) {
    const char prefix = prefix_letter, suffix = suffix_letter;
    // For a password of 8 bytes, x0 has 10 bytes, x1 has 32 + 16 + 10 = 58 and x2 has 58 + 6 + 32
    // = 96. The order of the parts is as much a part of the digest as the salts are.
    xstring x0 = join({{&prefix, 1}, {password.data, password.length}, {&suffix, 1}});
    xstring h0 = digest_hash(x0);
    xstring x1 = join({{h0.data, h0.length}, {first_salt, sizeof first_salt - 1}, {x0.data, x0.length}});
    // x1 already holds a copy of x0, so x0 can go now; x1 is likewise wiped only after x2 has been
    // built from it.
    wipe_release(x0);
    xstring h1 = digest_hash(x1);
    xstring x2 = join({{x1.data, x1.length}, {second_salt, sizeof second_salt - 1}, {h1.data, h1.length}});
    wipe_release(x1);
    xstring x3 = digest_hash(x2);
    wipe_release(x2);
    xstring encoded = base64_encode(x3);
    xstring result = digest_hash(encoded);
    wipe_release(h0);
    wipe_release(h1);
    wipe_release(x3);
    wipe_release(encoded);
    return result;
}

void wipe_bytes(void* p, uint64_t n) {
    // Writes through a volatile pointer count as visible effects, so they stay even when the
    // buffer is released right afterwards.
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    for (uint64_t i = 0; i < n; ++i) v[i] = 0;
}

void wipe_release(xstring& s) {
    // Wiping the whole capacity also reaches bytes beyond the current length, left from earlier,
    // longer contents.
    if (s.data) wipe_bytes(s.data, s.capacity ? s.capacity : s.length);
    s.release();
}

bool equal_in_constant_time(const char* a, uint64_t la, const char* b, uint64_t lb) {
    // Walks the longer length whatever the contents; a missing byte reads as a mismatch.
    uint64_t n = la > lb ? la : lb;
    // Unequal lengths must be recorded here, because the loop alone can miss them: a byte of value
    // 1 in a, opposite a missing byte of b, XORs to 0.
    unsigned char differ = la != lb;
    for (uint64_t i = 0; i < n; ++i) {
        unsigned char x = i < la ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < lb ? static_cast<unsigned char>(b[i]) : 1;
        // Differences are gathered without an early exit, so the running time does not show where
        // the first one lies.
        differ |= static_cast<unsigned char>(x ^ y);
    }
    return differ == 0;
}

} // namespace zu::server
