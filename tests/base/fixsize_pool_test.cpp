/*
 * Checks a pool that hands out list nodes from a fixed block of slots, and the doubly linked list
 * functions that work on such nodes. The fixture gives each pool test its own pool, so slot
 * numbers and counters start from zero. Freed slots go on a stack whose depth is top, and alloc
 * takes from it before touching a fresh slot. The list test follows the links in both directions
 * after each kind of change.
 */
#include "base/fixsize_pool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using zu::adt::adt_list;
using zu::adt::fixsize_pool;
using zu::adt::list_node;

// A private pool per test, so the process-wide one is left alone.
struct FixsizePool : ::testing::Test {
    fixsize_pool* pool = zu::adt::fixsize_pool_make();
    ~FixsizePool() override { zu::adt::fixsize_pool_release(pool); }
    // Holds only for a node inside the slot block, since it subtracts pointers into the same
    // array.
    uint64_t index_of(list_node* n) const { return static_cast<uint64_t>(n - pool->slots); }
};

TEST_F(FixsizePool, FreshSlotsInOrderAndLastFreedReusedFirst) {
    list_node* a = pool->alloc();
    list_node* b = pool->alloc();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(index_of(a), 0u);
    EXPECT_EQ(index_of(b), 1u);
    // Fills the node with stale data, so that the checks after the next alloc prove a reused slot
    // is cleared.
    a->value = 99;
    a->prev = b;
    a->next = b;
    pool->free(a);
    EXPECT_EQ(pool->top, 1u);
    list_node* again = pool->alloc();
    EXPECT_EQ(again, a);
    EXPECT_EQ(again->value, 0u);
    EXPECT_EQ(again->prev, nullptr);
    EXPECT_EQ(index_of(pool->alloc()), 2u);
    // handed_out counts fresh slots only: four allocations were made, but one reused slot 0.
    EXPECT_EQ(pool->handed_out, 3u);
}

TEST_F(FixsizePool, ForeignPointersAreReportedAndIgnored) {
    // Slots 0 to 2 are now in use, which makes slot 3 the nearest one that must be refused.
    for (int i = 0; i < 3; i++) pool->alloc();
    struct Case {
        const char* name;
        list_node* p;
    } cases[] = {
        {"slot 5 while 3 are handed out", pool->slots + 5},
        {"slot 3, the first fresh one", pool->slots + 3},
        {"below the block", reinterpret_cast<list_node*>(reinterpret_cast<uintptr_t>(pool->slots) -
                                                   sizeof(list_node))},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        pool->free(c.p);
        std::string out = testing::internal::GetCapturedStdout();
        char expect[128];
        // The addresses differ from run to run, so the expected line is built here. The wording
        // has to match the pool's message exactly, spelling included.
        std::snprintf(expect, sizeof expect,
                      "free unvalid pointer @this is: 0x%08llx, pointer is: 0x%08llx\n",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pool)),
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(c.p)));
        EXPECT_EQ(out, expect) << c.name;
        // A refused pointer must not reach the stack, or a later alloc would hand it out.
        EXPECT_EQ(pool->top, 0u) << c.name;
    }
}

TEST_F(FixsizePool, ExhaustedPoolYieldsNullUntilASlotComesBack) {
    list_node* last = nullptr;
    for (uint64_t i = 0; i < zu::adt::fixsize_pool_slots; i++) {
        last = pool->alloc();
        ASSERT_NE(last, nullptr) << i;
    }
    EXPECT_EQ(pool->alloc(), nullptr);
    pool->free(last);
    EXPECT_EQ(pool->alloc(), last);
    EXPECT_EQ(pool->alloc(), nullptr);
}

TEST_F(FixsizePool, FullStackOverwritesTopEntry) {
    for (uint64_t i = 0; i < zu::adt::fixsize_pool_slots; i++) pool->alloc();
    // Freed in ascending order, so slot 32767 ends up on top of a completely full stack.
    for (uint64_t i = 0; i < zu::adt::fixsize_pool_slots; i++) pool->free(pool->slots + i);
    EXPECT_EQ(pool->top, pool->stack_capacity);
    testing::internal::CaptureStdout();
    pool->free(pool->slots + 7); // a double free: slot 32767's index is lost
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "up to limit in fixsize.\n");
    EXPECT_EQ(pool->top, pool->stack_capacity);
    // The extra free replaced the top entry without raising top, so slot 7 comes out first.
    EXPECT_EQ(pool->alloc(), pool->slots + 7);
}

TEST(FixsizePoolGlobal, ExistsBeforeMainWithFullCapacity) {
    fixsize_pool* g = zu::adt::fixsize_pool_global();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->slot_capacity, 32768u);
    EXPECT_EQ(g->stack_capacity, 32768u);
}

TEST(AdtList, AppendInsertRemoveAndClear) {
    adt_list l{};
    l.clear(); // empty: no change
    EXPECT_EQ(l.head, nullptr);

    list_node* a = zu::adt::list_node_new();
    zu::adt::list_append(l, a, 1);
    EXPECT_EQ(l.head, a);
    EXPECT_EQ(l.tail, a);
    list_node* only = zu::adt::list_remove_head(l);
    EXPECT_EQ(only, a);
    EXPECT_EQ(l.head, nullptr);
    EXPECT_EQ(l.tail, nullptr);
    EXPECT_EQ(l.count, 0u);

    // Removing the head only unlinks the node, so a can be linked again.
    zu::adt::list_append(l, a, 1);
    list_node* c = zu::adt::list_node_new();
    zu::adt::list_append(l, c, 3);
    list_node* b = zu::adt::list_node_new();
    zu::adt::list_insert_before(l, c, b, 2);
    list_node* z = zu::adt::list_node_new();
    // Inserting before the first node has to move head as well.
    zu::adt::list_insert_before(l, a, z, 0);
    EXPECT_EQ(l.count, 4u);
    uint64_t expect = 0;
    for (list_node* n = l.head; n; n = n->next) EXPECT_EQ(n->value, expect++);
    EXPECT_EQ(l.tail->value, 3u);
    // Three steps back from the last of four nodes must reach the head, which checks the prev
    // links that the loop above does not use.
    EXPECT_EQ(l.tail->prev->prev->prev, l.head);
    // The caller owns a removed node and deletes it; clear then deals with the three still linked.
    delete zu::adt::list_remove_head(l);
    EXPECT_EQ(l.head->prev, nullptr);
    EXPECT_EQ(l.count, 3u);
    l.clear();
    EXPECT_EQ(l.head, nullptr);
    EXPECT_EQ(l.tail, nullptr);
    EXPECT_EQ(l.count, 0u);
}

} // namespace
