/*
 * Takes blocked signals from a descriptor on one detached watcher thread, which also serves
 * requests sent by fault handlers. A request goes from signal_fault_handoff through request_pipe
 * to watcher_main, which runs work_hook and answers with a byte on ack_pipe. on_fault runs the
 * installed hook and then raises the signal again with its default action. The watcher's hooks and
 * descriptors are file-wide variables, filled in before its thread is created.
 */
#include "platform/signals.h"
#include "platform/move_whole.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace zu::platform {

namespace {

constexpr int fault_signals[] = {SIGSEGV, SIGILL, SIGABRT, SIGBUS, SIGFPE};
constexpr uint64_t watcher_stack_bytes = 1u << 20;
constexpr uint64_t alternate_stack_bytes = 64u * 1024;

signal_hook watch_hook = nullptr;
handoff_hook work_hook = nullptr;
fault_hook fault_handler_hook = nullptr;

int signal_fd = -1;
int request_pipe[2] = {-1, -1}; // fault hook -> watcher: the signal number
int ack_pipe[2] = {-1, -1};     // watcher -> fault hook: one byte per finished request
pthread_t watcher_thread;
// Read inside fault handlers, hence the signal-safe type. It is set once the thread exists, and
// until then a handoff is refused.
volatile sig_atomic_t watcher_running = 0;

// Static storage, so it is usable when the thread's own stack has run out.
alignas(16) char alternate_stack[alternate_stack_bytes];

signal_kind kind_of(int number) {
    switch (number) {
    case SIGINT: return signal_kind::interrupt;
    case SIGHUP: return signal_kind::hang_up;
    case SIGTERM: return signal_kind::terminate;
    case SIGUSR1: return signal_kind::pause;
    case SIGUSR2: return signal_kind::resume;
    default: return signal_kind::fault;
    }
}

bool read_whole(int fd, void* to, size_t n) {
    return move_whole(static_cast<char*>(to), n, [fd](char* at, uint64_t count, uint64_t) { return read(fd, at, count); });
}

void* watcher_main(void*) {
    // Faults sent from outside (kill) go to another thread: the watcher must stay free to serve
    // the handoff of the thread that takes them. A real fault here still ends the process.
    sigset_t faults;
    sigemptyset(&faults);
    for (int s : fault_signals) sigaddset(&faults, s);
    pthread_sigmask(SIG_BLOCK, &faults, nullptr);

    pollfd fds[2] = {{signal_fd, POLLIN, 0}, {request_pipe[0], POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return nullptr;
        }
        // Requests come before ordinary signals because a faulting thread is waiting for the
        // answer against a time limit.
        if (fds[1].revents & POLLIN) {
            int number = 0;
            if (read_whole(request_pipe[0], &number, sizeof number)) {
                if (work_hook) work_hook(number);
                // Sent even when no work_hook is set, so that the waiting thread wakes up.
                char done = 1;
                while (write(ack_pipe[1], &done, 1) < 0 && errno == EINTR) {
                }
            }
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info;
            if (read_whole(signal_fd, &info, sizeof info) && watch_hook)
                watch_hook(int(info.ssi_signo), kind_of(int(info.ssi_signo)));
        }
    }
}

void on_fault(int number) {
    if (fault_handler_hook) fault_handler_hook(number);
    signal_raise_default(number);
}

} // namespace

