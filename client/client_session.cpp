#include "client/client_session.h"

#include <cstdio>
#include <cstdlib>

#include "base/little_endian.h"
#include "client/client_builtins.h"
#include "client/reply_reader.h"
#include "client/wire_frames.h"
#include "platform/console.h"
#include "platform/tcp_client.h"
#include "shell/console_prompt.h"
#include "shell/gb18030.h"

namespace zu::client {

using adt::string::xstring;

namespace {

constexpr uint64_t line_buffer_bytes = 1u << 20;
constexpr int socket_buffer_bytes = 65536;
constexpr uint8_t status_success = 0;
constexpr uint8_t status_failure = 1;

struct error_text {
    char text[256];
    explicit error_text(int error) { platform::tcp_error_text(error, text, sizeof text); }
};

int open_connection(const client_settings& settings) {
    int error = 0;
    int fd = platform::tcp_socket_open(&error);
    if (fd == platform::no_socket) {
        std::printf("connect error %s!\n", error_text(error).text);
        return platform::no_socket;
    }
    // The options only tune the connection: a refusal is reported and the session goes on.
    struct option_step {
        platform::tcp_option option;
        int value;
        const char* message;
    };
    static const option_step steps[] = {
        {platform::tcp_option::reuse_address, 0, "setsockopt reuseaddr with error info %s!\n"},
        {platform::tcp_option::receive_buffer, socket_buffer_bytes, "setsockopt rcvbuf with error info %s!\n"},
        {platform::tcp_option::send_buffer, socket_buffer_bytes, "setsockopt sndbuf with error info %s!\n"},
        {platform::tcp_option::keep_alive, 0, "setsockopt keepalive with error info %s!\n"},
    };
    for (const option_step& step : steps)
        if (!platform::tcp_socket_set(fd, step.option, step.value, &error))
            std::printf(step.message, error_text(error).text);

    if (!platform::tcp_connect_ipv4(fd, settings.address.c_str(), settings.port, &error)) {
        std::printf("connect error %s!\n", error_text(error).text);
        platform::tcp_close(fd);
        return platform::no_socket;
    }
    return fd;
}

// Sends the login frame and reads its reply with one receive. True when the prompt loop follows
// (success, or a status the client does not know); false after a printed failure.
bool log_in(int fd, client_settings& settings) {
    xstring frame;
    login_frame(settings.user, settings.password, frame);
    int error = 0;
    bool sent = platform::tcp_send_all(fd, frame.data, frame.length, &error);
    wipe_secret(frame);
    wipe_secret(settings.password);
    if (!sent) {
        std::printf("send error %s\n", error_text(error).text);
        std::printf("login failed!\n");
        return false;
    }

    char* buffer = reply_buffer();
    int64_t got = platform::tcp_receive(fd, buffer, reply_buffer_bytes, &error);
    if (got <= 0) {
        std::printf("login failed!\n");
        return false;
    }
    // A length of 0 carries no status byte: as bad as a reply cut short.
    uint64_t n = uint64_t(got);
    if (reply_frame_state(buffer, n) != reply_state::whole || load_le32(buffer) == 0) {
        std::printf("login message is bad format.\n");
        return false;
    }
    uint8_t status = uint8_t(buffer[4]);
    if (status == status_failure) {
        std::printf("login failed.\n");
        return false;
    }
    if (status == status_success) std::printf("login successful.\n");
    return true;
}

// Sends one command and prints its reply. Returns false when the connection is lost (the caller
// closes it).
bool run_command(int fd, const xstring& command) {
    xstring frame;
    command_frame(command, frame);
    command_start_ns = steady_now_ns();
    int error = 0;
    if (!platform::tcp_send_all(fd, frame.data, frame.length, &error)) {
        // Part of the frame may be out: the server would wait for the rest while the client waits
        // for a reply, so the connection is given up instead.
        std::printf("send error %s\n", error_text(error).text);
        return false;
    }
    xstring accumulator;
    int r;
    while ((r = client_read_reply(fd, &accumulator)) == 0) {
    }
    return r > 0;
}

void end_connection(int& fd) {
    if (fd == platform::no_socket) return;
    int error = 0;
    if (!platform::tcp_send_all(fd, exit_frame, sizeof exit_frame, &error))
        std::printf("send error %s\n", error_text(error).text);
    platform::tcp_close(fd);
    fd = platform::no_socket;
}

void prompt_loop(int& fd, const xstring& address) {
    bool gb18030_console = platform::console_input_is_gb18030();
    xstring prompt = xstring::concat_text(address, ":>");
    // Allocated once for the whole session; a line and its terminating zero fit.
    char* line = static_cast<char*>(std::calloc(line_buffer_bytes, 1));
    if (!line) {
        std::printf("out of memory\n");
        return;
    }
    for (;;) {
        prompt_result read = prompt_read_line(prompt.data, prompt.length, line, line_buffer_bytes);
        // No more input: nothing can ever type "exit", so the session ends as if it had.
        if (read == prompt_result::ended) break;
        if (read == prompt_result::skip) continue;

        console_text text;
        if (!console_input_to_utf8(line, gb18030_console, &text)) continue;
        xstring converted = xstring::from_bytes(text.data, text.length);
        std::free(text.data);

        client_builtin builtin = builtin_of(line, converted);
        if (builtin == client_builtin::exit) break;
        if (builtin != client_builtin::none) {
            builtin_print(builtin);
            continue;
        }
        if (fd == platform::no_socket) {
            std::printf("not connected: the connection to the server is closed, only help, version, cls and exit "
                        "work.\n");
            continue;
        }
        if (!run_command(fd, converted)) {
            platform::tcp_close(fd);
            fd = platform::no_socket;
            std::printf("socket is closed.\n");
        }
    }
    std::free(line);
}

} // namespace

int client_session(client_settings& settings) {
    int fd = open_connection(settings);
    if (fd == platform::no_socket) return -1;
    if (!log_in(fd, settings)) {
        platform::tcp_close(fd);
        return 0;
    }
    prompt_loop(fd, settings.address);
    end_connection(fd);
    return 0;
}

} // namespace zu::client
