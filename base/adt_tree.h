// The engine's own AVL tree: every ordered map and set of the system.
//
// Unique keys. Text keys (text_view or xstring) follow xstring::compare (signed bytes, a prefix
// first); integer keys (u16, u64) compare unsigned. A node keeps its address, key and value from
// the insert that made it until its own entry is erased or the tree is cleared: erase exchanges node
// places instead of moving entries, so callers may hold nodes across other changes.
//
// Count rule: insert, erase and clear work on the root link only and never change `count`; the
// owner adds 1 after an insert that returned true, subtracts 1 after an erase that returned true,
// and zeroes it after a clear it survives. erase_at and get_or_insert keep the count themselves.
//
// What a node owns follows its key and value types: an xstring or adt_array is a deep copy owned
// by the node; a text_view or a pointer owns nothing (the pointed-at text or object stays the
// caller's). The empty tree is root null and count 0 (a default-constructed one). Not copyable;
// destruction clears. Allocation failure throws std::bad_alloc and leaves the tree as it was.
#pragma once

#include <cstdint>
#include <utility>

#include "base/text_view.h"
#include "base/xstring.h"

namespace zu::adt {

// Value type of sets.
struct no_value {};

// Key order of text keys: xstring::compare.
struct text_order {
    static text_view as_text(const text_view& v) { return v; }
    static text_view as_text(const xstring& s) { return s.view(); }
    static text_view as_text(const char* s) { return text_view::from_cstr(s); }
    template <class A, class B>
    static int64_t cmp(const A& a, const B& b) {
        text_view x = as_text(a), y = as_text(b);
        return xstring::compare(x.text, x.length, y.text, y.length);
    }
};

// Key order of unsigned integer keys.
struct unsigned_order {
    template <class A, class B>
    static int64_t cmp(const A& a, const B& b) {
        return a < b ? -1 : (b < a ? 1 : 0);
    }
};

template <class K> struct default_order { using type = unsigned_order; };
template <> struct default_order<text_view> { using type = text_order; };
template <> struct default_order<xstring> { using type = text_order; };

template <class K, class V>
struct adt_tree_node {
    adt_tree_node* parent;
    adt_tree_node* left;
    adt_tree_node* right;
    K key;
    V value;
    int8_t balance; // height(left) - height(right)
};

template <class K, class V = no_value, class Order = typename default_order<K>::type>
struct adt_tree {
    using node = adt_tree_node<K, V>;

    node* root = nullptr;
    uint64_t count = 0; // kept by the owner, see the count rule above

    adt_tree() = default;
    adt_tree(const adt_tree&) = delete;
    adt_tree& operator=(const adt_tree&) = delete;
    adt_tree(adt_tree&& o) noexcept : root(o.root), count(o.count) { o.root = nullptr; o.count = 0; }
    adt_tree& operator=(adt_tree&& o) noexcept {
        if (this != &o) {
            clear();
            root = o.root; count = o.count;
            o.root = nullptr; o.count = 0;
        }
        return *this;
    }
    ~adt_tree() { clear(); }

    // False (tree unchanged) when the key is present; else links a new node holding copies of key
    // and value, rebalances, and returns true. Does not change count.
    bool insert(const K& key, const V& value = V()) {
        if (!root) {
            root = make_node(key, value);
            return true;
        }
        node* leaf = attach_leaf(key, value);
        if (!leaf) return false;
        node* p = leaf->parent;
        if (p->balance != 0) {
            p->balance = 0; // p had one child on its other side: no height above changes
        } else {
            node* c = leaf;
            node* n = p;
            while (n) {
                int8_t d = (c == n->left) ? 1 : -1;
                if (n->balance == 0) {
                    n->balance = d;
                    c = n;
                    n = n->parent;
                    continue;
                }
                n->balance = (n->balance == d) ? int8_t(2 * d) : int8_t(0);
                c = n;
                break;
            }
            rebalance(c);
        }
        update_root();
        return true;
    }

    // The node holding the key, or null. Q may be any key of the same order (text_view, xstring or
    // a C text for text trees).
    template <class Q>
    node* find(const Q& key) const {
        node* n = root;
        while (n) {
            int64_t c = Order::cmp(key, n->key);
            if (c == 0) return n;
            n = c < 0 ? n->left : n->right;
        }
        return nullptr;
    }

    // Smallest key's node, or null.
    node* first() const {
        node* n = root;
        if (!n) return nullptr;
        while (n->left) n = n->left;
        return n;
    }

