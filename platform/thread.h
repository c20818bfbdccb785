// Threads with the engine's fixed 1 MiB stacks.
#pragma once

#include <cstdint>
#include <functional>

namespace zu::platform {

inline constexpr uint64_t thread_stack_bytes = 1u << 20;

// A started thread; zero when none.
struct thread_handle {
    uint64_t id = 0;
    bool running = false;
};

// Starts fn on a new thread with a 1 MiB stack; false (handle untouched) when it cannot start.
bool thread_start(thread_handle& handle, std::function<void()> fn);
// Waits for the thread to end; false when the handle holds no started thread.
bool thread_join(thread_handle& handle);
// Runs fn on a new 1 MiB-stack thread and waits for it; false when the thread cannot start.
bool run_on_thread(std::function<void()> fn);
// Stack size of the calling thread in bytes (0 when it cannot be read).
uint64_t current_thread_stack_size();

} // namespace zu::platform
