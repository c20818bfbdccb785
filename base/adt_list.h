// Doubly linked list of 64-bit values.
//
// The list never allocates: its users link nodes they made themselves and free them the way they
// were made. `adt_list::clear` is for heap nodes (`list_node_new`); a list of pool nodes is emptied
// by handing each node back to its pool.
#pragma once

#include <cstdint>

namespace zu::adt {

struct list_node {
    uint64_t value;  // an input position, or a pointer held as 64 bits
    list_node* prev; // null at the head
    list_node* next; // null at the tail
};

// Detaches the node from its neighbours; its own links stay as they were.
inline void list_node_unlink(list_node* n) {
    if (n->prev) n->prev->next = n->next;
    if (n->next) n->next->prev = n->prev;
}

// A zeroed node from the general heap, for lists emptied with `adt_list::clear`.
inline list_node* list_node_new() { return new list_node{}; }

// Empty when all three fields are zero; owners zero it (no constructor of its own).
struct adt_list {
    list_node* head;
    list_node* tail;
    uint64_t count;

    // Unlinks and deletes every node (heap nodes only), then leaves the list empty.
    void clear() {
        if (!head) return;
        list_node* n = head;
        while (n) {
            list_node* next = n->next;
            list_node_unlink(n);
            delete n;
            n = next;
        }
        head = nullptr;
        tail = nullptr;
        count = 0;
    }
};

// Links the fresh node n at the tail, holding v.
inline void list_append(adt_list& l, list_node* n, uint64_t v) {
    n->value = v;
    n->next = nullptr;
    n->prev = l.tail;
    if (l.tail)
        l.tail->next = n;
    else
        l.head = n;
    l.tail = n;
    l.count++;
}

// Links the fresh node n just before m (a node of l), holding v.
inline void list_insert_before(adt_list& l, list_node* m, list_node* n, uint64_t v) {
    n->value = v;
    n->prev = m->prev;
    n->next = m;
    if (m->prev) m->prev->next = n;
    m->prev = n;
    if (l.head == m) l.head = n;
    l.count++;
}

// Takes the head off the list and returns it (null for an empty list); the caller frees it.
inline list_node* list_remove_head(adt_list& l) {
    list_node* n = l.head;
    if (!n) return nullptr;
    l.head = n->next;
    n->next = nullptr;
    if (l.head)
        l.head->prev = nullptr;
    else
        l.tail = nullptr;
    l.count--;
    return n;
}

} // namespace zu::adt
