// One pause of a spinning waiter: tells the core that the loop only waits, so it lets the other
// hardware thread run and leaves the memory bus alone.
#pragma once

#include <thread>

namespace zu {

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#else
    std::this_thread::yield();
#endif
}

} // namespace zu
