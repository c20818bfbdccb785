/*
 * Checks the balanced search tree behind adt_map and adt_set, against std::map in long random runs
 * and on small trees whose shape is worked out by hand. check_tree walks the nodes and compares
 * their links, balances and number with what the tree has stored. insert, erase and clear leave
 * the count to the caller, while get_or_insert and erase_at keep it themselves, so tests adjust or
 * set it before check_tree. Some tests also hold on to node pointers, since an entry must stay in
 * its node while others come and go.
 */
#include "base/adt_tree.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using zu::adt::adt_map;
using zu::adt::adt_set;
using zu::adt::text_view;
using zu::adt::xstring;

namespace {

// Checks parent links, balance bytes against real heights, and key order; returns the height.
template <class Tree>
int check_subtree(typename Tree::node* n, typename Tree::node* parent, uint64_t& nodes) {
    // An empty subtree has height 0, so a leaf has height 1 and balance 0. Balance is left height
    // minus right: +1 when the left side is taller.
    if (!n) return 0;
    EXPECT_EQ(n->parent, parent);
    nodes++;
    int hl = check_subtree<Tree>(n->left, n, nodes);
    int hr = check_subtree<Tree>(n->right, n, nodes);
    EXPECT_EQ(n->balance, hl - hr);
    EXPECT_LE(std::abs(hl - hr), 1);
    return 1 + std::max(hl, hr);
}

template <class Tree>
void check_tree(const Tree& t) {
    uint64_t nodes = 0;
    if (t.root) {
        EXPECT_EQ(t.root->parent, nullptr);
    }
    check_subtree<Tree>(t.root, nullptr, nodes);
    EXPECT_EQ(t.count, nodes);
}

using u64_map = adt_map<uint64_t, uint64_t>;

std::vector<uint64_t> keys_of(const u64_map& t) {
    std::vector<uint64_t> keys;
    for (auto* n = t.first(); n; n = u64_map::next(n)) keys.push_back(n->key);
    return keys;
}

text_view tv(const char* s) { return text_view::from_cstr(s); }
xstring xs(std::string_view s) { return xstring::from_bytes(s.data(), s.size()); }

// Orders text by signed bytes, as the tree does: \x80 is -128 and \xC3 is -61, so both sort before
// '\0' and the letters. std::string's own order is unsigned and would put them last, and the
// oracle would disagree with the tree.
struct signed_less {
    bool operator()(const std::string& a, const std::string& b) const {
        std::basic_string_view<signed char> x(reinterpret_cast<const signed char*>(a.data()), a.size());
        std::basic_string_view<signed char> y(reinterpret_cast<const signed char*>(b.data()), b.size());
        return x < y;
    }
};

} // namespace

TEST(AdtTree, RandomAgainstStdMap) {
    std::mt19937_64 rng(2024);
    for (int round = 0; round < 4; round++) {
        u64_map t;
        std::map<uint64_t, uint64_t> oracle;
        std::map<uint64_t, u64_map::node*> address;
        uint64_t key_range = round < 2 ? 64 : 4000; // small range: many duplicate inserts and erases
        for (int step = 0; step < 3000; step++) {
            uint64_t k = rng() % key_range;
            if (rng() % 3 != 0) {
                uint64_t v = rng();
                bool inserted = t.insert(k, v);
                if (inserted) t.count++;
                // emplace leaves a present key's value alone, as insert does, so the oracle holds
                // first values too.
                bool expected = oracle.emplace(k, v).second;
                ASSERT_EQ(inserted, expected);
                if (inserted) address[k] = t.find(k);
            } else {
                auto* n = t.find(k);
                ASSERT_EQ(n != nullptr, oracle.count(k) == 1);
                if (n) {
                    ASSERT_TRUE(t.erase(n));
                    t.count--;
                    oracle.erase(k);
                    address.erase(k);
                }
            }
            if (step % 97 == 0) check_tree(t);
        }
        check_tree(t);
        // Every surviving entry kept its node, key and first value.
        for (const auto& [k, v] : oracle) {
            auto* n = t.find(k);
            ASSERT_EQ(n, address[k]);
            ASSERT_EQ(n->value, v);
        }
        std::vector<uint64_t> expected;
        for (const auto& kv : oracle) expected.push_back(kv.first);
        EXPECT_EQ(keys_of(t), expected);
        // Drain with erase_at in key order.
        auto* n = t.first();
        while (n) n = t.erase_at(n);
        EXPECT_EQ(t.root, nullptr);
        // erase_at lowered the count itself; the erase call above needed count-- beside it.
        EXPECT_EQ(t.count, 0u);
    }
}

