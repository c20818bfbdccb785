// Every test program's operator new asks the fault hook first, so that a test can make the Nth
// allocation of a command fail (zu::test::fault_scope with fault_step::allocate) and check that the
// command fails alone. Unarmed, it is malloc; it also keeps the largest size asked for
// (zu::test::largest_allocation in fault_injection.h).
#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/fault_hook.h"

// The replacements pair malloc with free, but once GCC inlines them into a caller it takes the free
// for a mismatch with operator new.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<std::size_t> largest{0};

bool allocation_refused(std::size_t n) {
    std::size_t seen = largest.load(std::memory_order_relaxed);
    while (n > seen && !largest.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
    }
    return zu::platform::fault_now(zu::platform::fault_step::allocate);
}
} // namespace

namespace zu::test {
void reset_largest_allocation() { largest.store(0); }
std::size_t largest_allocation() { return largest.load(); }
} // namespace zu::test

void* operator new(std::size_t n) {
    if (allocation_refused(n)) throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (allocation_refused(n)) return nullptr;
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
