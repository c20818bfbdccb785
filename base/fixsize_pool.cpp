/*
 * Hands out list nodes from one block that never moves or grows, so node pointers stay valid until
 * the pool is released. A slot is named by its index in the block: freeing pushes the index on a
 * stack, and allocating pops it before touching a slot not yet used. The process-wide instance is
 * built by a static constructor and shares this code with private pools.
 */
#include "base/fixsize_pool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/message_sink.h"

namespace zu::adt {

list_node* fixsize_pool::alloc() {
    if (top > 0) {
        // A reused slot keeps its old next pointer, while a fresh one is zeroed whole, so callers
        // must set next in both cases.
        list_node* n = slots + free_stack[top - 1];
        top--;
        n->value = 0;
        n->prev = nullptr;
        return n;
    }
    if (handed_out < slot_capacity) {
        list_node* n = slots + handed_out;
        std::memset(n, 0, sizeof *n);
        handed_out++;
        return n;
    }
    return nullptr;
}

void fixsize_pool::free(list_node* p) {
    // Compared as addresses: p may point anywhere, not only into the block.
    uintptr_t at = reinterpret_cast<uintptr_t>(p);
    uintptr_t base = reinterpret_cast<uintptr_t>(slots);
    // The first test must come first, since the unsigned subtraction would wrap for an address
    // below the block. With handed_out at 3, indexes 0 to 2 pass and 3 is refused.
    if (at < base || (at - base) / sizeof(list_node) >= handed_out) {
        message("free unvalid pointer @this is: 0x%08llx, pointer is: 0x%08llx\n",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
        return;
    }
    uint64_t index = (at - base) / sizeof(list_node);
    if (top == stack_capacity) {
        // Only reachable through a double free; the overwritten slot is lost for good.
        message("up to limit in fixsize.\n");
        free_stack[top - 1] = index;
        return;
    }
    free_stack[top++] = index;
}

void fixsize_pool::drop_free_stack() {
    std::free(free_stack);
    free_stack = nullptr;
    top = 0;
    stack_capacity = 0;
}

fixsize_pool* fixsize_pool_make() {
    // Zeroed memory gives top and handed_out their starting values, so the first alloc returns
    // slot 0.
    auto* pool = static_cast<fixsize_pool*>(std::calloc(1, sizeof(fixsize_pool)));
    if (!pool) return nullptr;
    pool->free_stack = static_cast<uint64_t*>(std::calloc(fixsize_pool_slots, sizeof(uint64_t)));
    if (!pool->free_stack) {
        std::free(pool);
        return nullptr;
    }
    pool->stack_capacity = fixsize_pool_slots;
    pool->slot_capacity = fixsize_pool_slots;
    pool->slots = static_cast<list_node*>(std::calloc(fixsize_pool_slots, sizeof(list_node)));
    if (!pool->slots) {
        pool->drop_free_stack();
        std::free(pool);
        return nullptr;
    }
    return pool;
}

void fixsize_pool_release(fixsize_pool* pool) {
    if (!pool) return;
    std::free(pool->slots);
    pool->drop_free_stack();
    std::free(pool);
}

namespace {

// Set to null before any constructor runs, so the pool stored by g_pool_init is not overwritten.
fixsize_pool* g_pool = nullptr;

// Built before main, like the other start-up tables; never destroyed.
struct fixsize_pool_init {
    fixsize_pool_init() {
        g_pool = fixsize_pool_make();
        if (!g_pool) {
            std::fputs("fixsize pool: out of memory at start-up\n", stderr);
            std::abort();
        }
    }
} g_pool_init;

} // namespace

fixsize_pool* fixsize_pool_global() { return g_pool; }

void fixsize_pool_global_release() {
    fixsize_pool_release(g_pool);
    // Cleared so that a second release finds null and does nothing.
    g_pool = nullptr;
}

} // namespace zu::adt
