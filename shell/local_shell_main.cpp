// qlx_voru_local: the local shell. Opens the database in the working folder, runs "init.tdb", then
// executes each typed line and prints its result set as a table with the time the engine took.
//
// Ending: "exit", the end of input, Ctrl-C (interrupt), hang-up, terminate and the fault signals
// all close the engine once, with the catalogue saved. The main thread holds `engine_mutex` for
// every command; whoever ends the process takes it and keeps it, so a close never overlaps a
// command and nothing can use the engine after it. Interrupt, hang-up and terminate arrive on the
// signal watcher thread as ordinary code; a fault hook may only hand the close to that thread.
#include <atomic>
#include <chrono>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

#include "base/message_sink.h"
#include "base/xstring.h"
#include "engine/catalogue.h"
#include "console/console_prompt.h"
#include "console/gb18030.h"
#include "console/init_script.h"
#include "console/program_identity.h"
#include "engine/result_set.h"
#include "console/table_printer.h"
#include "command/command_entry.h"
#include "platform/console.h"
#include "platform/process_limits.h"
#include "platform/signals.h"

namespace zu::shell {

using adt::string::xstring;

// The shell's one engine; null before it is created and after it is closed.
db::voru* shell_voru = nullptr;

namespace {

// A fault hook waits this long for the watcher thread to save and close the engine.
constexpr unsigned fault_close_timeout_ms = 10000;

constexpr char prompt[] = "qlx_voru_local:>";
constexpr unsigned version_major = 0, version_minor = 2, version_patch = 2, version_build = 27;

// Console events as numbered by the console control handler.
constexpr int console_event_ctrl_c = 0;
constexpr int console_event_close = 2;
// Exit status after a hang-up: the shells' convention for a death by SIGHUP.
constexpr int hang_up_exit_code = 128 + 1;

// Held by the main thread around each command, and for good by whoever ends the process.
// Recursive: the exit hook runs on the thread that called exit, which may already hold it.
// Allocated once and never destroyed, since a thread may still wait on it while the process ends.
std::recursive_mutex& engine_mutex() {
    static std::recursive_mutex* m = new std::recursive_mutex;
    return *m;
}

// True while a thread runs engine code (a command or the close): a fault hook then leaves the
// engine alone, since its state cannot be trusted and its lock is held.
std::atomic<bool> engine_busy{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read by the fault hook");

bool gb18030_console = false;

void version_text(xstring* out) {
    *out = program_version_text(version_major, version_minor, version_patch, version_build);
}

// With the mutex held: saves the catalogue and frees the engine, once.
void close_engine_locked() {
    if (!shell_voru) return;
    engine_busy = true;
    db::voru_close(shell_voru);
    shell_voru = nullptr;
    engine_busy = false;
}

// Waits for a running command to end, closes the engine and keeps the mutex: the process is ending.
// When another thread ends the process first, this waits until the process is gone.
void close_engine_for_good() {
    engine_mutex().lock();
    close_engine_locked();
}

void shell_atexit() {
    std::printf("exit!\n");
    close_engine_for_good();
}

// Ordinary code on the signal watcher thread.
void on_watched_signal(int number, platform::signal_kind kind) {
    switch (kind) {
    case platform::signal_kind::interrupt:
        std::printf("catch by ctrl_handler %d\n", console_event_ctrl_c);
        std::printf("ctrl-c ");
        close_engine_for_good();
        std::exit(0);
    case platform::signal_kind::hang_up:
        std::printf("catch by ctrl_handler %d\n", console_event_close);
        close_engine_for_good();
        std::exit(hang_up_exit_code);
    case platform::signal_kind::terminate:
    case platform::signal_kind::fault:
        std::printf("catch signal: %d, abnormal.\n", number);
        close_engine_for_good();
        std::exit(-1);
    case platform::signal_kind::pause:
    case platform::signal_kind::resume:
        break; // not watched by the shell
    }
}

// On the watcher thread, for a fault hook on another thread. try_lock: the faulting thread may
// hold the mutex, and it will never let it go.
void on_fault_handoff(int) {
    if (engine_busy || !engine_mutex().try_lock()) return;
    close_engine_locked();
}

// On the faulting thread: async-signal-safe work only. Afterwards the signal ends the process.
void on_fault_signal(int number) {
    constexpr char head[] = "catch signal: ";
    constexpr char tail[] = ", abnormal.\n";
    constexpr char bye[] = "exit!\n";
    platform::signal_safe_write(head, sizeof head - 1);
    platform::signal_safe_write_int(number);
    platform::signal_safe_write(tail, sizeof tail - 1);
    if (!engine_busy) platform::signal_fault_handoff(number, fault_close_timeout_ms);
    platform::signal_safe_write(bye, sizeof bye - 1);
}

[[noreturn]] void at_terminate() {
    std::printf("at_terminate!\n");
    std::abort();
}

void print_help() {
    std::printf("    help      show this help infomation.\n");
    std::printf("    exit      exit this application.\n");
    std::printf("    version   show version.\n");
    std::printf("    cls       clear screen.\n");
    std::printf("              all other string will as be a command to execute.\n");
}

bool starts_with(const char* line, const char* word) { return std::strncmp(line, word, std::strlen(word)) == 0; }

enum class builtin { none, exit, handled };

builtin run_builtin(const char* line) {
    if (starts_with(line, "exit")) return builtin::exit;
    if (starts_with(line, "cls")) {
        std::printf("\x1b[2J\x1b[H");
        return builtin::handled;
    }
    if (starts_with(line, "version")) {
        xstring version;
        version_text(&version);
        std::printf("version: %s, author: %s, mail: %s, code: %s.\n", version.c_str(), program_author, program_contact,
                    program_code_name);
        return builtin::handled;
    }
    if (starts_with(line, "help")) {
        print_help();
        return builtin::handled;
    }
    return builtin::none;
}

// A failed command's reason, as every failure shows it, then its failure line.
void report_failure(int shown) {
    const db::refusal& why = db::last_refusal();
    if (why.code != db::refusal_code::none) message("reason: %s: %s\n", db::refusal_code_name(why.code), why.text);
    std::printf("execute failed! and time: %d us\n", shown);
}

// Out of memory outside the engine (reading the line, printing the table) is the command's reason.
void report_out_of_memory(const char* where, int shown) {
    std::printf("out of memory\n");
    db::refusal_clear();
    db::refuse(db::refusal_code::out_of_memory, "out of memory %s", where);
    report_failure(shown);
}

// Executes one command, its typed line taken as UTF-8 text, then prints its table and timing line.
void run_command_or_throw(const console_text& text, result_set& rs) {
    bool ok;
    std::chrono::steady_clock::time_point t0, t1;
    {
        std::lock_guard<std::recursive_mutex> hold(engine_mutex());
        engine_busy = true;
        t0 = std::chrono::steady_clock::now();
        ok = db::voru_execute(shell_voru, text.data, text.length, rs);
        t1 = std::chrono::steady_clock::now();
        engine_busy = false;
    }

    int64_t us = std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count() / 1000;
    int shown = us > INT_MAX ? INT_MAX : int(us);
    // A table too large for the memory left fails the command; the shell goes on.
    if (ok && !table_print(&rs)) return report_out_of_memory("printing the result", shown);
    if (ok)
        std::printf("execute time: %d us\n", shown);
    else
        report_failure(shown);
}

// Running out of memory anywhere in a command (its input, its printing) fails that command alone.
void run_command(const console_text& text, result_set& rs) {
    try {
        run_command_or_throw(text, rs);
    } catch (const std::bad_alloc&) {
        report_out_of_memory("running the command", 0);
    }
}

} // namespace

int local_shell_main(int, char**) {
    std::setlocale(LC_ALL, "zh_CN.UTF-8");
    // Unbuffered before any output: the prompt shows without a line end, and the lines of the
    // signal hooks keep their place among the others.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    gb18030_console = platform::console_input_is_gb18030();
    // One descriptor per table: the soft limit goes up to the hard one.
    platform::raise_open_files_limit();

    // The watcher first: every thread started later inherits the blocked signals.
    if (!platform::signal_watch_start(on_watched_signal, on_fault_handoff))
        std::printf("signal handling unavailable: Ctrl-C ends without saving\n");
    platform::signal_fault_install(on_fault_signal);
    platform::signal_ignore_broken_pipe();
    std::set_terminate(at_terminate);
    std::atexit(shell_atexit);

    xstring version;
    version_text(&version);
    std::printf("qlx_voru_local version: %s by %s, mail: %s. code: %s.\n", version.c_str(), program_author, program_contact,
                program_code_name);

    {
        std::lock_guard<std::recursive_mutex> hold(engine_mutex());
        shell_voru = db::voru_create();
    }
    if (!shell_voru) {
        std::printf("cannot create the engine\n");
        return 1;
    }
    {
        // A hook that arrives during the script waits for it like for any command.
        std::lock_guard<std::recursive_mutex> hold(engine_mutex());
        engine_busy = true;
        init_script_run(shell_voru);
        engine_busy = false;
    }

    char* line = static_cast<char*>(std::malloc(typed_line_buffer_bytes));
    if (!line) {
        std::printf("out of memory\n");
        return 1;
    }
    result_set rs;
    for (;;) {
        // The engine expects an empty result set; its storage is kept for the next command.
        rs.rows.resize(0);
        rs.columns.resize(0);
        uint64_t length = 0;
        prompt_result read = prompt_read_line(prompt, sizeof prompt - 1, line, typed_line_buffer_bytes, &length);
        if (read == prompt_result::ended) break;
        if (read == prompt_result::skip) continue;
        // A line is taken whole as text, or refused before anything of it runs, a built-in included.
        console_text text;
        if (!prompt_line_text(line, length, gb18030_console, &text)) continue;
        builtin b = run_builtin(line);
        if (b == builtin::none) run_command(text, rs);
        std::free(text.data);
        if (b == builtin::exit) break;
    }

    close_engine_for_good();
    result_set_destroy(rs);
    std::free(line);
    return 0;
}

} // namespace zu::shell

int main(int argc, char** argv) { return zu::shell::local_shell_main(argc, argv); }
