// A server the test controls, on a loopback port: it accepts the client's connection and the test
// reads the frames the client sends and answers with whatever bytes it chooses.
#pragma once

#include <cstdint>
#include <string>

namespace client_test {

class fake_server {
public:
    fake_server();  // listens on 127.0.0.1, on a port the system picks
    ~fake_server(); // closes the listening socket and any accepted connection
    fake_server(const fake_server&) = delete;
    fake_server& operator=(const fake_server&) = delete;

    bool listening() const { return listen_fd_ >= 0; }
    uint16_t port() const { return port_; }
    std::string port_text() const { return std::to_string(port_); }

    // Waits (bounded) for the client to connect; false when it does not.
    bool accept_client();

    // One frame from the client: its payload, or "exit" true for the exit frame. False when the
    // client closed the connection or sent nothing for several seconds.
    bool read_frame(std::string* payload, bool* exit = nullptr);

    // True when the client closes the connection (bounded wait, any bytes before it are dropped).
    bool wait_closed();

    void send(const std::string& bytes);
    // Waits (bounded) until the client has read every byte sent to it: its socket's receive queue,
    // as the system lists it, is empty. False when it does not come to that.
    bool wait_client_took_all();
    // Sends the bytes one at a time, each once the client has read the one before, so that each
    // arrives in a receive of its own.
    void send_byte_by_byte(const std::string& bytes);
    void close_client();
    // Ends the server's sending side only: the client sees the connection closed, while whatever
    // it still sends can be read.
    void shut_sending();

private:
    int listen_fd_ = -1;
    int client_fd_ = -1;
    uint16_t port_ = 0;
    uint16_t client_port_ = 0;
};

// A reply frame: length, status byte, body.
std::string reply_frame(uint8_t status, const std::string& body = "");
// The body of "view t *" over a table of one i64 field "a": `rows` rows, row i at 2024-01-01
// 00:00:00 plus i nanoseconds, holding i; 27 bytes a row.
std::string i64_view_body(uint64_t rows);
// Login replies and the failure reply.
inline const std::string reply_success = std::string("\x01\x00\x00\x00\x00", 5);
inline const std::string reply_failure = std::string("\x01\x00\x00\x00\x01", 5);

} // namespace client_test
