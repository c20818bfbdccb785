// The bytes of one reply, written in place.
//
// A view of millions of rows knows, before it reads a row, how long its encoding is (or at most
// can be): the buffer takes one block of that size once and the rows' bytes go straight into it.
// The block is never zero-filled, so only the bytes written ever become resident; blocks of 2 MiB
// and more come straight from the system and go back to it whole (platform/memory.h).
#pragma once

#include <cstdint>
#include <cstring>

namespace zu {

struct wire_buffer {
    char* data = nullptr;
    uint64_t length = 0;   // bytes written
    uint64_t capacity = 0; // bytes of the block
    // Bytes the buffer may ever hold: reserve_more refuses to go past it (a reply's length field
    // bounds it at the server).
    uint64_t limit = UINT64_MAX;

    wire_buffer() = default;
    wire_buffer(const wire_buffer&) = delete;
    wire_buffer& operator=(const wire_buffer&) = delete;
    // Takes the other's block; the other is left empty with its limit kept, ready for the next
    // reply (a reply handed to a connection's send queue is moved, never copied).
    wire_buffer(wire_buffer&& other) noexcept : data(other.data), length(other.length), capacity(other.capacity) {
        other.data = nullptr;
        other.length = other.capacity = 0;
    }
    wire_buffer& operator=(wire_buffer&& other) noexcept {
        if (this != &other) {
            release();
            data = other.data, length = other.length, capacity = other.capacity;
            other.data = nullptr;
            other.length = other.capacity = 0;
        }
        return *this;
    }
    ~wire_buffer() { release(); }

    // Room for at least n bytes past length: a smaller block is replaced by one of exactly
    // length + n bytes, the bytes held moved into it. False, with the buffer unchanged, past the
    // limit or when the memory cannot be had.
    bool reserve_more(uint64_t n);

    // The n bytes at `bytes` behind the bytes held; callers reserve first.
    void append(const void* bytes, uint64_t n) {
        if (n) std::memcpy(data + length, bytes, n);
        length += n;
    }

    // Frees the block; length and capacity become 0, the limit stays.
    void release();
};

} // namespace zu
