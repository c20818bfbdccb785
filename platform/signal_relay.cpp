#include "platform/signal_relay.h"

#include <atomic>
#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "platform/files.h"

namespace zu::platform {

namespace {

constexpr int ask_signals[] = {SIGINT, SIGTERM};
constexpr int fault_signals[] = {SIGSEGV, SIGILL, SIGABRT};
constexpr int handled_count = sizeof ask_signals / sizeof ask_signals[0] + sizeof fault_signals / sizeof fault_signals[0];
constexpr uint64_t relay_stack_bytes = 1u << 20;
// Written into the pipe to end the relay thread; no signal has the number 0.
constexpr int stop_request = 0;

struct saved_action {
    int number;
    struct sigaction previous;
};
saved_action saved[handled_count];
int saved_count = 0;

relay_hook ask_hook = nullptr;
fault_hook fault_handler_hook = nullptr;
int relay_pipe[2] = {-1, -1};
pthread_t relay_thread;
std::atomic<bool> relay_running{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read by signal handlers");

// Async-signal-safe: one write of the number. The write end does not block; when the pipe is full,
// requests are already waiting and this one adds nothing.
void on_ask(int number) {
    int saved_errno = errno;
    ssize_t put = write(relay_pipe[1], &number, sizeof number);
    (void)put;
    errno = saved_errno;
}

void on_fault(int number) {
    if (fault_handler_hook) fault_handler_hook(number);
    signal_raise_default(number);
}

void* relay_main(void*) {
    for (;;) {
        int number = stop_request;
        if (!read_exact(relay_pipe[0], &number, sizeof number) || number == stop_request) return nullptr;
        ask_hook(number, number == SIGINT ? signal_kind::interrupt : signal_kind::terminate);
    }
}

bool install(int number, void (*handler)(int), int flags) {
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    saved_action& slot = saved[saved_count];
    if (sigaction(number, &action, &slot.previous) != 0) return false;
    slot.number = number;
    saved_count++;
    return true;
}

void close_pipe() {
    for (int& fd : relay_pipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

} // namespace

bool signal_relay_start(relay_hook on_ask_signal, fault_hook on_fault_signal) {
    if (relay_running) return false;
    ask_hook = on_ask_signal;
    fault_handler_hook = on_fault_signal;
    if (pipe2(relay_pipe, O_CLOEXEC) != 0) return false;
    if (fcntl(relay_pipe[1], F_SETFL, O_NONBLOCK) != 0) {
        close_pipe();
        return false;
    }

    // The relay thread takes no signal itself: they go to the host's threads, whose handlers only
    // write the pipe. It inherits the mask of the thread that creates it.
    sigset_t all, previous_mask;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous_mask);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, relay_stack_bytes);
    int rc = pthread_create(&relay_thread, &attr, relay_main, nullptr);
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    if (rc != 0) {
        close_pipe();
        return false;
    }
    relay_running = true;

    saved_count = 0;
    for (int s : ask_signals) install(s, on_ask, SA_RESTART);
    // Reset on entry: a second fault inside the hook ends the process at once.
    for (int s : fault_signals) install(s, on_fault, SA_RESETHAND | SA_NODEFER);
    return true;
}

void signal_relay_stop(unsigned timeout_ms) {
    for (int i = 0; i < saved_count; i++) {
        struct sigaction current{};
        if (sigaction(saved[i].number, nullptr, &current) != 0) continue;
        if (current.sa_handler == on_ask || current.sa_handler == on_fault)
            sigaction(saved[i].number, &saved[i].previous, nullptr);
    }
    saved_count = 0;
    if (!relay_running.exchange(false)) return;
    // A hook that ends the process runs the exit routines on this thread; it never comes back.
    if (pthread_equal(pthread_self(), relay_thread)) return;

    int stop = stop_request;
    if (write(relay_pipe[1], &stop, sizeof stop) != ssize_t(sizeof stop)) return;
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += time_t(timeout_ms / 1000);
    deadline.tv_nsec += long(timeout_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    // Only a joined thread no longer reads the pipe; after a timeout it stays open.
    if (pthread_timedjoin_np(relay_thread, nullptr, &deadline) == 0) close_pipe();
}

} // namespace zu::platform
