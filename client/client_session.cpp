#include "client/client_session.h"

#include <cstdio>
#include <cstdlib>

#include "base/little_endian.h"
#include "client/client_builtins.h"
#include "client/reply_frame.h"
#include "client/reply_reader.h"
#include "platform/console.h"
#include "platform/tcp_client.h"
#include "wire/wire.h"
#include "console/console_prompt.h"
#include "console/gb18030.h"

namespace zu::client {

using adt::string::xstring;

namespace {

constexpr int socket_buffer_bytes = 65536;

const char* error_text(int error) { return platform::socket_error_text(error); }

// Overwrites a string's whole buffer with zeros and empties it: for what held the password.
void wipe_secret(xstring& s) {
    volatile char* p = s.data;
    for (uint64_t i = 0; p && i < s.capacity; i++) p[i] = 0;
    s.resize(0);
}

int open_connection(const client_settings& settings) {
    int fd = platform::tcp_socket_open();
    if (fd == platform::no_socket) {
        std::printf("connect error %s!\n", error_text(platform::socket_last_error()));
        return platform::no_socket;
    }
    // The options only tune the connection: a refusal is reported and the session goes on.
    struct option_step {
        platform::socket_option option;
        int value;
        const char* message;
    };
    static const option_step steps[] = {
        {platform::socket_option::reuse_address, 0, "setsockopt reuseaddr with error info %s!\n"},
        {platform::socket_option::receive_buffer, socket_buffer_bytes, "setsockopt rcvbuf with error info %s!\n"},
        {platform::socket_option::send_buffer, socket_buffer_bytes, "setsockopt sndbuf with error info %s!\n"},
        {platform::socket_option::keep_alive, 0, "setsockopt keepalive with error info %s!\n"},
    };
    for (const option_step& step : steps)
        if (!platform::tcp_socket_set(fd, step.option, step.value))
            std::printf(step.message, error_text(platform::socket_last_error()));

    int error = 0;
    if (!platform::tcp_socket_connect(fd, settings.address.c_str(), settings.port, &error)) {
        std::printf("connect error %s!\n", error_text(error));
        platform::tcp_socket_close(fd);
        return platform::no_socket;
    }
    return fd;
}

// What the login reply says, once the frame has been gathered: false after a printed failure.
bool login_reply_accepted(const reply_frame& reply, reply_frame::step last) {
    switch (last) {
    case reply_frame::step::whole: break;
    // Nothing at all: the server refused the connection (a blocked address, a frame too long).
    case reply_frame::step::closed:
    case reply_frame::step::failed:
        if (!reply.started()) {
            std::printf("login failed!\n");
            return false;
        }
        [[fallthrough]];
    default: std::printf("login message is bad format.\n"); return false;
    }
    // A length of 0 carries no status byte: as bad as a reply cut short.
    if (load_le32(reply.bytes()) == 0) {
        std::printf("login message is bad format.\n");
        return false;
    }
    uint8_t status = uint8_t(reply.bytes()[server::frame_header_bytes]);
    if (status == server::reply_success) {
        std::printf("login successful.\n");
        return true;
    }
    if (status == server::reply_failure) {
        std::printf("login failed.\n");
        return false;
    }
    // A status the client does not know grants nothing: the session may not go on as if logged in.
    std::printf("login reply not understood: its status byte %u is neither success (0) nor failure (1).\n",
                unsigned(status));
    return false;
}

// Sends the login frame and reads its reply whole, however its bytes are split. True when the
// prompt loop follows; false after a printed failure.
bool log_in(int fd, client_settings& settings) {
    xstring frame;
    // Sized before it is filled, so no growth leaves a copy of the password in a freed block.
    frame.resize(server::frame_header_bytes + 8 + settings.user.length + settings.password.length);
    frame.resize(0);
    server::login_frame_append(frame, settings.user.data, uint32_t(settings.user.length), settings.password.data,
                               uint32_t(settings.password.length));
    bool sent = platform::tcp_send_all(fd, frame.data, frame.length);
    int error = platform::socket_last_error();
    wipe_secret(frame);
    wipe_secret(settings.password);
    if (!sent) {
        std::printf("send error %s\n", error_text(error));
        std::printf("login failed!\n");
        return false;
    }

    reply_frame reply;
    reply_frame::step last;
    while ((last = reply.receive(fd)) == reply_frame::step::more) {
    }
    return login_reply_accepted(reply, last);
}

// Sends one command and prints its reply. Returns false when the connection is lost (the caller
// closes it).
bool run_command(int fd, const xstring& command) {
    xstring frame;
    // A typed line is at most 1 MiB, far below the 32-bit length.
    server::command_frame_append(frame, command.data, uint32_t(command.length));
    command_start_ns = steady_now_ns();
    if (!platform::tcp_send_all(fd, frame.data, frame.length)) {
        // Part of the frame may be out: the server would wait for the rest while the client waits
        // for a reply, so the connection is given up instead.
        std::printf("send error %s\n", error_text(platform::socket_last_error()));
        return false;
    }
    return client_read_reply(fd);
}

void end_connection(int& fd) {
    if (fd == platform::no_socket) return;
    xstring frame;
    server::exit_frame_append(frame);
    if (!platform::tcp_send_all(fd, frame.data, frame.length))
        std::printf("send error %s\n", error_text(platform::socket_last_error()));
    platform::tcp_socket_close(fd);
    fd = platform::no_socket;
}

void prompt_loop(int& fd, const xstring& address) {
    bool gb18030_console = platform::console_input_is_gb18030();
    xstring prompt = xstring::concat_text(address, ":>");
    // Allocated once for the whole session; a line and its terminating zero fit.
    char* line = static_cast<char*>(std::calloc(typed_line_buffer_bytes, 1));
    if (!line) {
        std::printf("out of memory\n");
        return;
    }
    for (;;) {
        uint64_t length = 0;
        prompt_result read = prompt_read_line(prompt.data, prompt.length, line, typed_line_buffer_bytes, &length);
        // No more input: nothing can ever type "exit", so the session ends as if it had.
        if (read == prompt_result::ended) break;
        if (read == prompt_result::skip) continue;

        console_text text;
        if (!prompt_line_text(line, length, gb18030_console, &text)) continue;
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
            platform::tcp_socket_close(fd);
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
    // A script running the client tells a refused login by the exit status.
    if (!log_in(fd, settings)) {
        platform::tcp_socket_close(fd);
        return 1;
    }
    prompt_loop(fd, settings.address);
    end_connection(fd);
    return 0;
}

} // namespace zu::client
