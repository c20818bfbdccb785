// Runs the built qlx_voru_local in a folder of its own, with piped input or on a pseudo-terminal.
#pragma once

#include <string>
#include <vector>

namespace shell_test {

// A fresh empty folder under the temporary folder, removed when the test process ends;
// `in_memory` puts it on /dev/shm where there is one (for tests that make many catalogue saves,
// each synced to the disk).
std::string make_work_dir(const std::string& name, bool in_memory = false);

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

struct session {
    std::string output; // standard output
    int exit_code = -1; // when the program exited
    int signal = 0;     // when a signal ended it
};

// A resource limit for the shell's process (RLIMIT_FSIZE, RLIMIT_NOFILE, ...), soft and hard.
struct resource_limit {
    int resource;
    unsigned long long value;
};

// Runs the shell in `dir` with `input` as its whole standard input. `env` entries ("NAME=value")
// are added to the environment; LC_ALL defaults to C.UTF-8. `limits` apply to the shell alone.
session run_piped(const std::string& dir, const std::string& input, const std::vector<std::string>& env = {},
                  const std::vector<resource_limit>& limits = {});

// Runs `commands` in one piped session, then "exit"; element i is all that command i printed
// after its prompt. A session that does not end normally, or a prompt missing, fails the test.
std::vector<std::string> replies(const std::string& dir, const std::vector<std::string>& commands);

// Whether a reply is that of a command that succeeded.
bool succeeded(const std::string& reply);

// The reason line of a failed reply, without "reason: "; "(no reason) " and the reply when it
// has none.
std::string reason_of(const std::string& reply);

// A program started with piped standard input and output, as run_piped starts the shell.
struct piped_child {
    int pid = -1;
    std::string dir;
};

// Starts `binary` with `args` in `dir`, standard input read from `input`, standard output to a
// file; the environment and limits as for run_piped.
piped_child start_piped(const std::string& binary, const std::vector<std::string>& args, const std::string& dir,
                        const std::string& input, const std::vector<std::string>& env = {},
                        const std::vector<resource_limit>& limits = {});

// Waits for the child and collects its output. A child still running after timeout_ms is killed
// (the session then has signal SIGKILL), so a hanging program fails its test instead of hanging it.
session finish_piped(piped_child& child, int timeout_ms = 60000);

// Waits until the child has stopped (SIGSTOP: the fault hook's "stop" action) and leaves it
// stopped. False when it ended instead (finish_piped then collects it) or did not stop within
// timeout_ms (it is then killed, and finish_piped collects it).
bool wait_stopped(const piped_child& child, int timeout_ms = 60000);
// Lets a stopped child go on.
void continue_child(const piped_child& child);

// "execute time: 123 us", "and time: 45 us" and "use time: 6 us." become "... N us".
std::string mask_times(const std::string& text);

// The shell on a pseudo-terminal, for what only a terminal does (Ctrl-C) and for signals.
class terminal_session {
public:
    explicit terminal_session(const std::string& dir);
    ~terminal_session();
    bool started() const { return pid_ > 0; }
    int pid() const { return pid_; }

    // Types bytes at the terminal.
    void type(const std::string& bytes);
    // Reads output until `text` has appeared `count` times in all output so far (false after a
    // generous safety limit, so a broken shell fails the test instead of hanging it).
    bool wait_for(const std::string& text, int count = 1);
    // Reads until the terminal closes, then collects the exit status.
    session finish();
    const std::string& output() const { return output_; }

private:
    bool read_some(int timeout_ms);
    int pid_ = -1;
    int master_ = -1;
    std::string output_;
};

// Sends a signal to a process.
void send_signal(int pid, int signal);

} // namespace shell_test
