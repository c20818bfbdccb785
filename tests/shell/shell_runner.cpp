/*
 * Runs the shell binary as a child process and returns what it printed and how it ended, for tests
 * to compare. A piped run goes through start_piped and then finish_piped, with input and output
 * held in two files inside the work folder. A terminal run uses a pseudo-terminal: type writes to
 * it, read_some gathers output_ for wait_for and finish. Both routes set the child up in
 * prepare_child and turn its wait status into a session through status_of. The text helpers then
 * split or mask the collected output.
 */
#include "tests/shell/shell_runner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_folder.h"

namespace shell_test {

namespace {

std::string binary_path() { return std::string(VORU_BINARY_DIR) + "/qlx_voru_local"; }

// In the child: no core files from the signal tests, the locale fixed unless the test sets it.
void prepare_child(const std::string& dir, const std::vector<std::string>& env) {
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // _exit skips the exit handlers and static destructors copied from the test process, which
    // would otherwise remove the scratch folders held by make_work_dir while the tests still use
    // them.
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("LC_ALL", "C.UTF-8", 1);
    unsetenv("LC_CTYPE");
    unsetenv("LANG");
    // These come after the fixed locale so that an entry such as LC_ALL=zh_CN.GB18030 wins. putenv
    // keeps the pointer instead of copying, so the strings must stay alive until exec.
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    // Signals the test harness may have blocked or ignored must reach the shell as usual.
    sigset_t none;
    // Both the blocked mask and ignored signals are inherited across exec, so each needs its own
    // reset.
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGHUP, SIGTERM}) signal(s, SIG_DFL);
}

session status_of(int status, std::string output) {
    session s;
    s.output = std::move(output);
    // Only one of the two branches can apply to an ended child; the other field keeps its default.
    if (WIFEXITED(status)) s.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) s.signal = WTERMSIG(status);
    return s;
}

} // namespace

// The static list owns the folders, so a returned path stays usable after the calling test
// finishes. Without /dev/shm, in_memory falls back to the usual temporary folder.
std::string make_work_dir(const std::string& name, bool in_memory) {
    // Folders made by this test process, removed when it ends.
    static std::vector<std::unique_ptr<zu::test::scratch_folder>> dirs;
    std::filesystem::path base = std::filesystem::temp_directory_path();
    if (in_memory && std::filesystem::is_directory("/dev/shm")) base = "/dev/shm";
    dirs.push_back(std::make_unique<zu::test::scratch_folder>("shell_" + name, base));
    return dirs.back()->path().string();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    // Writing by size lets NUL bytes inside the text reach the file.
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

// Runs the commands in one session and cuts the output at the prompts, dropping the banner before
// the first. Two commands give three pieces, the third being the answer to the added "exit". A
// reply that itself contained the prompt would upset the count.
std::vector<std::string> replies(const std::string& dir, const std::vector<std::string>& commands) {
    static const std::string prompt = "qlx_voru_local:>";
    std::string input;
    for (const std::string& c : commands) input += c + "\n";
    session s = run_piped(dir, input + "exit\n");
    EXPECT_EQ(s.exit_code, 0);
    std::vector<std::string> out;
    size_t at = s.output.find(prompt);
    while (at != std::string::npos) {
        size_t next = s.output.find(prompt, at + prompt.size());
        out.push_back(s.output.substr(at + prompt.size(), next == std::string::npos ? next : next - at - prompt.size()));
        at = next;
    }
    // The last prompt answered "exit".
    EXPECT_EQ(out.size(), commands.size() + 1) << s.output;
    // Drops the answer to "exit", and after a session that ended early pads with empty replies so
    // callers can still index by command.
    out.resize(commands.size());
    return out;
}

// A failure line reads "execute failed! and time:", which does not contain this text.
bool succeeded(const std::string& reply) { return reply.find("execute time:") != std::string::npos; }

std::string reason_of(const std::string& reply) {
    size_t at = reply.find("reason: ");
    if (at == std::string::npos) return "(no reason) " + reply;
    // 8 is the length of "reason: ", so "reason: bad_syntax: x" gives "bad_syntax: x". With no
    // line feed the length is huge and substr stops at the end of the reply.
    return reply.substr(at + 8, reply.find('\n', at) - at - 8);
}

piped_child start_piped(const std::string& binary, const std::vector<std::string>& args, const std::string& dir,
                        const std::string& input, const std::vector<std::string>& env,
                        const std::vector<resource_limit>& limits) {
    std::string in_path = dir + "/.stdin", out_path = dir + "/.stdout";
    write_file(in_path, input);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Opened before prepare_child changes folder, so a relative dir still resolves. Exit codes
        // tell setup failures apart: 124 limit, 125 files, 126 folder, 127 exec.
        int in = open(in_path.c_str(), O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0) _exit(125);
        dup2(in, 0);
        dup2(out, 1);
        close(in);
        close(out);
        prepare_child(dir, env);
        // Applied last, so a tight limit does not hinder the setup above; soft and hard limits are
        // equal, so an unprivileged shell cannot raise them.
        for (const resource_limit& l : limits) {
            rlimit r{rlim_t(l.value), rlim_t(l.value)};
            if (setrlimit(l.resource, &r) != 0) _exit(124);
        }
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    return piped_child{pid, dir};
}

// Polls every 2 ms until the child ends. On timeout it is killed and collected, so the session
// reports SIGKILL as its signal. The output file is read only after the end, when it is complete.
session finish_piped(piped_child& child, int timeout_ms) {
    int status = 0;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (waitpid(child.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > give_up) {
            kill(child.pid, SIGKILL);
            waitpid(child.pid, &status, 0);
            break;
        }
        usleep(2000);
    }
    child.pid = -1;
    std::string in_path = child.dir + "/.stdin", out_path = child.dir + "/.stdout";
    session s = status_of(status, read_file(out_path));
    std::filesystem::remove(in_path);
    std::filesystem::remove(out_path);
    return s;
}

// True only if the child is stopped; an end or a timeout gives false, and a timeout also kills it
// so that finish_piped need not wait.
bool wait_stopped(const piped_child& child, int timeout_ms) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        siginfo_t info{};
        // WNOWAIT: an end is left for finish_piped to collect.
        if (waitid(P_PID, child.pid, &info, WSTOPPED | WEXITED | WNOHANG | WNOWAIT) != 0) return false;
        // With WNOHANG, si_pid stays 0 while there is nothing to report.
        if (info.si_pid == child.pid) return info.si_code == CLD_STOPPED;
        if (std::chrono::steady_clock::now() > give_up) {
            kill(child.pid, SIGKILL);
            return false;
        }
        usleep(2000);
    }
}

