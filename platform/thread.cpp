/*
 * Runs a callable on a POSIX thread by passing it in a heap box, and keeps the thread's id as raw
 * bytes in the handle until a join clears it.
 */
#include "platform/thread.h"

#include <pthread.h>

#include <cstring>
#include <memory>

namespace zu::platform {

namespace {

// The id is copied byte for byte into the handle's 64 bits; a larger pthread_t would overrun them.
static_assert(sizeof(pthread_t) <= sizeof(uint64_t));

void* thread_main(void* arg) {
    // The new thread owns the box from here and frees it when the callable returns.
    std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
    (*fn)();
    return nullptr;
}

} // namespace

bool thread_start(thread_handle& handle, std::function<void()> fn) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    bool ok = pthread_attr_setstacksize(&attr, thread_stack_bytes) == 0;
    auto* boxed = new std::function<void()>(std::move(fn));
    pthread_t t{};
    if (ok) ok = pthread_create(&t, &attr, thread_main, boxed) == 0;
    pthread_attr_destroy(&attr);
    if (!ok) {
        // No thread started, so thread_main never frees the box.
        delete boxed;
        return false;
    }
    handle.id = 0;
    std::memcpy(&handle.id, &t, sizeof t);
    handle.running = true;
    return true;
}

bool thread_join(thread_handle& handle) {
    if (!handle.running) return false;
    pthread_t t{};
    std::memcpy(&t, &handle.id, sizeof t);
    bool ok = pthread_join(t, nullptr) == 0;
    // Cleared even when the join fails, so a second call returns false without reusing the id.
    handle.id = 0;
    handle.running = false;
    return ok;
}

bool run_on_thread(std::function<void()> fn) {
    thread_handle h;
    if (!thread_start(h, std::move(fn))) return false;
    return thread_join(h);
}

uint64_t current_thread_stack_size() {
    pthread_attr_t attr;
    // Reads the running thread's own attributes, where pthread_attr_init would give defaults.
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    size_t size = 0;
    if (pthread_attr_getstacksize(&attr, &size) != 0) size = 0;
    pthread_attr_destroy(&attr);
    return size;
}

} // namespace zu::platform
