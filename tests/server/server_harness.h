// Runs the built qlx_voru_s in a folder of its own and talks to it over loopback as a client does.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace server_test {

// How long a test waits for what must happen (a reply, a close, an exit, a log line): a bound that
// turns a hang into a failure, never a measure of speed, so it is generous for a loaded machine.
inline constexpr int patience_ms = 60000;

// Path of a program in the build folder.
std::string built_program(const std::string& name);

// Writes "qlx_tdb.toml" into the folder: the port (0: the server takes any free port and logs it)
// and the users (name, plain password), each with its digest.
// `server_lines` go into the [server] table after the port.
void write_config(const std::string& folder, uint16_t port,
                  const std::vector<std::pair<std::string, std::string>>& users, const std::string& server_lines = "");

// The port of the `nth` (from 1) "listen on" line of the server log at `log_path`, waiting for that
// line up to timeout_ms; 0 when it did not come. The line is written once the socket listens, so
// the port accepts from then on.
uint16_t logged_port(const std::string& log_path, int nth = 1, int timeout_ms = patience_ms);

std::string read_file(const std::string& path);

// Whether `text` occurs in the file at `path` (a server's out.txt or err.txt) within timeout_ms.
bool appears_in(const std::string& path, const std::string& text, int timeout_ms = patience_ms);

// The server program started in `folder` (its working folder) with standard output and error in
// "out.txt" and "err.txt" there; with `open_files`, under that limit of open files (soft and hard).
class server_process {
public:
    server_process(const std::string& folder, const std::vector<std::string>& args = {},
                   const std::vector<std::string>& env = {}, const std::string& program = "",
                   uint64_t open_files = 0);
    ~server_process(); // kills a server still running
    int pid() const { return pid_; }
    // The port this run of the server listens on, from its log line (0 when it never listened).
    uint16_t wait_port();
    // Sends the signal and waits for the end: the exit status, or 128 + signal when one ended it;
    // -1 when it did not end within the limit.
    int stop(int signal_number);
    // Waits for the process to end by itself.
    int wait_exit(int timeout_ms);
    std::string output() const; // out.txt

private:
    int pid_ = -1;
    std::string folder_;
};

// One client connection speaking the wire protocol.
class wire_client {
public:
    wire_client() = default;
    ~wire_client();
    wire_client(const wire_client&) = delete;
    wire_client& operator=(const wire_client&) = delete;

    // From `source` (a loopback address; the default one when null), with a receive buffer of
    // `receive_buffer` bytes when not 0 (a client that reads slowly).
    bool connect(uint16_t port, const char* source = nullptr, int receive_buffer = 0);
    bool send_bytes(const std::string& bytes);
    // Reads one reply frame's payload; false on a closed connection or after timeout_ms.
    bool read_reply(std::string& payload, int timeout_ms = patience_ms);
    // True when the server closes the connection within timeout_ms without sending anything.
    bool closed_without_reply(int timeout_ms = patience_ms);
    // The login reply's status byte, or -1 when none came.
    int login(const std::string& user, const std::string& password);
    // The command reply's status byte (-1: none); body receives the bytes after it.
    int command(const std::string& request, std::string* body = nullptr);
    // Sends the command and waits until its reply begins to arrive, then leaves the reply unread (a
    // client that stalls; with a small receive buffer the server cannot send the rest). False when
    // nothing arrives within timeout_ms.
    bool command_unread(const std::string& request, int timeout_ms = patience_ms);
    void send_exit();
    void close();
    int fd() const { return fd_; }
    // Hands the socket to the caller, who closes it; the client is left unconnected.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// Creates `table` (a i64, s string) through the client and fills it with `rows` rows of 200-byte
// strings by one import from a file written into the server's folder: a view of it makes a reply
// of about 230 bytes per row.
bool make_wide_table(wire_client& c, const std::string& folder, const std::string& table, int rows);

// Frame builders.
std::string frame(const std::string& payload);
std::string login_payload(const std::string& user, const std::string& password);

} // namespace server_test