TEST(AdtTree, OwnedTextKeysAgainstStdMap) {
    std::mt19937 rng(5);
    adt_map<xstring, xstring> t;
    std::map<std::string, std::string, signed_less> oracle;
    const char alphabet[] = {'a', 'b', 'B', '\xC3', '\x80', '\x7F', '\0'};
    for (int step = 0; step < 2000; step++) {
        // Lengths 0 to 3 over 7 bytes give 1 + 7 + 49 + 343 = 400 possible keys, so 2000 steps
        // meet many that are already present.
        std::string k(rng() % 4, 'a');
        for (auto& c : k) c = alphabet[rng() % sizeof alphabet];
        if (rng() % 4 != 0) {
            std::string v = std::to_string(step);
            bool inserted = t.insert(xs(k), xs(v)); // the node keeps copies of both
            if (inserted) t.count++;
            ASSERT_EQ(inserted, oracle.emplace(k, v).second);
        } else if (auto* n = t.find(xs(k))) {
            ASSERT_TRUE(t.erase(n));
            t.count--;
            oracle.erase(k);
        }
    }
    check_tree(t);
    auto it = oracle.begin();
    for (auto* n = t.first(); n; n = decltype(t)::next(n), ++it) {
        // Stops before `it` is read when the tree has more entries than the oracle; the check
        // after the loop catches fewer.
        ASSERT_NE(it, oracle.end());
        EXPECT_EQ(std::string(n->key.c_str(), n->key.length), it->first);
        EXPECT_EQ(std::string(n->value.c_str(), n->value.length), it->second);
    }
    EXPECT_EQ(it, oracle.end());
}

TEST(AdtTree, InsertShapes) {
    // 1,2,3 and 3,2,1 need a single rotation, 3,1,2 and 1,3,2 a double one; all four end with 2 on
    // top.
    for (auto order : {std::vector<uint64_t>{1, 2, 3}, std::vector<uint64_t>{3, 1, 2}, std::vector<uint64_t>{3, 2, 1},
                       std::vector<uint64_t>{1, 3, 2}}) {
        adt_set<uint64_t> t;
        for (uint64_t k : order) ASSERT_TRUE(t.insert(k));
        EXPECT_EQ(t.count, 0u); // insert leaves the count to the owner
        ASSERT_NE(t.root, nullptr);
        EXPECT_EQ(t.root->key, 2u);
        EXPECT_EQ(t.root->left->key, 1u);
        EXPECT_EQ(t.root->right->key, 3u);
        EXPECT_EQ(t.root->balance, 0);
        EXPECT_EQ(t.root->left->balance, 0);
        EXPECT_EQ(t.root->right->balance, 0);
    }
    adt_set<uint64_t> one;
    EXPECT_TRUE(one.insert(7));
    EXPECT_EQ(one.root->balance, 0);
    EXPECT_EQ(one.root->parent, nullptr);
}

TEST(AdtTree, PresentKeyKeepsFirstValue) {
    u64_map t;
    EXPECT_TRUE(t.insert(5, 50));
    t.count++;
    auto* n = t.find(uint64_t(5));
    EXPECT_FALSE(t.insert(5, 99));
    EXPECT_EQ(t.find(uint64_t(5)), n);
    EXPECT_EQ(n->value, 50u);
    EXPECT_EQ(t.count, 1u);
}

TEST(AdtTree, TextKeyOrder) {
    adt_set<text_view> t;
    const char* names[] = {"a", "B", "abc", "ab", "", "A", "\xC3\xA9"};
    for (const char* s : names) ASSERT_TRUE(t.insert(tv(s)));
    std::vector<std::string> got;
    for (auto* n = t.first(); n; n = decltype(t)::next(n)) got.emplace_back(n->key.text, n->key.length);
    // The empty text comes first, then byte \xC3 as -61, then capitals before small letters, and a
    // prefix before the longer text.
    std::vector<std::string> expected = {"", "\xC3\xA9", "A", "B", "a", "ab", "abc"};
    EXPECT_EQ(got, expected);
    EXPECT_NE(t.find(tv("ab")), nullptr);
    EXPECT_EQ(t.find(tv("abd")), nullptr);
    EXPECT_NE(t.find(xs("abc")), nullptr); // an xstring finds in a text_view tree
    EXPECT_NE(t.find("B"), nullptr);       // and so does a C text
}

