// Fixed-layout bytes (catalogue, dumps, archives, gzip, binary requests, the wire form of result
// sets, row files) are little-endian whatever the host; these are the only readers and writers of
// them. memcpy keeps them free of alignment and aliasing traps.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace zu {

template <typename T> inline T load_le(const void* p) {
    static_assert(std::is_integral_v<T> && sizeof(T) <= 8);
    const auto* b = static_cast<const uint8_t*>(p);
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<uint64_t>(b[i]) << (8 * i);
    T out;
    if constexpr (sizeof(T) == 8) {
        std::memcpy(&out, &v, 8);
    } else {
        auto narrow = static_cast<std::make_unsigned_t<T>>(v);
        std::memcpy(&out, &narrow, sizeof(T));
    }
    return out;
}

template <typename T> inline void store_le(void* p, T value) {
    static_assert(std::is_integral_v<T> && sizeof(T) <= 8);
    std::make_unsigned_t<T> u;
    std::memcpy(&u, &value, sizeof(T));
    auto* b = static_cast<uint8_t*>(p);
    for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(static_cast<uint64_t>(u) >> (8 * i));
}

inline uint16_t load_le16(const void* p) { return load_le<uint16_t>(p); }
inline uint32_t load_le32(const void* p) { return load_le<uint32_t>(p); }
inline uint64_t load_le64(const void* p) { return load_le<uint64_t>(p); }
inline void store_le16(void* p, uint16_t v) { store_le<uint16_t>(p, v); }
inline void store_le32(void* p, uint32_t v) { store_le<uint32_t>(p, v); }
inline void store_le64(void* p, uint64_t v) { store_le<uint64_t>(p, v); }

// Reads fixed-layout bytes front to back, as LevelDB's GetFixed64(Slice*) does: every read checks
// the bytes that are left and fails, moving nothing, when too few are, so damaged or hostile input
// can only make a read fail, never reach past the end. The bytes must stay live while it is used.
struct byte_reader {
    const uint8_t* at;
    uint64_t left;

    byte_reader(const void* bytes, uint64_t n) : at(static_cast<const uint8_t*>(bytes)), left(n) {}

    template <typename T> bool le(T& v) {
        if (left < sizeof(T)) return false;
        v = load_le<T>(at);
        at += sizeof(T);
        left -= sizeof(T);
        return true;
    }
    bool u16(uint16_t& v) { return le(v); }
    bool u64(uint64_t& v) { return le(v); }
    // Points p at the next n bytes and steps over them.
    bool bytes(uint64_t n, const uint8_t*& p) {
        if (n > left) return false;
        p = at;
        at += n;
        left -= n;
        return true;
    }
    // Copies the next n bytes to `to`.
    bool copy(void* to, uint64_t n) {
        const uint8_t* p;
        if (!bytes(n, p)) return false;
        if (n) std::memcpy(to, p, n);
        return true;
    }
};

} // namespace zu
