/*
 * Builds length-limited Huffman codes from a stream of 16-bit symbols and run-length codes the
 * lengths. Counted symbols become leaves of a tree merged through a min-heap; the tree's levels
 * are sorted, and leaves deeper than the limit are moved up until each fits. Only a leaf's level
 * survives as its code length, from which the codes are then numbered. The public functions share
 * no state: the caller hands the counts to the length builder, and the lengths to both the code
 * numbering and the run-length coder.
 */
#include "codec/huffman.h"

#include <algorithm>
#include <deque>
#include <map>

namespace zu::codec {

namespace {

struct code_tree_node {
    code_tree_node* parent;
    code_tree_node* left;  // code bit 0
    code_tree_node* right; // code bit 1
    uint16_t symbol;
    uint32_t frequency;    // internal nodes: the sum when made, never updated
    bool leaf() const { return !left && !right; }
};

// All nodes of one construction; freed together.
struct node_store {
    // A deque leaves existing nodes in place when it grows at the end, so the raw pointers held by
    // the heap and the tree stay valid.
    std::deque<code_tree_node> nodes;
    code_tree_node* make(uint16_t symbol, uint32_t frequency) {
        nodes.push_back({nullptr, nullptr, nullptr, symbol, frequency});
        return &nodes.back();
    }
};

// Binary min-heap on frequency with the tie-breaks that fix the tree's shape.
struct code_heap {
    std::vector<code_tree_node*> slots;

    void push(code_tree_node* n) {
        slots.push_back(n);
        for (size_t i = slots.size() - 1; i > 0;) {
            size_t parent = (i - 1) / 2;
            // Only a strictly greater parent is swapped, so a new node stays below an equal one.
            // These ties decide the final lengths.
            if (slots[parent]->frequency > slots[i]->frequency) std::swap(slots[parent], slots[i]);
            i = parent;
        }
    }

    void pop() {
        if (slots.empty()) return;
        slots[0] = slots.back();
        slots.pop_back();
        size_t i = 0;
        for (;;) {
            size_t l = 2 * i + 1, r = l + 1;
            if (l >= slots.size()) break;
            size_t c = l;
            // Equal children send the right one up. Preferring the left would still give a valid
            // tree, but possibly other lengths.
            if (r < slots.size()) c = slots[l]->frequency < slots[r]->frequency ? l : r;
            if (slots[i]->frequency <= slots[c]->frequency) break;
            std::swap(slots[i], slots[c]);
            i = c;
        }
    }
};

// Needs at least one item, because the root is read from slot 0. Each round merges the two
// lightest nodes, the first one popped going left, so n items take n - 1 rounds.
code_tree_node* build_tree(const symbol_frequency* items, uint64_t count, node_store& store) {
    code_heap heap;
    heap.slots.reserve(count);
    for (uint64_t i = 0; i < count; i++) heap.push(store.make(items[i].symbol, items[i].frequency));
    while (heap.slots.size() > 1) {
        code_tree_node* x = heap.slots[0];
        heap.pop();
        code_tree_node* y = heap.slots[0];
        heap.pop();
        code_tree_node* z = store.make(0, x->frequency + y->frequency);
        z->left = x;
        z->right = y;
        x->parent = z;
        y->parent = z;
        heap.push(z);
    }
    return heap.slots[0];
}

// Leaves first, each group by non-increasing frequency; equal keys keep their gathered order.
void order_level_by_frequency(std::vector<code_tree_node*>& level) {
    std::stable_sort(level.begin(), level.end(), [](const code_tree_node* a, const code_tree_node* b) {
        if (a->leaf() != b->leaf()) return a->leaf();
        return a->frequency > b->frequency;
    });
}

// Orders every level of the tree in place (no depth changes) and returns the levels, root first.
std::vector<std::vector<code_tree_node*>> order_levels(code_tree_node* root) {
    std::vector<std::vector<code_tree_node*>> levels;
    levels.push_back({root});
    for (;;) {
        const std::vector<code_tree_node*>& above = levels.back();
        std::vector<code_tree_node*> gathered;
        for (code_tree_node* n : above) {
            if (n->leaf()) continue;
            gathered.push_back(n->left);
            gathered.push_back(n->right);
        }
        if (gathered.empty()) break;
        order_level_by_frequency(gathered);
        size_t k = 0;
        for (code_tree_node* n : above) {
            if (n->leaf()) continue;
            // The sorted nodes are dealt out in pairs to the internal nodes above, two for each,
            // so the counts match. A parent's frequency need not equal its children's sum
            // afterwards.
            n->left = gathered[k++];
            n->right = gathered[k++];
            n->left->parent = n;
            n->right->parent = n;
        }
        // The reference `above` points into `levels`, which may reallocate here, so this push must
        // follow its last use.
        levels.push_back(std::move(gathered));
    }
    return levels;
}

struct leaf_item {
    uint16_t symbol;
    uint32_t frequency;
};

// Levels 0..limit of the tree being limited: the leaves of each level in order, and the number of
// internal nodes behind them.
struct limited_levels {
    std::vector<std::vector<leaf_item>> leaves;
    std::vector<uint64_t> internal;
    int limit;

