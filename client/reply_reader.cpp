#include "client/reply_reader.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "base/little_endian.h"
#include "client/result_set_parse.h"
#include "engine/result_set.h"
#include "platform/tcp_client.h"
#include "wire/wire.h"
#include "console/table_printer.h"

namespace zu::client {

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
    if (status != server::reply_success) return;

    result_set result;
    const char* reason = nullptr;
    if (result_set_parse(result, frame + 5, length - 1, &reason)) table_print(&result, width_rule::client);
    else std::printf("bad reply: %s; no table shown.\n", reason);
    result_set_destroy(result);
    std::printf("execute successful, use time: %d us.\n", elapsed_us);
}

int client_read_reply(int socket, adt::string::xstring* accumulator) {
    char* buffer = reply_buffer();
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
    accumulator->append_bytes(buffer, uint64_t(got));

    reply_state state = reply_frame_state(accumulator->data, accumulator->length);
    if (state == reply_state::incomplete) return 0;
    if (state == reply_state::unusable) {
        std::printf("bad reply: its length field holds no length.\n");
        accumulator->resize(0);
        return -1;
    }
    // Timed when the last byte is in, before decoding and printing; shown as the low 32 bits.
    uint64_t elapsed_us = (steady_now_ns() - command_start_ns) / 1000;
    reply_print(accumulator->data, int32_t(uint32_t(elapsed_us)));
    accumulator->resize(0);
    return 1;
}

} // namespace zu::client