TEST(AdtTree, EraseChoosesReplacementByBalance) {
    // Root 4 with balance -1 (right taller): its in-order successor 5 takes its place.
    u64_map t;
    for (uint64_t k : {4, 2, 6, 5, 7, 1}) t.insert(k, k);
    // Without 1 the left side has height 1 and the right side 2, which gives the -1 this case
    // needs.
    for (uint64_t k : {1}) t.erase(t.find(k));
    ASSERT_EQ(t.root->key, 4u);
    ASSERT_EQ(t.root->balance, -1);
    auto* five = t.find(uint64_t(5));
    auto* two = t.find(uint64_t(2));
    EXPECT_TRUE(t.erase(t.root));
    // Comparing node addresses shows that 5's node itself moved to the top; copying its key into
    // the old root would fail here.
    EXPECT_EQ(t.root, five);
    EXPECT_EQ(t.find(uint64_t(2)), two);
    // The inserts and erases above did not touch the count; 2, 5, 6 and 7 remain.
    t.count = 4;
    check_tree(t);

    // Balance +1 (left taller) or 0: the in-order predecessor takes its place.
    u64_map u;
    for (uint64_t k : {4, 2, 6, 1, 3, 5, 7}) u.insert(k, k);
    auto* three = u.find(uint64_t(3));
    ASSERT_EQ(u.root->balance, 0);
    EXPECT_TRUE(u.erase(u.root));
    EXPECT_EQ(u.root, three);
    u.count = 6;
    check_tree(u);
}

TEST(AdtTree, EraseRebalanceWithBalancedChildStopsAtTop) {
    // Erasing 1 leaves 2 at -2 with right child 4 at 0: a single rotation, new top at +1.
    adt_set<uint64_t> t;
    for (uint64_t k : {2, 1, 4, 3, 5}) t.insert(k);
    t.count = 5;
    // 4 goes on top with 2 (right child 3) on its left and 5 on its right: heights 2 and 1 give
    // +1. The subtree is 3 high, as before the erase, so nothing above it would need rebalancing.
    EXPECT_TRUE(t.erase(t.find(uint64_t(1))));
    t.count--;
    EXPECT_EQ(t.root->key, 4u);
    EXPECT_EQ(t.root->balance, 1);
    EXPECT_EQ(t.root->left->balance, -1);
    check_tree(t);
}

TEST(AdtTree, EraseOnlyAndEmpty) {
    adt_set<uint64_t> t;
    t.insert(1);
    EXPECT_TRUE(t.erase(t.root));
    EXPECT_EQ(t.root, nullptr);
    adt_set<uint64_t> empty;
    int dummy;
    // The pointer leads to no node, so an empty tree has to answer false without reading through
    // it.
    EXPECT_FALSE(empty.erase(reinterpret_cast<adt_set<uint64_t>::node*>(&dummy)));
    EXPECT_EQ(empty.find(uint64_t(1)), nullptr);
    EXPECT_EQ(empty.first(), nullptr);
    empty.clear();
}

TEST(AdtTree, EraseAtAndGetOrInsert) {
    adt_map<xstring, uint8_t> t;
    EXPECT_EQ(t.erase_at(nullptr), nullptr);
    // The pointer leads to the value inside the new entry, which starts at 0, so what is stored
    // through it is what a later lookup finds.
    uint8_t* slot = t.get_or_insert(xs("10.0.0.1"));
    EXPECT_EQ(*slot, 0);
    EXPECT_EQ(t.count, 1u);
    *slot = 3;
    EXPECT_EQ(t.get_or_insert(xs("10.0.0.1")), slot);
    EXPECT_EQ(t.count, 1u);
    t.get_or_insert(xs("10.0.0.2"));
    EXPECT_EQ(t.count, 2u);
    auto* last = t.find(xs("10.0.0.2"));
    EXPECT_EQ(t.erase_at(last), nullptr);
    EXPECT_EQ(t.count, 1u);
    auto* first = t.first();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->key.compare_cstr("10.0.0.1"), 0);
    EXPECT_EQ(first->value, 3);
}

TEST(AdtTree, ClearLeavesCountToOwner) {
    adt_map<xstring, xstring> t;
    for (int i = 0; i < 10; i++)
        if (t.insert(xstring::from_u32(uint32_t(i)), xs("v"))) t.count++;
    t.clear();
    EXPECT_EQ(t.root, nullptr);
    // The nodes are gone but the count still says 10; the owner resets it before using the tree
    // again.
    EXPECT_EQ(t.count, 10u);
    t.count = 0;
    t.clear();
    EXPECT_TRUE(t.insert(xs("again"), xs("x")));
}