void continue_child(const piped_child& child) { kill(child.pid, SIGCONT); }

session run_piped(const std::string& dir, const std::string& input, const std::vector<std::string>& env,
                  const std::vector<resource_limit>& limits) {
    piped_child child = start_piped(binary_path(), {}, dir, input, env, limits);
    return finish_piped(child);
}

// Turns "time: 123 us" into "time: N us", also for a negative number. Other text after "time: " is
// kept, as in "out_of_order_time: the time is before".
std::string mask_times(const std::string& text) {
    const std::string head = "time: ";
    std::string out;
    size_t from = 0;
    for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, from)) {
        size_t digits = at + head.size();
        size_t end = digits + (digits < text.size() && text[digits] == '-');
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') end++;
        bool number = end > digits && text.compare(end, 3, " us") == 0;
        out.append(text, from, digits - from);
        out += number ? "N" : "";
        from = number ? end : digits;
    }
    out.append(text, from, std::string::npos);
    return out;
}

terminal_session::terminal_session(const std::string& dir) {
    pid_t pid = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid == 0) {
        prepare_child(dir, {});
        std::string bin = binary_path();
        execl(bin.c_str(), bin.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    pid_ = pid;
}

terminal_session::~terminal_session() {
    // The guard matters because kill with -1 would signal every process the user may signal.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
}

void terminal_session::type(const std::string& bytes) {
    const char* p = bytes.data();
    size_t n = bytes.size();
    while (n > 0) {
        // A write may take only part of the bytes, so the loop sends the rest; an interrupted one
        // is retried.
        ssize_t put = write(master_, p, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        p += put;
        n -= size_t(put);
    }
}

// False means no more output can come; true means new output or just a timeout. On Linux a closed
// terminal makes read fail with an error instead of returning 0, so both count as the end.
bool terminal_session::read_some(int timeout_ms) {
    pollfd fd{master_, POLLIN, 0};
    int ready = poll(&fd, 1, timeout_ms);
    if (ready <= 0) return ready == 0; // a quiet moment is no end
    char buf[4096];
    ssize_t got = read(master_, buf, sizeof buf);
    if (got <= 0) return false; // the terminal closed: the shell is gone
    output_.append(buf, size_t(got));
    return true;
}

// Counts over all output since the start, so waiting for a second prompt needs count 2. The 200 ms
// slices let the deadline be checked while the shell is silent.
bool terminal_session::wait_for(const std::string& text, int count) {
    // Safety limit only; a working shell answers at once.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        int seen = 0;
        for (size_t at = output_.find(text); at != std::string::npos; at = output_.find(text, at + 1)) seen++;
        if (seen >= count) return true;
        if (std::chrono::steady_clock::now() > give_up || !read_some(200)) return false;
    }
}

// Call it once the shell has been told to end, since waitpid blocks. Reading until the terminal
// closes comes first, so the last output is kept and a shell still writing is not held up by a
// full terminal buffer.
session terminal_session::finish() {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up && read_some(200)) {
    }
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return session{};
    // The process is collected, so the destructor must not signal a number that may since belong
    // to another.
    pid_ = -1;
    return status_of(status, output_);
}

void send_signal(int pid, int signal) { kill(pid, signal); }

} // namespace shell_test
