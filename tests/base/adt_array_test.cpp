/*
 * Tests how adt_array grows and how long its elements live. A request beyond the capacity
 * allocates twice the requested size with an element constructed in each slot, so slots past the
 * size are live too and keep their values through shrinking, regrowing and reallocation. Elements
 * that count their instances show that construction and destruction balance, while string elements
 * show that copies are deep and that moves empty the source.
 */
#include "base/adt_array.h"

#include <gtest/gtest.h>

#include <string_view>

#include "base/xstring.h"

using zu::adt::adt_array;
using zu::adt::xstring;

namespace {

// Element that counts live instances and shows its initial value.
struct probe {
    // Shared by the whole test program, so a test that reads it sets it to 0 before it makes an
    // array.
    static inline int live = 0;
    int64_t value = -1;
    probe() { live++; }
    probe(const probe& o) : value(o.value) { live++; }
    // Assignment overwrites a live element and makes none, so the count stays.
    probe& operator=(const probe&) = default;
    ~probe() { live--; }
};

std::string_view sv(const xstring& s) { return std::string_view(s.c_str(), s.length); }

} // namespace

TEST(AdtArray, EmptyAndZeroResize) {
    adt_array<int> a;
    EXPECT_EQ(a.data, nullptr);
    a.resize(0);
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.capacity, 0u);
    a.release(); // nothing to free
    EXPECT_EQ(a.data, nullptr);
}

TEST(AdtArray, GrowthDoublesTheRequestedSize) {
    probe::live = 0;
    {
        adt_array<probe> a;
        a.resize(1);
        EXPECT_EQ(a.capacity, 2u);
        EXPECT_EQ(probe::live, 2); // every capacity slot holds an element
        EXPECT_EQ(a[0].value, -1);
        EXPECT_EQ(a[1].value, -1);
        a.resize(4); // capacity 2 -> 8
        EXPECT_EQ(a.capacity, 8u);
        a.resize(3);
        for (int i = 0; i < 4; i++) a.data[i].value = i; // slot 3 lies past the size
        adt_array<probe> b;
        b.resize(4);
        for (int i = 0; i < 4; i++) b[i].value = 10 + i;
        EXPECT_EQ(b.capacity, 8u);
        b.resize(2);
        b.resize(8);
        b.resize(9); // 8 -> 18, all old slots carried
        EXPECT_EQ(b.capacity, 18u);
        for (int i = 0; i < 4; i++) EXPECT_EQ(b[i].value, 10 + i);
        // Slots 4 to 7 come from the old block, 8 to 17 are newly constructed; both show the
        // initial -1.
        for (int i = 4; i < 18; i++) EXPECT_EQ(b.data[i].value, -1);
        // `a` still holds 8 slots and `b` 18; elements of the blocks left behind by growth must be
        // gone from the count.
        EXPECT_EQ(probe::live, 8 + 18);

        adt_array<probe> c;
        c.resize(2); // capacity 4
        c.resize(4);
        for (int i = 0; i < 4; i++) c[i].value = i;
        c.resize(3);
        c.resize(5); // capacity 4 resized to 5 gets 10, slot 3 (past the old size) carried
        EXPECT_EQ(c.capacity, 10u);
        EXPECT_EQ(c.size, 5u);
        EXPECT_EQ(c[3].value, 3);
        EXPECT_EQ(c[4].value, -1);
    }
    // The inner block has ended, so the arrays' destructors have run.
    EXPECT_EQ(probe::live, 0);
}

TEST(AdtArray, ShrinkKeepsElements) {
    adt_array<xstring> a;
    a.resize(5);
    for (int i = 0; i < 5; i++) a[i].assign(std::to_string(i).c_str());
    // The address of the characters tells whether slot 3 was kept or rebuilt: going down to 2 and
    // back to 5 stays within capacity 10.
    const char* kept = a[3].data;
    a.resize(2);
    a.resize(5);
    EXPECT_EQ(a.capacity, 10u);
    EXPECT_EQ(sv(a[2]), "2");
    EXPECT_EQ(sv(a[3]), "3");
    EXPECT_EQ(sv(a[4]), "4");
    EXPECT_EQ(a[3].data, kept);
    a.resize(11); // growth carries the strings over
    EXPECT_EQ(sv(a[4]), "4");
    EXPECT_EQ(a[10].data, nullptr);
}

TEST(AdtArray, PushBack) {
    adt_array<int32_t> b;
    b.push_back(0); // 0 -> 2
    EXPECT_EQ(b.capacity, 2u);
    b.push_back(1);
    b.push_back(2); // size 2 = capacity 2 -> 2 * (size + 1)
    EXPECT_EQ(b.capacity, 6u);
    for (int i = 3; i < 6; i++) b.push_back(i);
    EXPECT_EQ(b.capacity, 6u);
    b.push_back(6); // size = capacity = 6 -> 14
    EXPECT_EQ(b.capacity, 14u);
    EXPECT_EQ(b.size, 7u);
    for (int i = 0; i < 7; i++) EXPECT_EQ(b[i], i);

    adt_array<const char*> p;
    const char* text = "xy";
    p.push_back(text + 1);
    EXPECT_EQ(p[0], text + 1);
    EXPECT_EQ(p.data[1], nullptr); // new slots start null
}

TEST(AdtArray, CopyOfBytes) {
    adt_array<uint8_t> empty;
    adt_array<uint8_t> e2 = adt_array<uint8_t>::copy(empty);
    EXPECT_EQ(e2.data, nullptr);
    EXPECT_EQ(e2.capacity, 0u);
    adt_array<uint8_t> three;
    for (uint8_t v : {1, 2, 3}) three.push_back(v);
    adt_array<uint8_t> c = adt_array<uint8_t>::copy(three);
    EXPECT_EQ(c.size, 3u);
    // The source grew 0 -> 2 -> 6 over its three pushes, and 6 is also twice its size.
    EXPECT_EQ(c.capacity, 6u);
    EXPECT_NE(c.data, three.data);
    EXPECT_EQ(c[2], 3);
}

TEST(AdtArray, DeepCopyAndMoveOfStrings) {
    adt_array<xstring> a;
    a.resize(2);
    a[0].assign("left");
    a[1].assign("right");
    adt_array<xstring> b(a);
    b[0].assign("changed");
    EXPECT_EQ(sv(a[0]), "left");
    adt_array<xstring> m(std::move(b));
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(sv(m[0]), "changed");
    EXPECT_EQ(sv(m[1]), "right");
    a = m;
    EXPECT_EQ(sv(a[0]), "changed");
}

TEST(AdtArray, ReleaseDestroysEveryCapacitySlot) {
    probe::live = 0;
    adt_array<probe> a;
    a.resize(3);
    a.resize(1);
    // resize(3) built 6 slots and resize(1) destroyed none, so release has 6 elements to destroy
    // though the size is 1.
    EXPECT_EQ(probe::live, 6);
    a.release();
    EXPECT_EQ(probe::live, 0);
    EXPECT_EQ(a.data, nullptr);
    a.resize(1); // usable again
    EXPECT_EQ(a.capacity, 2u);
}
