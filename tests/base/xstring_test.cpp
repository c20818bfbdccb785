/*
 * Exercises the byte string through its methods and also through its raw data, length and capacity
 * fields, so buffer layout is tested along with text. Two helpers carry the traffic: one builds a
 * string from a view by explicit length, the other views the result without copying. Fixed cases
 * pin the edges, and seeded random rounds compare ordering and searching with the standard string
 * views. The later tests cover edits in place and splitting, where positions and fields are
 * pointers into existing text and depend on that text staying put.
 */
#include "base/xstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using zu::adt::adt_array;
using zu::adt::text_view;
using zu::adt::string::parse_u64;
using zu::adt::string::xstring;

namespace {

xstring make(std::string_view s) { return xstring::from_bytes(s.data(), s.size()); }
// Built from length, not up to the first NUL, so embedded zeros take part in comparisons. The view
// borrows the buffer: on a temporary it lasts only to the end of the full expression.
std::string_view sv(const xstring& s) { return std::string_view(s.c_str(), s.length); }

// Reduces a result to -1, 0 or 1, since compare codes a position in its magnitude while the
// standard compare promises only a sign.
int sign(int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

} // namespace

// The magnitude is the 1-based position of the first difference: "abd" against "abc" differs at
// index 2, giving 3. When one text is a prefix of the other, the position just past the shorter
// one counts, so "ab" against "abc" gives -3.
TEST(XstringCompare, PositionCodedResults) {
    struct Case {
        const char* name;
        std::string_view a, b;
        int64_t expected;
    } cases[] = {
        {"greater at third byte", "abd", "abc", 3},
        {"smaller at third byte", "abc", "abd", -3},
        {"proper prefix first", "ab", "abc", -3},
        {"longer after prefix", "abc", "ab", 3},
        {"both empty", "", "", 0},
        {"empty before any", "", "a", -1},
        {"any after empty", "a", "", 1},
        {"equal", "table", "table", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(xstring::compare(c.a.data(), c.a.size(), c.b.data(), c.b.size()), c.expected) << c.name;
}

TEST(XstringCompare, SignedByteOrder) {
    // Bytes 0x80..0xFF order before ASCII on purpose; 0x80 lowest, 0x7F highest.
    const char high[] = "\xC3\xA9t\xC3\xA9";
    // The first byte 0xC3 is -61 as a signed char, below 'A' at 65. An unsigned comparison would
    // reverse this.
    EXPECT_LT(xstring::compare(high, 5, "A", 1), 0);
    EXPECT_LT(xstring::compare("A", 1, "a", 1), 0);
    EXPECT_LT(xstring::compare("B", 1, "a", 1), 0);
    EXPECT_LT(xstring::compare("\x80", 1, "\xFF", 1), 0);
    EXPECT_LT(xstring::compare("\xFF", 1, "\x00", 1), 0);
    EXPECT_GT(xstring::compare("\x7F", 1, "\x00", 1), 0);
    // Equal bytes with an embedded NUL: the length decides.
    EXPECT_EQ(xstring::compare("a\0b", 3, "a\0b", 3), 0);
    // The difference lies behind the NUL, so a comparison that stopped there would wrongly report
    // equality.
    EXPECT_GT(xstring::compare("a\0b", 3, "a\0a", 3), 0);
}

TEST(XstringCompare, AgreesWithSignedLexicographicOrder) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; i++) {
        std::string a(rng() % 5, 0), b(rng() % 5, 0);
        // Bytes come from 0..3 or 0x7E..0x81, which straddles the point where signed and unsigned
        // order part. So few values also make shared prefixes common.
        for (auto& c : a) c = char(rng() % 4 + (rng() % 2 ? 0x7E : 0));
        for (auto& c : b) c = char(rng() % 4 + (rng() % 2 ? 0x7E : 0));
        // A plain std::string_view orders bytes as unsigned, so the reference result needs a view
        // of signed char over the same bytes.
        std::basic_string_view<signed char> x(reinterpret_cast<const signed char*>(a.data()), a.size());
        std::basic_string_view<signed char> y(reinterpret_cast<const signed char*>(b.data()), b.size());
        int expected = sign(x.compare(y));
        EXPECT_EQ(sign(xstring::compare(a.data(), a.size(), b.data(), b.size())), expected);
    }
}

TEST(XstringCompare, CstrAndGreater) {
    xstring x = make("x"), e;
    // A null C string compares like an empty text: a non-empty string is greater at position 1, an
    // empty one is equal.
    EXPECT_EQ(x.compare_cstr(nullptr), 1);
    EXPECT_EQ(e.compare_cstr(nullptr), 0);
    EXPECT_EQ(x.compare_cstr("x"), 0);
    EXPECT_TRUE(xstring::greater(x, text_view{"a", 1}));
    EXPECT_FALSE(xstring::greater(x, text_view{"x", 1}));
}

TEST(XstringGrowth, CapacityRule) {
    xstring s;
    EXPECT_EQ(s.data, nullptr);
    // The first allocation is exact: 5 bytes plus the terminator make 6.
    s.resize(5);
    EXPECT_EQ(s.capacity, 6u);
    std::memcpy(s.data, "abcde", 5);
    // Length 6 needs 7 bytes and only 6 are held, so the buffer grows to 14, twice the need.
    s.resize(6);
    EXPECT_EQ(s.capacity, 14u);
    EXPECT_EQ(sv(s), std::string_view("abcde\0", 6));
    for (uint64_t i = 5; i < 14; i++) EXPECT_EQ(s.data[i], 0) << i; // growth zeroes the new room
    // Shrinking keeps the buffer and moves the terminator down, here over the old 'd'.
    s.resize(3);
    EXPECT_EQ(s.capacity, 14u);
    EXPECT_EQ(s.data[3], 0);
    // Plants a stale byte beyond the current length, so the next check fails unless resize clears
    // what it exposes.
    s.data[4] = 'z';
    s.resize(5); // lengthening without growth zeroes the exposed bytes
    EXPECT_EQ(s.data[4], 0);
    EXPECT_EQ(s.capacity, 14u);

    xstring zero;
    // Even length 0 allocates one byte for the terminator, unlike an untouched string, whose data
    // is null.
    zero.resize(0);
    EXPECT_NE(zero.data, nullptr);
    EXPECT_EQ(zero.capacity, 1u);
}

TEST(XstringGrowth, CopiesAreDeepAndExact) {
    xstring empty;
    xstring c = xstring::copy(empty);
    EXPECT_EQ(c.length, 0u);
    EXPECT_EQ(c.capacity, 1u);
    EXPECT_NE(c.data, nullptr);

    xstring a = make("hello");
    // Growing and shrinking leaves spare capacity behind, which shows that the copy below is sized
    // from the length (5 + 1), not from the source's capacity.
    a.resize(20);
    a.resize(5);
    xstring b = xstring::copy(a);
    EXPECT_EQ(b.capacity, 6u);
    EXPECT_NE(b.data, a.data);
    b.data[0] = 'j';
    EXPECT_EQ(sv(a), "hello");
    xstring d(a); // the copy constructor is the same deep copy
    EXPECT_EQ(d.capacity, 6u);
    EXPECT_EQ(sv(d), "hello");
    d = b;
    EXPECT_EQ(sv(d), "jello");
    EXPECT_EQ(sv(b), "jello");

    // A null source overrides the given length and yields no buffer at all, whereas copying an
    // empty string allocates one byte.
    xstring n = xstring::from_bytes(nullptr, 10);
    EXPECT_EQ(n.data, nullptr);
    EXPECT_EQ(n.length, 0u);
    EXPECT_EQ(n.capacity, 0u);
}

TEST(XstringGrowth, ReleaseAndInit) {
    xstring s = make("abc");
    s.release();
    EXPECT_EQ(s.data, nullptr);
    s.init();
    s.append_text("x");
    EXPECT_EQ(sv(s), "x");
}

TEST(XstringBuild, AssignAppendConcat) {
    xstring s;
    s.assign(nullptr);
    EXPECT_EQ(s.data, nullptr);
    s.assign("abc");
    EXPECT_EQ(sv(s), "abc");
    s.append_text(nullptr);
    s.append_text("de");
    s.append(make("f"));
    EXPECT_EQ(sv(s), "abcdef");
    EXPECT_EQ(s.data[s.length], 0);
    // The source is bytes 1 to 3, "bcd". Once the buffer has moved, the old address is no longer
    // valid, so append_bytes has to allow for a source inside its own text.
    s.append_bytes(s.data + 1, 3); // from its own buffer, which the growth moves
    EXPECT_EQ(sv(s), "abcdefbcd");

    EXPECT_EQ(sv(xstring::concat(make("ab"), make("cd"))), "abcd");
    EXPECT_EQ(sv(xstring::text_concat(nullptr, make("cd"))), "cd");
    EXPECT_EQ(sv(xstring::text_concat("ab", make("cd"))), "abcd");
    EXPECT_EQ(sv(xstring::concat_text(make("ab"), nullptr)), "ab");
    EXPECT_EQ(sv(xstring::concat_text(make("ab"), "cd")), "abcd");
    xstring cc = xstring::char_concat('*', make("ab"));
    EXPECT_EQ(sv(cc), "*ab");
    EXPECT_EQ(cc.capacity, 4u);
}

// Zero must still give one digit, the maxima give the longest text of each width, and 1000 checks
// that trailing zeros survive.
TEST(XstringNumbers, DecimalTexts) {
    EXPECT_EQ(sv(xstring::from_u8(0)), "0");
    EXPECT_EQ(sv(xstring::from_u8(255)), "255");
    EXPECT_EQ(sv(xstring::from_u16(65535)), "65535");
    EXPECT_EQ(sv(xstring::from_u32(4294967295u)), "4294967295");
    EXPECT_EQ(sv(xstring::from_u32(1000)), "1000");
}

// Leading whitespace and a single '+' are skipped, then digits are read up to the first other
// byte; no digits means 0. Too large a value saturates: a final 5 gives exactly UINT64_MAX, a
// final 6 is clamped to it. Leading zeros must not count towards a digit limit, and
// 1844674407370955161 is UINT64_MAX / 10, the edge of a multiply-by-ten overflow check.
TEST(XstringNumbers, ParseU64) {
    struct Case {
        const char* text;
        uint64_t expected;
    } cases[] = {
        {"  +42x", 42},
        {"-5", 0},
        {"", 0},
        {"\t\n\v\f\r7", 7},
        {"++1", 0},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", UINT64_MAX},
        {"184467440737095516150", UINT64_MAX},
        {"99999999999999999999", UINT64_MAX},
        {"0018446744073709551615", UINT64_MAX},
        {"1844674407370955161", 1844674407370955161ull},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_u64(c.text), c.expected) << c.text;
    EXPECT_EQ(parse_u64(nullptr), 0u);
}

TEST(XstringSearch, KnownCases) {
    // The second argument is the index of the last haystack byte, not the length: 2 for the three
    // bytes of "aab".
    EXPECT_EQ(xstring::find("aab", 2, "ab", 2), 1);
    EXPECT_EQ(xstring::find("aaa", 2, "b", 1), -1);
    // All ones is what length - 1 gives for an empty haystack, so nothing is found although the
    // pointer leads to text.
    EXPECT_EQ(xstring::find("aaa", UINT64_MAX, "a", 1), -1);
    // An empty needle is never found here, unlike with std::string_view, which is why the random
    // test below uses needles of at least one byte.
    EXPECT_EQ(xstring::find("aaa", 2, "a", 0), -1);
    EXPECT_EQ(xstring::find(nullptr, 2, "a", 1), -1);
    EXPECT_EQ(xstring::rfind("a\\b\\c", 4, "\\", 1), 3);
    EXPECT_EQ(xstring::rfind("aaa", 2, "aa", 2), 1);
    EXPECT_EQ(xstring::rfind("aaa", 2, "aaaa", 4), -1);
    EXPECT_EQ(xstring::rfind("aaa", 2, "a", 0), -1);
}

// Both methods (plain scan up to 256 needle bytes, quick search above) against string_view.
TEST(XstringSearch, AgreesWithStringView) {
    std::mt19937 rng(11);
    for (int round = 0; round < 400; round++) {
        bool long_needle = round % 2 == 0;
        // Even rounds use needles of 257 to 316 bytes and odd rounds 1 to 6, so both search
        // methods get half the rounds.
        uint64_t m = long_needle ? 257 + rng() % 60 : 1 + rng() % 6;
        uint64_t len = rng() % (long_needle ? 1200 : 40);
        // With one to three letters, near misses and overlapping matches are frequent; a single
        // letter makes each fitting offset a match.
        int alphabet = 1 + int(rng() % 3);
        std::string hay(len, 'a'), needle(m, 'a');
        for (auto& c : hay) c = char('a' + rng() % alphabet);
        for (auto& c : needle) c = char('a' + rng() % alphabet);
        // Plant the needle now and then so matches exist.
        if (len >= m && rng() % 2) hay.replace(rng() % (len - m + 1), m, needle);
        // A second planting lets the first and last match differ; it may also overwrite part of
        // the first.
        if (len >= m && rng() % 2) hay.replace(rng() % (len - m + 1), m, needle);
        std::string_view h(hay);
        auto expect = [](size_t p) { return p == std::string_view::npos ? int64_t(-1) : int64_t(p); };
        uint64_t last = len - 1; // all ones for an empty haystack
        ASSERT_EQ(xstring::find(hay.data(), last, needle.data(), m), expect(h.find(needle))) << round;
        ASSERT_EQ(xstring::rfind(hay.data(), last, needle.data(), m), expect(h.rfind(needle))) << round;
    }
}

TEST(XstringSearch, LongNeedleEdges) {
    // 300-byte needle occurring twice.
    std::string needle(300, 'x');
    for (size_t i = 0; i < needle.size(); i++) needle[i] = char('a' + i % 26);
    std::string hay = "zz" + needle + "yyy" + needle + "q";
    EXPECT_EQ(xstring::find(hay.data(), hay.size() - 1, needle.data(), 300), 2);
    EXPECT_EQ(xstring::rfind(hay.data(), hay.size() - 1, needle.data(), 300), int64_t(2 + 300 + 3));
    // Needle whose first byte occurs nowhere else, at the start of a haystack one byte longer.
    std::string n2 = "#" + std::string(299, 'b');
    std::string h2 = n2 + "b";
    EXPECT_EQ(xstring::find(h2.data(), h2.size() - 1, n2.data(), 300), 0);
    EXPECT_EQ(xstring::rfind(h2.data(), h2.size() - 1, n2.data(), 300), 0);
    // Exactly the haystack, and one byte short of it (no read past the end under ASan).
    auto* exact = new char[300];
    std::memcpy(exact, n2.data(), 300);
    EXPECT_EQ(xstring::find(exact, 299, n2.data(), 300), 0);
    EXPECT_EQ(xstring::rfind(exact, 299, n2.data(), 300), 0);
    // Last index 298 means 299 bytes, one too few for the needle, so the search must give up
    // without touching the final byte.
    EXPECT_EQ(xstring::find(exact, 298, n2.data(), 300), -1);
    // Only the last byte now differs, so a comparison that ends one byte early would report a
    // false match.
    exact[299] = 'c';
    EXPECT_EQ(xstring::find(exact, 299, n2.data(), 300), -1);
    EXPECT_EQ(xstring::rfind(exact, 299, n2.data(), 300), -1);
    delete[] exact;
}

TEST(XstringEdit, ReplaceRange) {
    xstring s = make("abcdef");
    // Both ends are inclusive: 2 to 3 removes "cd", and a null replacement of length 0 makes it a
    // deletion.
    EXPECT_TRUE(s.replace_range(2, 3, nullptr, 0));
    EXPECT_EQ(sv(s), "abef");
    EXPECT_FALSE(s.replace_range(3, 2, nullptr, 0));
    // The text is now four bytes long, so end index 4 is one past the last valid index and the
    // call is refused.
    EXPECT_FALSE(s.replace_range(1, 4, nullptr, 0));
    EXPECT_EQ(sv(s), "abef");

    xstring g = make("abcdef");
    EXPECT_TRUE(g.replace_range(1, 2, "XYZW", 4)); // grows
    EXPECT_EQ(sv(g), "aXYZWdef");
    EXPECT_TRUE(g.replace_range(1, 4, "Q", 1)); // shrinks
    EXPECT_EQ(sv(g), "aQdef");
    EXPECT_TRUE(g.replace_range(0, 0, "z", 1)); // same size
    EXPECT_EQ(sv(g), "zQdef");
    EXPECT_EQ(g.data[g.length], 0);
}

TEST(XstringEdit, ReplaceCharAndAt) {
    xstring s = make("a\"b\"c");
    // Each of the two quotes becomes two bytes, taking the length from 5 to 7 and the capacity to
    // exactly 8.
    EXPECT_TRUE(s.replace_char('"', make("\\\"")));
    EXPECT_EQ(sv(s), "a\\\"b\\\"c");
    EXPECT_EQ(s.length, 7u);
    EXPECT_EQ(s.capacity, 8u);
    xstring t = make("abc");
    EXPECT_FALSE(t.replace_char('"', make("x")));
    EXPECT_EQ(sv(t), "abc");
    xstring e;
    EXPECT_FALSE(e.replace_char('"', make("x")));

    xstring u = make("a--b--c");
    adt_array<char*> at;
    EXPECT_FALSE(u.replace_at(2, at, make("+")));
    // Positions are pointers into the string's own buffer, here at the two "--" pairs; the first
    // argument of replace_at is the number of bytes replaced at each. They must be taken after the
    // last change that could move the buffer.
    at.push_back(u.data + 1);
    at.push_back(u.data + 4);
    EXPECT_TRUE(u.replace_at(2, at, make("+")));
    EXPECT_EQ(sv(u), "a+b+c");

    // Positions that overlap or run past the text are refused, nothing changed.
    xstring v = make("abc");
    adt_array<char*> bad;
    bad.push_back(v.data + 2);
    // Two bytes from offset 2 would cover index 3, past the three-byte text.
    EXPECT_FALSE(v.replace_at(2, bad, make("x")));
    bad.data[0] = v.data + 1;
    bad.push_back(v.data + 1);
    EXPECT_FALSE(v.replace_at(1, bad, make("x")));
    EXPECT_EQ(sv(v), "abc");
}

// Text without a separator yields no field, not one whole field. A remainder after the last
// separator is added only if it is non-empty, so "a," gives just "a" even when empty fields are
// kept. Matching resumes after each separator: "a:::b" split by "::" leaves ":b".
TEST(XstringSplit, Fields) {
    struct Case {
        const char* name;
        std::string_view text, sep;
        uint8_t skip;
        std::vector<std::string_view> fields;
    } cases[] = {
        {"three fields", "a,b,c", ",", 0, {"a", "b", "c"}},
        {"no separator", "abc", ",", 0, {}},
        {"empty text", "", ",", 0, {}},
        {"separator at the end", "a,", ",", 0, {"a"}},
        {"leading empty kept", ",a", ",", 0, {"", "a"}},
        {"leading empty skipped", ",a", ",", 1, {"a"}},
        {"inner empty kept", "a,,b", ",", 0, {"a", "", "b"}},
        {"inner empty skipped", "a,,b", ",", 1, {"a", "b"}},
        {"two-byte separator", "a::b", "::", 0, {"a", "b"}},
        {"no overlap", "a:::b", "::", 0, {"a", ":b"}},
        {"empty separator", "a,b", "", 0, {}},
    };
    for (const auto& c : cases) {
        adt_array<text_view> out;
        xstring sep = make(c.sep);
        xstring::split(c.text.data(), c.text.size(), sep, out, c.skip);
        // A fatal check, because the loop below indexes the expected fields by the actual count.
        ASSERT_EQ(out.size, c.fields.size()) << c.name;
        for (uint64_t i = 0; i < out.size; i++)
            EXPECT_EQ(std::string_view(out[i].text, out[i].length), c.fields[i]) << c.name << " field " << i;
    }
    // Fields are appended after what the array holds and point into the text.
    adt_array<text_view> out;
    out.push_back(text_view{"x", 1});
    const char* text = "p;q";
    xstring::split(text, 3, make(";"), out, 0);
    ASSERT_EQ(out.size, 3u);
    // Compares addresses, not contents: fields are not copies, so the text must outlive them.
    EXPECT_EQ(out[1].text, text);
    EXPECT_EQ(out[2].text, text + 2);
}
