#include "client/reply_reader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/little_endian.h"
#include "client/reply_table.h"
#include "platform/tcp_client.h"
#include "wire/wire.h"

namespace zu::client {

using adt::string::xstring;

uint64_t command_start_ns = 0;

char* reply_buffer() {
    // Never freed: it lives as long as the process, like the session that uses it.
    static char* buffer = [] {
        char* b = static_cast<char*>(std::calloc(reply_buffer_bytes, 1));
        if (!b) throw std::bad_alloc();
        return b;
    }();
    return buffer;
}

uint64_t steady_now_ns() {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

reply_state reply_frame_state(const char* bytes, uint64_t n) {
    if (n < server::frame_header_bytes) return reply_state::incomplete;
    uint32_t length = load_le32(bytes);
    if (length == server::exit_frame_length) return reply_state::unusable;
    return n - server::frame_header_bytes >= length ? reply_state::whole : reply_state::incomplete;
}

void reply_print(const char* frame, int32_t elapsed_us) {
    uint32_t length = load_le32(frame);
    if (length == 0) {
        std::printf("bad reply: it has no status byte.\n");
        return;
    }
    uint8_t status = uint8_t(frame[4]);
    if (status == server::reply_failure) {
        std::printf("execute failed, use time: %d us.\n", elapsed_us);
        return;
    }
    if (status != server::reply_success) {
        std::printf("bad reply: its status byte %u is neither success (0) nor failure (1).\n", unsigned(status));
        return;
    }
    const char* reason = nullptr;
    switch (reply_table_print(frame + 5, length - 1, &reason)) {
    case reply_table_result::printed: break;
    case reply_table_result::malformed: std::printf("bad reply: %s; no table shown.\n", reason); break;
    case reply_table_result::out_of_memory: std::printf("out of memory: the table of the reply cannot be shown.\n"); break;
    }
    std::printf("execute successful, use time: %d us.\n", elapsed_us);
}

namespace {

// One receive into the receive buffer: the byte count, or -1 after saying why the connection failed.
int64_t receive_some(int socket, char* buffer) {
    int error = 0;
    int64_t got = platform::tcp_receive_wait(socket, buffer, reply_buffer_bytes, &error);
    if (got < 0) {
        std::printf(platform::tcp_error_would_block(error) ? "rsz == -1 and errno == EAGAIN.\n" : "rsz == -1.\n");
        return -1;
    }
    if (got == 0) {
        std::printf("rsz == 0 and error is: %s\n", "the server closed the connection");
        return -1;
    }
    return got;
}

uint64_t frame_bytes(const char* header) { return server::frame_header_bytes + load_le32(header); }

// Room for the whole frame in one block, made as soon as its length is known: an accumulator that
// doubled as it grew would hold up to three times the reply while it moved. False when the memory
// cannot be had.
bool reserve_frame(xstring& accumulator) {
    try {
        xstring room;
        room.resize(frame_bytes(accumulator.data));
        std::memcpy(room.data, accumulator.data, accumulator.length);
        room.resize(accumulator.length);
        accumulator = std::move(room);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Reads and drops the `left` bytes of a reply the client cannot hold, so that the connection stays
// in step and the session goes on. Returns as client_read_reply does.
int skip_reply(int socket, char* buffer, uint64_t frame, uint64_t left) {
    while (left > 0) {
        int64_t got = receive_some(socket, buffer);
        if (got < 0) return -1;
        left -= uint64_t(got) < left ? uint64_t(got) : left;
    }
    std::printf("out of memory: the reply of %llu bytes cannot be held; it was read and dropped.\n",
                (unsigned long long)frame);
    return 1;
}

} // namespace

int client_read_reply(int socket, xstring* accumulator) {
    char* buffer = reply_buffer();
    int64_t got = receive_some(socket, buffer);
    if (got < 0) return -1;
    const char* bytes = buffer;
    uint64_t n = uint64_t(got);

    if (accumulator->length < server::frame_header_bytes) {
        uint64_t head = std::min(n, server::frame_header_bytes - accumulator->length);
        accumulator->append_bytes(bytes, head);
        bytes += head;
        n -= head;
        if (accumulator->length < server::frame_header_bytes) return 0;
        if (load_le32(accumulator->data) == server::exit_frame_length) {
            std::printf("bad reply: its length field holds no length.\n");
            accumulator->resize(0);
            return -1;
        }
        if (!reserve_frame(*accumulator)) {
            uint64_t frame = frame_bytes(accumulator->data);
            uint64_t left = frame - accumulator->length;
            accumulator->resize(0);
            return skip_reply(socket, buffer, frame, left - std::min(n, left));
        }
    }
    // Bytes past the frame are dropped: the server sends nothing before the next command.
    uint64_t frame = frame_bytes(accumulator->data);
    accumulator->append_bytes(bytes, std::min(n, frame - accumulator->length));
    if (accumulator->length < frame) return 0;

    // Timed when the last byte is in, before decoding and printing; shown as the low 32 bits.
    uint64_t elapsed_us = (steady_now_ns() - command_start_ns) / 1000;
    reply_print(accumulator->data, int32_t(uint32_t(elapsed_us)));
    accumulator->resize(0);
    return 1;
}

} // namespace zu::client
