// Every test program's operator new asks the fault hook first, so that a test can make the Nth
// allocation of a command fail (zu::test::fault_scope with fault_step::allocate) and check that the
// command fails alone. Unarmed, it is malloc.
#include <cstdlib>
#include <new>

#include "platform/fault_hook.h"

// The replacements pair malloc with free, but once GCC inlines them into a caller it takes the free
// for a mismatch with operator new.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
bool allocation_refused() { return zu::platform::fault_now(zu::platform::fault_step::allocate); }
} // namespace

void* operator new(std::size_t n) {
    if (allocation_refused()) throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (allocation_refused()) return nullptr;
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
