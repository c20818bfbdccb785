#include "client/reply_reader.h"

#include <chrono>
#include <cstdio>

#include "base/little_endian.h"
#include "client/reply_frame.h"
#include "client/reply_table.h"
#include "platform/tcp_client.h"
#include "wire/wire.h"

namespace zu::client {

uint64_t command_start_ns = 0;

uint64_t steady_now_ns() {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

namespace {

// Microseconds since the command was sent, as printed: the low 32 bits.
int32_t command_elapsed_us() { return int32_t(uint32_t((steady_now_ns() - command_start_ns) / 1000)); }

// The line that closes every reply. A reply the client could not show counts as a failed command:
// whatever the server did, its result never reached the user.
void print_time_line(bool shown, int32_t elapsed_us) {
    if (shown) std::printf("execute successful, use time: %d us.\n", elapsed_us);
    else std::printf("execute failed, use time: %d us.\n", elapsed_us);
}

// Prints the table of a success, or why there is none; true only when the table is out whole.
bool reply_shown(const char* frame) {
    uint32_t length = load_le32(frame);
    if (length == 0) {
        std::printf("bad reply: it has no status byte.\n");
        return false;
    }
    uint8_t status = uint8_t(frame[4]);
    if (status == server::reply_failure) return false;
    if (status != server::reply_success) {
        std::printf("bad reply: its status byte %u is neither success (0) nor failure (1).\n", unsigned(status));
        return false;
    }
    const char* reason = nullptr;
    switch (reply_table_print(frame + 5, length - 1, &reason)) {
    case reply_table_result::printed: return true;
    case reply_table_result::malformed: std::printf("bad reply: %s; no table shown.\n", reason); return false;
    case reply_table_result::out_of_memory:
        std::printf("out of memory: the table of the reply cannot be shown.\n");
        return false;
    }
    return false;
}

} // namespace

void reply_print(const char* frame, int32_t elapsed_us) { print_time_line(reply_shown(frame), elapsed_us); }

bool client_read_reply(int socket) {
    reply_frame reply;
    for (;;) {
        switch (reply.receive(socket)) {
        case reply_frame::step::more: continue;
        // Timed when the last byte is in, before decoding and printing.
        case reply_frame::step::whole: reply_print(reply.bytes(), command_elapsed_us()); return true;
        case reply_frame::step::too_large:
            std::printf("out of memory: the reply of %llu bytes cannot be held; it was read and dropped.\n",
                        (unsigned long long)reply.frame_bytes());
            print_time_line(false, command_elapsed_us());
            return true;
        case reply_frame::step::no_length:
            std::printf("bad reply: its length field holds no length.\n");
            print_time_line(false, command_elapsed_us());
            return false;
        case reply_frame::step::closed:
            std::printf("rsz == 0 and error is: %s\n", "the server closed the connection");
            return false;
        case reply_frame::step::failed:
            std::printf(platform::tcp_error_would_block(reply.error()) ? "rsz == -1 and errno == EAGAIN.\n"
                                                                          : "rsz == -1.\n");
            return false;
        }
    }
}

} // namespace zu::client
