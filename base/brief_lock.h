// A lock for a few loads and stores, never held across I/O or a call that may block: taken with one
// atomic exchange and released with one store, where a std::mutex costs a call into the threads
// library each way. A waiter spins, yielding its core between looks.
#pragma once

#include <atomic>
#include <thread>

namespace zu {

class brief_lock {
public:
    void lock() {
        while (held_.exchange(true, std::memory_order_acquire))
            while (held_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

} // namespace zu