    // Node of the next greater key, or null after the last.
    static node* next(node* x) {
        if (!x) return nullptr;
        if (x->right) {
            x = x->right;
            while (x->left) x = x->left;
            return x;
        }
        node* p = x->parent;
        while (p && x == p->right) {
            x = p;
            p = p->parent;
        }
        return p;
    }

    // Removes the entry of node z (a node of this tree) and frees the node; false only for an
    // empty tree. Every other node keeps its address. Does not change count.
    bool erase(node* z) {
        if (!root) return false;
        if (z->left || z->right) {
            node* y;
            if (z->balance < 0) {
                y = z->right;
                while (y->left) y = y->left;
            } else {
                y = z->left;
                while (y->right) y = y->right;
            }
            swap_nodes(y, z);
        }
        node* p = remove_node(z);
        if (p) fix_after_removal(p);
        update_root();
        return true;
    }

    // Erases z (when given) and subtracts 1 from count; returns z's successor found beforehand,
    // or null when z was the last or absent.
    node* erase_at(node* z) {
        if (!z) return nullptr;
        node* s = next(z);
        if (erase(z)) count--;
        return s;
    }

    // Value slot of the key's node; an absent key is first inserted with an all-zero value and
    // count goes up by 1.
    V* get_or_insert(const K& key) {
        node* n = find(key);
        if (!n) {
            if (insert(key, V{})) count++;
            n = find(key);
        }
        return &n->value;
    }

    // Frees every node (with what it owns); root becomes null, count is left as it was.
    void clear() {
        if (!root) return;
        free_nodes(root->left);
        root->left = nullptr;
        free_nodes(root->right);
        root->right = nullptr;
        root->parent = nullptr;
        delete root;
        root = nullptr;
    }

    // ---- steps of the operations above ----

    static node* make_node(const K& key, const V& value) {
        return new node{nullptr, nullptr, nullptr, key, value, 0};
    }

    // Descends from the root and links a new leaf; null when the key is present.
    node* attach_leaf(const K& key, const V& value) {
        node* n = root;
        for (;;) {
            int64_t c = Order::cmp(key, n->key);
            if (c == 0) return nullptr;
            node*& link = c < 0 ? n->left : n->right;
            if (!link) {
                node* leaf = make_node(key, value);
                link = leaf;
                leaf->parent = n;
                return leaf;
            }
            n = link;
        }
    }

    // Brings the root link up to date by climbing from the node it holds.
    void update_root() {
        node* n = root;
        if (!n) return;
        while (n->parent) n = n->parent;
        root = n;
    }

    // x is the left child of p and rises above it.
    static void rotate_right(node* x) {
        node* p = x->parent;
        node* g = p->parent;
        p->left = x->right;
        if (x->right) x->right->parent = p;
        x->right = p;
        x->parent = g;
        if (g) {
            if (g->left == p) g->left = x;
            else g->right = x;
        }
        p->parent = x;
    }

    // x is the right child of p and rises above it.
    static void rotate_left(node* x) {
        node* p = x->parent;
        node* g = p->parent;
        p->right = x->left;
        if (x->left) x->left->parent = p;
        x->left = p;
        x->parent = g;
        if (g) {
            if (g->left == p) g->left = x;
            else g->right = x;
        }
        p->parent = x;
    }

    // Restores node n when its balance is +-2; returns the node now at the top of n's subtree.
    static node* rebalance(node* n) {
        if (n->balance == 2) {
            node* l = n->left;
            if (l->balance == 1) {
                rotate_right(l);
                n->balance = 0;
                l->balance = 0;
                return l;
            }
            if (l->balance == 0) { // only after an erase
                rotate_right(l);
                n->balance = 1;
                l->balance = -1;
                return l;
            }
            node* m = l->right;
            int8_t mb = m->balance;
            rotate_left(m);
            rotate_right(m);
            l->balance = mb == -1 ? 1 : 0;
            n->balance = mb == 1 ? -1 : 0;
            m->balance = 0;
            return m;
        }
        if (n->balance == -2) {
            node* r = n->right;
            if (r->balance == -1) {
                rotate_left(r);
                n->balance = 0;
                r->balance = 0;
                return r;
            }
            if (r->balance == 0) { // only after an erase
                rotate_left(r);
                n->balance = -1;
                r->balance = 1;
                return r;
            }
            node* m = r->left;
            int8_t mb = m->balance;
            rotate_right(m);
            rotate_left(m);
            r->balance = mb == 1 ? -1 : 0;
            n->balance = mb == -1 ? 1 : 0;
            m->balance = 0;
            return m;
        }
        return n;
    }