    // Finds room for leaf x at level a or higher up. Each step keeps the code complete: a leaf
    // replaces an internal node or another leaf, or one leaf becomes two a level lower. A false
    // result can leave the levels half changed, so the caller must drop them.
    bool place(leaf_item x, int a) {
        if (a < 0) return false;
        std::vector<leaf_item>& level = leaves[a];
        if (a == limit && internal[a] > 0) {
            // The leftmost internal node becomes the leaf; its subtree is dropped.
            level.push_back(x);
            internal[a]--;
            return true;
        }
        if (a <= limit - 2) {
            if (level.empty()) return place(x, a - 1);
            // The last leaf splits into two leaves that lead the level below.
            leaf_item y = level.back();
            level.pop_back();
            internal[a]++;
            std::vector<leaf_item>& below = leaves[a + 1];
            below.insert(below.begin(), {y, x});
            return true;
        }
        if (level.empty()) return place(x, a - 1);
        // No free slot here: x takes the place of the level's first leaf, which moves on to look
        // for room one level up.
        leaf_item y = level.front();
        level.erase(level.begin());
        level.push_back(x);
        return place(y, a - 1);
    }
};

} // namespace

std::vector<symbol_frequency> count_symbol_frequencies(const uint16_t* symbols, uint64_t count) {
    std::vector<symbol_frequency> items;
    if (!symbols || count == 0) return items;
    // The ordered map yields the items in ascending symbol order, which the heap's tie-breaks
    // depend on.
    std::map<uint16_t, uint64_t> counts;
    for (uint64_t i = 0; i < count; i++) counts[symbols[i]]++;
    items.reserve(counts.size());
    for (const auto& [symbol, n] : counts) items.push_back({symbol, static_cast<uint32_t>(n)});
    return items;
}

// Symbols without an item keep their old entry in `lengths`, so the caller should zero the array
// before canonical_codes reads all of it.
bool huffman_code_lengths(const symbol_frequency* items, uint64_t count, unsigned limit,
                          uint8_t* lengths, uint64_t n) {
    if (!items || count == 0 || limit == 0 || limit > 16) return false;
    node_store store;
    code_tree_node* root = build_tree(items, count, store);
    std::vector<std::vector<code_tree_node*>> levels = order_levels(root);

    const int b = static_cast<int>(limit);
    limited_levels lim;
    lim.limit = b;
    int kept = std::min<int>(b, static_cast<int>(levels.size()) - 1);
    lim.leaves.resize(static_cast<size_t>(b) + 1);
    lim.internal.assign(static_cast<size_t>(b) + 1, 0);
    for (int a = 0; a <= kept; a++) {
        for (code_tree_node* node : levels[static_cast<size_t>(a)]) {
            if (node->leaf())
                lim.leaves[static_cast<size_t>(a)].push_back({node->symbol, node->frequency});
            else
                lim.internal[static_cast<size_t>(a)]++;
        }
    }
    if (static_cast<int>(levels.size()) - 1 > b) {
        std::vector<leaf_item> deep;
        for (size_t a = static_cast<size_t>(b) + 1; a < levels.size(); a++)
            for (code_tree_node* node : levels[a])
                if (node->leaf()) deep.push_back({node->symbol, node->frequency});
        // The most frequent of the too-deep leaves are placed first; ties keep the shallower leaf
        // ahead.
        std::stable_sort(deep.begin(), deep.end(),
                         [](const leaf_item& x, const leaf_item& y) { return x.frequency > y.frequency; });
        // With frequencies 8, 4, 2, 1, 1 and limit 3, the depths start as 1, 2, 3, 4, 4. The first
        // 1 takes the internal node at level 3; the second pushes 2 to level 2 and 4 to level 1,
        // where 8 splits. The lengths end as 2, 2, 2, 3, 3.
        for (const leaf_item& x : deep)
            if (!lim.place(x, b)) return false;
    }
    for (size_t a = 0; a < lim.leaves.size(); a++)
        for (const leaf_item& x : lim.leaves[a])
            if (x.symbol < n) lengths[x.symbol] = static_cast<uint8_t>(a);
    return true;
}

// Lengths must be at most 16, the last index of the tables. Lengths 2, 2, 2, 3, 3 give 00, 01, 10,
// 110, 111.
void canonical_codes(const uint8_t* lengths, uint64_t n, uint16_t* codes) {
    uint16_t count[17] = {};
    for (uint64_t i = 0; i < n; i++) count[lengths[i]]++;
    // Unused symbols must not count, or they would shift the first code of every length.
    count[0] = 0;
    uint16_t next[17] = {};
    uint32_t code = 0;
    for (int len = 1; len <= 16; len++) {
        code = (code + count[len - 1]) << 1;
        next[len] = static_cast<uint16_t>(code);
    }
    for (uint64_t i = 0; i < n; i++) codes[i] = lengths[i] ? next[lengths[i]]++ : 0;
}

void code_length_rle(uint16_t value, uint64_t run, code_length_entries& out) {
    auto add = [&out](uint16_t symbol, uint16_t bits, uint16_t extra) {
        out.symbol[out.count] = symbol;
        out.extra_bits[out.count] = bits;
        out.extra_value[out.count] = extra;
        out.count++;
    };
    // Code 16 repeats the previous length, so it needs that length as the entry just before it;
    // after a 16, 17 or 18 the value is written out again.
    bool after_same = out.count > 0 && out.symbol[out.count - 1] == value;
    if (value == 0 && run >= 11 && run <= 138) {
        add(18, 7, static_cast<uint16_t>(run - 11));
    } else if (value == 0 && run >= 3 && run <= 10) {
        add(17, 3, static_cast<uint16_t>(run - 3));
    } else if (after_same && run >= 3 && run <= 6) {
        add(16, 2, static_cast<uint16_t>(run - 3));
    } else if (!after_same && run >= 4 && run <= 7) {
        add(value, 0, 1);
        add(16, 2, static_cast<uint16_t>(run - 4));
    } else {
        for (uint64_t i = 0; i < run; i++) add(value, 0, 1);
    }
}

// Each entry covers at least one length, so n up to 320 fits the arrays. Nine 5s become 5, 16 with
// extra value 3 (six more), 5, 5.
void code_length_sequence(const uint8_t* lengths, uint64_t n, code_length_entries& out) {
    out.count = 0;
    if (n == 0) return;
    uint16_t value = lengths[0];
    uint64_t run = 1;
    for (uint64_t i = 1; i < n; i++) {
        // The limits match code_length_rle: 7 is one literal plus a repeat of 6, and 6 is a repeat
        // alone.
        bool ends;
        if (lengths[i] != value)
            ends = true;
        else if (value == 0)
            ends = run == 138;
        else if (out.count > 0 && out.symbol[out.count - 1] == value)
            ends = run == 6;
        else
            ends = run == 7;
        if (ends) {
            code_length_rle(value, run, out);
            value = lengths[i];
            run = 1;
        } else {
            run++;
        }
    }
    // The loop only emits a run when a later length ends it, so the last run is still pending.
    code_length_rle(value, run, out);
}

} // namespace zu::codec
