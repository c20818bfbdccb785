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

bool client_read_reply(int socket) {
    reply_frame reply;
    for (;;) {
        switch (reply.receive(socket)) {
        case reply_frame::step::more: continue;
        case reply_frame::step::whole: {
            // Timed when the last byte is in, before decoding and printing; shown as the low 32 bits.
            uint64_t elapsed_us = (steady_now_ns() - command_start_ns) / 1000;
            reply_print(reply.bytes(), int32_t(uint32_t(elapsed_us)));
            return true;
        }
        case reply_frame::step::too_large:
            std::printf("out of memory: the reply of %llu bytes cannot be held; it was read and dropped.\n",
                        (unsigned long long)reply.frame_bytes());
            return true;
        case reply_frame::step::no_length: std::printf("bad reply: its length field holds no length.\n"); return false;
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
