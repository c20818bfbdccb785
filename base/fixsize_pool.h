// Fixed-size pool of list nodes.
//
// One process-wide pool (`fixsize_pool_global`) is made before main runs and lives until the
// process ends; the compressor's match finder takes all its chain nodes from it so that it never
// calls the general heap per input byte. No lock: its one user runs under the engine lock.
#pragma once

#include <cstdint>

#include "base/adt_list.h"

namespace zu::adt {

inline constexpr uint64_t fixsize_pool_slots = 32768;

struct fixsize_pool {
    uint64_t* free_stack;    // indexes of freed slots, most recent on top
    uint64_t top;            // indexes on the stack
    uint64_t stack_capacity; // fixsize_pool_slots
    uint64_t slot_capacity;  // fixsize_pool_slots
    list_node* slots;        // one block of slot_capacity nodes
    uint64_t handed_out;     // slots 0 .. handed_out - 1 have been given out at least once

    // A slot with value and prev zero (the caller sets next), or null when all are in use.
    // The most recently freed slot is reused first; fresh slots go out in index order.
    list_node* alloc();
    // Hands a slot back; the caller has already taken it out of its list. A pointer that is not a
    // handed-out slot is reported on standard output and ignored.
    void free(list_node* p);
    // Frees the free stack and sets free_stack, top and stack_capacity to zero.
    void drop_free_stack();
};

// A new, private pool (null when memory runs out); `fixsize_pool_release` frees it.
fixsize_pool* fixsize_pool_make();
void fixsize_pool_release(fixsize_pool* pool);

// The process-wide pool; never null once the program has started.
fixsize_pool* fixsize_pool_global();
// Frees the process-wide pool, for a shared library being unloaded once no command can run: its
// memory would otherwise outlive the only pointer to it. Nothing may use the pool afterwards.
void fixsize_pool_global_release();

} // namespace zu::adt
