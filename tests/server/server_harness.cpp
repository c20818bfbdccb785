/*
 * Runs a server program as a child process and talks to it over loopback TCP. A test writes the
 * configuration, starts the process and polls its err.txt for the port, which it then hands to a
 * client connection. Messages travel as frames, a 4-byte little-endian length and then the
 * payload, and a connection must read each reply before its next command, or that command receives
 * the older reply. Waits are bounded, so a server that hangs gives a failed result instead of a
 * stuck test.
 */
#include "tests/server/server_harness.h"

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/little_endian.h"
#include "server/password_digest.h"

namespace server_test {

std::string built_program(const std::string& name) { return std::string(VORU_BINARY_DIR) + "/" + name; }

// User names go between the quotes unescaped, so a name must not contain a quote or a backslash.
// Passwords may hold any bytes, since only their digest is written.
void write_config(const std::string& folder, uint16_t port,
                  const std::vector<std::pair<std::string, std::string>>& users, const std::string& server_lines) {
    std::ostringstream text;
    // The [users] header follows `server_lines` directly, so these must end with a line end when
    // they are not empty.
    text << "[server]\nport = " << port << "\n" << server_lines << "[users]\nusers_list = [\n";
    for (const auto& [name, password] : users) {
        auto digest = zu::server::password_digest(zu::adt::xstring::from_bytes(password.data(), password.size()));
        text << "  { name = \"" << name << "\", password = \"" << digest.c_str() << "\" },\n";
    }
    text << "]\n";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before a
    // server can be started on the file.
    std::ofstream(folder + "/qlx_tdb.toml", std::ios::binary) << text.str();
}

// A file that cannot be opened reads as an empty string, which lets the polling functions below
// start before the server has created its log.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Looks once at once and then every 10 ms, reading the whole file anew. Only the sleeps count
// towards the limit, so a timeout of 0 still gives one look.
bool appears_in(const std::string& path, const std::string& text, int timeout_ms) {
    for (int waited = 0; waited <= timeout_ms; waited += 10) {
        if (read_file(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

uint16_t logged_port(const std::string& log_path, int nth, int timeout_ms) {
    const std::string mark = "listen on '";
    for (int waited = 0; waited <= timeout_ms; waited += 10) {
        std::string log = read_file(log_path);
        size_t at = log.find(mark);
        // Each step searches from one past the last match, so nth = 2 ends at the second line;
        // npos ends the walk, and the log is read again later. The number is parsed from behind
        // the opening quote and stops at the closing one: "listen on '6000'" gives 6000.
        for (int i = 1; i < nth && at != std::string::npos; ++i) at = log.find(mark, at + 1);
        // The closing quote tells a whole line from one still being written.
        if (at != std::string::npos && log.find('\'', at + mark.size()) != std::string::npos)
            return uint16_t(std::stoi(log.substr(at + mark.size())));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

// The parent returns right after the fork, without knowing whether the program started. A child
// that fails before the program runs tells why by its exit status: 125 for the file limit, 126 for
// the folder, 127 for the program itself.
server_process::server_process(const std::string& folder, const std::vector<std::string>& args,
                               const std::vector<std::string>& env, const std::string& program,
                               uint64_t open_files)
    : folder_(folder) {
    // The program is executed after the change of folder, so a relative path would be looked up
    // from `folder`.
    std::string path = program.empty() ? built_program("qlx_voru_s") : program;
    // An earlier run's output goes first, so that its lines (its port) are never read as this run's.
    std::remove((folder + "/out.txt").c_str());
    std::remove((folder + "/err.txt").c_str());
    pid_ = fork();
    // Also taken when fork fails: pid_ is then -1, which the other methods treat as no process.
    if (pid_ != 0) return;
    // Set in the child only, so the test keeps its own limit; the limit stays in force across
    // execv.
    if (open_files) {
        rlimit limit{rlim_t(open_files), rlim_t(open_files)};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(125);
    }
    // Must come before the opens below, whose relative names are meant to land in the server's
    // folder.
    if (chdir(folder.c_str()) != 0) _exit(126);
    int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // putenv keeps the pointer and copies nothing; the strings of `env` live until execv has taken
    // them over.
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    // Reached only when execv failed. _exit skips the exit handlers and the buffered output that
    // the child inherited from the test program.
    _exit(127);
}

// The check matters: kill with pid -1 would signal every process the user may signal. Waiting
// after the kill leaves no zombie behind.
server_process::~server_process() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

uint16_t server_process::wait_port() { return logged_port(folder_ + "/err.txt"); }

int server_process::wait_exit(int timeout_ms) {
    if (pid_ <= 0) return -1;
    for (int waited = 0; waited <= timeout_ms; waited += 10) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The process is reaped and its pid may be given to another, so it is forgotten here;
            // later calls return -1 and the destructor kills nothing.
            pid_ = -1;
            // An end by SIGKILL (9) gives 137, while a plain exit gives its own status.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// If the process outlasts the wait, pid_ is kept and the destructor still kills it.
int server_process::stop(int signal_number) {
    if (pid_ <= 0) return -1;
    kill(pid_, signal_number);
    return wait_exit(patience_ms);
}

std::string server_process::output() const { return read_file(folder_ + "/out.txt"); }

wire_client::~wire_client() { close(); }

bool wire_client::connect(uint16_t port, const char* source, int receive_buffer) {
    close();
    // Close-on-exec keeps a server started later from inheriting this socket, which would hold the
    // connection open after close() here.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connecting, because the TCP window scale is settled in the handshake.
    if (receive_buffer) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    if (source) {
        // The port stays 0, so the system picks a free one at `source`.
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            close();
            return false;
        }
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        close();
        return false;
    }
    int one = 1;
    // Small frames leave at once instead of waiting for earlier data to be acknowledged.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

bool wire_client::send_bytes(const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error return; SIGPIPE would end the whole test program.
        ssize_t n = send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += size_t(n);
    }
    return true;
}

namespace {

// Reads exactly n bytes before the deadline.
bool read_exact(int fd, char* to, size_t n, std::chrono::steady_clock::time_point deadline) {
    while (n > 0) {
        // Worked out anew in each pass, so a reply that trickles in cannot stretch the wait beyond
        // the deadline.
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) return false;
        ssize_t got = recv(fd, to, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        to += got;
        n -= size_t(got);
    }
    return true;
}

} // namespace

// One deadline covers both the length and the payload. After a false return the payload may be
// partly filled and is not to be used.
bool wire_client::read_reply(std::string& payload, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char head[4];
    if (!read_exact(fd_, head, 4, deadline)) return false;
    payload.resize(zu::load_le32(head));
    return read_exact(fd_, payload.data(), payload.size(), deadline);
}

bool wire_client::closed_without_reply(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    // A close makes the socket readable too, so recv decides: 0 or an error such as a reset means
    // closed, while a byte means the server did send something.
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char c;
    return recv(fd_, &c, 1, 0) <= 0;
}

int wire_client::login(const std::string& user, const std::string& password) {
    if (!send_bytes(frame(login_payload(user, password)))) return -1;
    std::string reply;
    if (!read_reply(reply) || reply.size() != 1) return -1;
    // The cast keeps a status of 128 or more positive, apart from the -1 that stands for no reply.
    return uint8_t(reply[0]);
}

// `body` is left untouched when no reply came.
int wire_client::command(const std::string& request, std::string* body) {
    if (!send_bytes(frame(request))) return -1;
    std::string reply;
    if (!read_reply(reply) || reply.empty()) return -1;
    if (body) *body = reply.substr(1);
    return uint8_t(reply[0]);
}

bool wire_client::command_unread(const std::string& request, int timeout_ms) {
    if (!send_bytes(frame(request))) return false;
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, timeout_ms) == 1;
}

// Four 0xff bytes sent bare, in the place where a frame would carry its length.
void wire_client::send_exit() { send_bytes(std::string(4, '\xff')); }

void wire_client::close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close harmless, such as the one in the destructor.
    fd_ = -1;
}

// `folder` must be the server's working folder, since the import names the file without a path.
bool make_wide_table(wire_client& c, const std::string& folder, const std::string& table, int rows) {
    if (c.command("create " + table + " a i64 s string") != 0) return false;
    std::ostringstream text;
    text << "time point,a,s";
    const std::string filler(200, 'w');
    for (int i = 0; i < rows; ++i) {
        int s = i % 86400;
        char at[32];
        // Rows are one second apart: row 90000 is 1 day and 3600 seconds in, so 2024-01-02
        // 01:00:00. Past 2678400 rows the day would exceed 31.
        std::snprintf(at, sizeof at, "2024-01-%02d %02d:%02d:%02d", 1 + i / 86400, s / 3600, s / 60 % 60, s % 60);
        text << "\n" << at << "," << i << "," << filler;
    }
    std::ofstream(folder + "/" + table + ".csv", std::ios::binary) << text.str();
    return c.command("import " + table + " x csv " + table + ".csv") == 0;
}

// "abc" becomes 03 00 00 00 and then the three letters; the length does not count its own 4 bytes.
std::string frame(const std::string& payload) {
    char head[4];
    zu::store_le32(head, uint32_t(payload.size()));
    return std::string(head, 4) + payload;
}

// Name and password each follow their own length: "ann" and "secret" take 4 + 3 + 4 + 6 = 17
// bytes. The outer frame is added by login().
std::string login_payload(const std::string& user, const std::string& password) {
    char n[4];
    zu::store_le32(n, uint32_t(user.size()));
    std::string out(n, 4);
    out += user;
    zu::store_le32(n, uint32_t(password.size()));
    out.append(n, 4);
    out += password;
    return out;
}

} // namespace server_test