bool signal_watch_start(signal_hook on_signal, handoff_hook on_handoff, bool pause_resume) {
    if (watcher_running) return false;
    watch_hook = on_signal;
    work_hook = on_handoff;

    sigset_t asks;
    sigemptyset(&asks);
    sigaddset(&asks, SIGINT);
    sigaddset(&asks, SIGHUP);
    sigaddset(&asks, SIGTERM);
    if (pause_resume) {
        sigaddset(&asks, SIGUSR1);
        sigaddset(&asks, SIGUSR2);
    }
    // Must precede signalfd and pthread_create: a signal that is not blocked takes its normal
    // action instead of queuing for the descriptor, and the watcher inherits this mask.
    if (pthread_sigmask(SIG_BLOCK, &asks, nullptr) != 0) return false;
    signal_fd = signalfd(-1, &asks, SFD_CLOEXEC);
    if (signal_fd < 0 || pipe2(request_pipe, O_CLOEXEC) != 0 || pipe2(ack_pipe, O_CLOEXEC) != 0) {
        pthread_sigmask(SIG_UNBLOCK, &asks, nullptr);
        return false;
    }

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, watcher_stack_bytes);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(&watcher_thread, &attr, watcher_main, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        pthread_sigmask(SIG_UNBLOCK, &asks, nullptr);
        return false;
    }
    watcher_running = 1;
    return true;
}

bool signal_fault_install(fault_hook hook) {
    // Stored before the handlers go in, so a fault arriving right after finds its hook.
    fault_handler_hook = hook;
    stack_t alt{};
    alt.ss_sp = alternate_stack;
    alt.ss_size = alternate_stack_bytes;
    bool ok = sigaltstack(&alt, nullptr) == 0;

    struct sigaction action{};
    action.sa_handler = on_fault;
    sigemptyset(&action.sa_mask);
    // Reset on entry: a second fault inside the hook ends the process at once.
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    // The call stands before `&& ok`, so one failure does not keep the remaining signals from
    // getting their handler.
    for (int s : fault_signals) ok = sigaction(s, &action, nullptr) == 0 && ok;
    return ok;
}

bool signal_fault_handoff(int number, unsigned timeout_ms) {
    // The watcher would be waiting for an answer that only it can give.
    if (!watcher_running || signal_on_watcher_thread()) return false;
    ssize_t put;
    // A write this small to a pipe is atomic, so numbers from threads that fault together do not
    // mix.
    do put = write(request_pipe[1], &number, sizeof number);
    while (put < 0 && errno == EINTR);
    if (put != ssize_t(sizeof number)) return false;
    pollfd fd{ack_pipe[0], POLLIN, 0};
    int ready;
    do ready = poll(&fd, 1, int(timeout_ms));
    while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    char done;
    return read(ack_pipe[0], &done, 1) == 1;
}

bool signal_on_watcher_thread() {
    return watcher_running && pthread_equal(pthread_self(), watcher_thread);
}

void signal_safe_write(const char* text, uint64_t length) {
    move_whole(text, length, [](const char* at, uint64_t count, uint64_t) { return write(STDOUT_FILENO, at, count); });
}

void signal_safe_write_int(int64_t value) {
    // The longest value, INT64_MIN, takes 20 characters: 19 digits and the sign.
    char digits[24];
    int n = 0;
    // Negating in unsigned arithmetic keeps INT64_MIN from overflowing; its magnitude is 2^63.
    uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
    do {
        // Fills the buffer from its end, as the lowest digit comes first. For -42, '2' lands at
        // index 23, '4' at 22 and '-' at 21, so n is 3 and the text starts at digits + 21. The do
        // loop makes 0 print as "0".
        digits[sizeof digits - 1 - n++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) digits[sizeof digits - 1 - n++] = '-';
    signal_safe_write(digits + sizeof digits - n, uint64_t(n));
}

namespace {

void ignore_signal(int number) {
    struct sigaction action{};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
}

} // namespace

void signal_ignore_broken_pipe() {
    ignore_signal(SIGPIPE);
    signal_ignore_file_size_limit();
}

void signal_ignore_file_size_limit() { ignore_signal(SIGXFSZ); }

// The default action is set before unblocking, or a pending signal would enter the old handler
// again. Unblocking is needed because a signal is normally blocked while its handler runs, and
// raise would then just leave it pending.
void signal_raise_default(int number) {
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, number);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(number);
}

} // namespace zu::platform