    // Exchanges the balances and the places of a and b (links of parents and children follow);
    // adjacent nodes turn their link round. The root link is not touched.
    static void swap_nodes(node* a, node* b) {
        std::swap(a->balance, b->balance);
        if (a->parent == b) std::swap(a, b);
        if (b->parent == a) {
            // a is the upper node: b takes a's place, a takes b's, b's child on a's former side
            node* ap = a->parent;
            bool a_left = ap && ap->left == a;
            node* bl = b->left;
            node* br = b->right;
            bool b_is_left = a->left == b;
            node* other = b_is_left ? a->right : a->left;
            b->parent = ap;
            if (ap) (a_left ? ap->left : ap->right) = b;
            if (b_is_left) {
                b->left = a;
                b->right = other;
            } else {
                b->right = a;
                b->left = other;
            }
            if (other) other->parent = b;
            a->parent = b;
            a->left = bl;
            a->right = br;
            if (bl) bl->parent = a;
            if (br) br->parent = a;
            return;
        }
        node* ap = a->parent;
        node* al = a->left;
        node* ar = a->right;
        node* bp = b->parent;
        node* bl = b->left;
        node* br = b->right;
        bool a_left = ap && ap->left == a; // sides first: a and b may be siblings
        bool b_left = bp && bp->left == b;
        if (ap) (a_left ? ap->left : ap->right) = b;
        if (bp) (b_left ? bp->left : bp->right) = a;
        a->parent = bp;
        a->left = bl;
        a->right = br;
        b->parent = ap;
        b->left = al;
        b->right = ar;
        if (al) al->parent = b;
        if (ar) ar->parent = b;
        if (bl) bl->parent = a;
        if (br) br->parent = a;
    }

    // Unlinks and frees z, which has at most one child; returns the node whose balance changed
    // (already adjusted), or null when z was the only node.
    node* remove_node(node* z) {
        if (z->left || z->right) {
            node* c = z->left ? z->left : z->right; // a leaf: z is balanced apart from it
            z->balance = 0;
            swap_nodes(c, z); // c stands in z's place, z is a leaf under c
            if (root == z) root = c;
            if (c->left == z) c->left = nullptr;
            else c->right = nullptr;
            delete z;
            node* g = c->parent;
            if (g) {
                if (g->left == c) g->balance--;
                else g->balance++;
            }
            return g;
        }
        node* p = z->parent;
        if (!p) {
            delete z;
            root = nullptr;
            return nullptr;
        }
        if (root == z) root = p;
        if (p->left == z) {
            p->left = nullptr;
            p->balance = p->right ? int8_t(p->balance - 1) : int8_t(0);
        } else {
            p->right = nullptr;
            p->balance = p->left ? int8_t(p->balance + 1) : int8_t(0);
        }
        delete z;
        return p;
    }

    // Walks up from p, whose subtree may have lost one level, rebalancing where needed.
    static void fix_after_removal(node* p) {
        node* s;
        if (p->balance == 2 || p->balance == -2) {
            node* t = rebalance(p);
            if (t->balance != 0) return;
            s = t;
        } else if (p->balance != 0) {
            return;
        } else {
            s = p;
        }
        for (;;) {
            node* n = s->parent;
            if (!n) return;
            if (n->balance == 0) {
                n->balance = (s == n->left) ? -1 : 1;
                return;
            }
            if (s == n->left) {
                if (n->balance == 1) {
                    n->balance = 0;
                    s = n;
                    continue;
                }
                n->balance = -2;
            } else {
                if (n->balance == -1) {
                    n->balance = 0;
                    s = n;
                    continue;
                }
                n->balance = 2;
            }
            node* t = rebalance(n);
            if (t->balance != 0) return;
            s = t;
        }
    }

    // Post-order free of a subtree.
    static void free_nodes(node* n) {
        if (!n) return;
        free_nodes(n->left);
        free_nodes(n->right);
        delete n;
    }
};

template <class K, class V, class Order = typename default_order<K>::type>
using adt_map = adt_tree<K, V, Order>;

template <class K, class Order = typename default_order<K>::type>
using adt_set = adt_tree<K, no_value, Order>;

} // namespace zu::adt
