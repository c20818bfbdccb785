/*
 * Matches short inputs against small grammars and compares the printed tree and the furthest
 * position at which an attempt failed. A linked_grammar reads the grammar text and resolves its
 * names; a matched then runs it on one input and holds the text, the tree and the match's own
 * context. The link has to succeed before a match is meaningful, which is why linked is asserted
 * first in the larger tests. The last tests call the helpers for child arrays, node lists and
 * UTF-8 directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/xstring.h"
#include "config/grammar_match.h"
#include "config/toml_grammar.h"
#include "platform/thread.h"
#include "tests/config/grammar_test_util.h"

namespace zu::config::testing {
namespace {

// In a shape, a literal is its text in quotes, a rule node has its name in front, and parentheses
// hold a sequence. An empty sequence is written ().
struct match_case {
    const char* name;
    const char* grammar;
    const char* input;
    const char* shape;    // "null" when the match fails
    int64_t furthest;     // -1: never raised
};

TEST(GrammarMatch, ShapesAndFurthestPositions) {
    // The digits are tried before the letters, so each letter leaves a failed attempt behind. For
    // abcde the fourth letter raises the furthest position to 3 although the match succeeds; for
    // abc it stops at 2, one repeat short.
    const char* hex4 = "s = 4{hex}4, rest; rest = {.}; hex = '0'~'9' | 'a'~'f';";
    const match_case cases[] = {
        {"a counted repeat takes its maximum and leaves the rest", hex4, "abcde",
         "(hex('a') hex('b') hex('c') hex('d') rest('e'))", 3},
        {"a counted repeat below its minimum fails", hex4, "abc", "null", 2},
        {"an empty repeat disappears from a concatenation", "s = {ws}, 'a'; ws = ' ';", "a", "'a'", 0},
        {"one repeated node stands alone", "s = {ws}; ws = ' ';", " ", "ws(' ')", -1},
        {"a sequence of two makes a group", "s = 'a', 'b';", "ab", "('a' 'b')", -1},
        {"one-or-more needs one", "s = <k>; k = 'a'~'z';", "1", "null", 0},
        {"one-or-more takes all", "s = <k>; k = 'a'~'z';", "ab1", "(k('a') k('b'))", 2},
        {"an option never fails", "s = ['x'];", "y", "()", 0},
        {"an option in a concatenation is dropped when empty", "s = ['x'], 'y';", "y", "'y'", 0},
        {"groups are spliced, rule nodes kept", "s = ('a', 'b'), r; r = 'c', 'd';", "abcd",
         "('a' 'b' r('c' 'd'))", -1},
        {"the choice of an alternative is final", "s = ('a' | 'ab'), 'c';", "abc", "null", 1},
        {"an empty rule node is kept", "s = e, 'x'; e = ['y'];", "x", "(e'' 'x')", 0},
        {"the tail may stay unmatched", "s = <'a'>;", "aab", "('a' 'a')", 2},
        {"a literal longer than the rest fails there", "s = 'a', 'bcd';", "abc", "null", 1},
        {"except at the end raises the position", "s = 'a', !\"'\";", "a", "null", 1},
        {"except takes one character", "s = !'x', !'x';", "\xc3\xa9y", "('\xc3\xa9' 'y')", 2},
        {"any character at the end does not raise", "s = 'a', .;", "a", "null", -1},
        {"any character takes a byte that is no UTF-8", "s = .;", "\xff", "'\xff'", -1},
        {"a code point range takes a whole character", "s = 0x80~0x03134F;", "\xc3\xa9", "'\xc3\xa9'",
         -1},
        {"a code point range refuses ASCII", "s = 0x80~0x03134F;", "a", "null", 0},
        {"a byte set in signed byte order", "s = <`\"\\bfnrt`>;", "\"\\bfnrt", "('\"' '\\' 'b' 'f' 'n' 'r' 't')",
         -1},
        {"a set out of that order can miss its own bytes", "s = `bca`;", "a", "null", 0},
        {"an empty set fails", "s = ``;", "a", "null", 0},
        {"an empty literal matches empty", "s = '', 'a';", "a", "('' 'a')", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        linked_grammar g(c.grammar);
        ASSERT_TRUE(g.linked);
        matched m(g, c.input);
        EXPECT_EQ(m.shape, c.shape);
        // The position is checked for successful matches too: it records failed attempts on the
        // way, not the end of the match.
        EXPECT_EQ(m.furthest(), c.furthest);
    }
}

TEST(GrammarMatch, NativesTakeTheirRulesPlace) {
    // The body 'never' could not match a blank, so the two ws nodes prove that native_ws ran. It
    // takes a run of blanks as one node, here three bytes before the a and two after it.
    linked_grammar g("s = {ws}, 'a', {ws}; ws = 'never';", {{"ws", native_ws}});
    ASSERT_TRUE(g.linked);
    matched m(g, " \t a  ");
    EXPECT_EQ(m.shape, "(ws' \t ' 'a' ws'  ')");
    matched none(g, "b");
    EXPECT_EQ(none.shape, "null");
    EXPECT_EQ(none.furthest(), 0);
}

// Both definitions are accepted by the link, and references to r go to the second, so the text a
// no longer matches.
TEST(GrammarMatch, TheLastDefinitionOfANameWins) {
    linked_grammar g("s = r; r = 'a'; r = 'b';");
    ASSERT_TRUE(g.linked);
    EXPECT_EQ(matched(g, "b").shape, "r('b')");
    EXPECT_EQ(matched(g, "a").shape, "null");
}

TEST(GrammarMatch, RuleNodesCoverTheirMatch) {
    linked_grammar g("s = r, 'z'; r = 'x', 'y';");
    matched m(g, "xyz");
    ASSERT_NE(m.tree, nullptr);
    EXPECT_EQ(m.tree->kind, 0);
    EXPECT_EQ(m.tree->length, 3);
    const parse_node* r = m.tree->children->items[0];
    // A rule node's kind is the rule's index plus 2: r is the second rule, index 1, hence 3. The
    // root of the tree has kind 0 instead.
    EXPECT_EQ(r->kind, 3); // rule 1 + 2
    // Nodes point into the matched text rather than holding a copy, so the input must outlive the
    // tree.
    EXPECT_EQ(r->start, m.input.c_str());
    EXPECT_EQ(r->length, 2);
    EXPECT_EQ(r->children->count, 2u);
}

TEST(GrammarMatch, UnknownNamesFailTheLink) {
    ::testing::internal::CaptureStdout();
    // The constructor does the linking and prints the name it cannot resolve, so the capture has
    // to begin before it.
    linked_grammar g("s = a, missing; a = 'x';");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "unkown identifier missing\n");
    EXPECT_FALSE(g.linked);
}

TEST(GrammarMatch, NodesWithoutMatcherFailQuietly) {
    linked_grammar g("s = 3{'a'};");
    // Walks from the rule to its last child, the alternation, then by first children through the
    // concatenation and the repeat to the count 3. A count is part of a repeat and matches no text
    // by itself.
    const grammar_node* count = g.start()->children.tail->item->children.head->item->children.head->item
                                    ->children.head->item;
    ASSERT_EQ(count->kind, node_kind::integer_dec);
    match_context m(g.slots);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(match_node(count, "aaa", 3, &m), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "unkown type with type = 16\n");
    // The refusal comes from the kind of the node, not from the text, so the furthest position
    // stays unset.
    EXPECT_EQ(m.furthest_position, nullptr);
}

// A rule that can match nothing would keep a repeat going without end, so the first empty round
// has to stop it.
TEST(GrammarMatch, ARepeatOfNothingEnds) {
    linked_grammar g("s = {e}, 'y'; e = ['x']; t = 3{e}, 'y'; u = <[e]>;");
    ASSERT_TRUE(g.linked);
    // The repeat's one empty round is dropped like every empty repeat in a concatenation.
    EXPECT_EQ(matched(g, "y").shape, "'y'");
    // Two rounds take an x each and the third takes nothing. That third round ends the repeat but
    // keeps its node, because the repeat as a whole is not empty.
    EXPECT_EQ(matched(g, "xxy").shape, "(e('x') e('x') e'' 'y')");
    linked_grammar minimum("t = 3{e}, 'y'; e = ['x'];");
    // The minimum is 3 but only two rounds run: after an empty round the missing ones count as
    // met, since they could match empty as well.
    EXPECT_EQ(matched(minimum, "xy").shape, "(e('x') e'' 'y')");
    linked_grammar plus("u = <[e]>, 'y'; e = 'x';");
    EXPECT_EQ(matched(plus, "y").shape, "'y'");
}

TEST(GrammarMatch, AByteSetStopsAtTheEndOfTheText) {
    // The set holds the zero byte that follows every text: it must not match past the end.
    linked_grammar g(std::string("s = 'a', `\0`;", 13));
    ASSERT_TRUE(g.linked);
    matched m(g, "a");
    EXPECT_EQ(m.shape, "null");
    EXPECT_EQ(m.furthest(), 1);
    // With a length of 2 the zero byte belongs to the text and matches. The explicit lengths keep
    // the strings from ending at it.
    EXPECT_EQ(matched(g, std::string("a\0", 2)).shape, std::string("('a' '\0')", 9));
}

TEST(GrammarMatch, EachMatchKeepsItsOwnFurthestPosition) {
    linked_grammar g("s = 'a', 'b', 'c';");
    // Matches on several threads at once never see each other's positions.
    std::vector<std::thread> threads;
    // The start value -2 can be no real result, so a thread that gives up early is noticed. Each
    // thread writes just its own element, which needs no lock.
    std::vector<int64_t> furthest(8, -2);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Thread t gets t % 3 correct letters and then an x: thread 5 matches abx, which fails
            // at position 2.
            const std::string input = std::string("abc").substr(0, t % 3) + "x";
            for (int i = 0; i < 200; ++i) {
                matched m(g, input);
                if (m.tree || m.furthest() != t % 3) return;
            }
            furthest[t] = t % 3;
        });
    }
    for (auto& t : threads) t.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(furthest[t], t % 3);
}

TEST(GrammarMatch, DeepNestingFailsTheMatch) {
    linked_grammar g("s = '(', [s], ')';");
    bool done = false;
    ASSERT_TRUE(platform::run_on_thread([&] {
        const std::string shallow = std::string(100, '(') + std::string(100, ')');
        matched ok(g, shallow);
        EXPECT_EQ(ok.length(), 200);
        EXPECT_FALSE(ok.context.too_deep);
        // These inputs are balanced and fit the grammar, so a null tree can come only from the
        // depth. The flag too_deep tells that apart from an ordinary mismatch.
        for (int depth : {2000, 200000}) {
            matched deep(g, std::string(depth, '(') + std::string(depth, ')'));
            EXPECT_EQ(deep.tree, nullptr);
            EXPECT_TRUE(deep.context.too_deep);
        }
        done = true;
    }));
    EXPECT_TRUE(done);
}

TEST(GrammarMatch, CollectKindListsOuterBeforeInner) {
    linked_grammar g("s = p, p; p = '(', [p], ')';");
    matched m(g, "(())()");
    ASSERT_NE(m.tree, nullptr);
    node_list<const parse_node> found;
    // Kind 3 is the rule p, index 1 plus 2. In (())() the outer pair covers 0 to 4, the pair
    // inside it starts at 1 with length 2, and the last pair starts at 4.
    collect_kind(3, m.tree, &found);
    std::vector<int64_t> spans;
    for (auto* c = found.head; c; c = c->next) {
        spans.push_back(c->item->start - m.input.c_str());
        spans.push_back(c->item->length);
    }
    EXPECT_EQ(spans, (std::vector<int64_t>{0, 4, 1, 2, 4, 2}));
    node_list_clear(&found);
    EXPECT_EQ(found.head, nullptr);
}

// When room runs out, the new capacity is sixteen times the requested count: 1 gives 16, and 17
// gives 17 * 16 = 272. A count that fits changes no capacity.
TEST(GrammarMatch, ChildrenGrowSixteenfold) {
    parse_children c{nullptr, 0, 0};
    parse_children_resize(&c, 1);
    EXPECT_EQ(c.capacity, 16u);
    parse_children_resize(&c, 16);
    EXPECT_EQ(c.capacity, 16u);
    parse_children_resize(&c, 17);
    EXPECT_EQ(c.capacity, 272u);
    EXPECT_EQ(c.count, 17u);
    // Slots past the count are null as well, up to the full capacity.
    for (uint64_t i = 0; i < c.capacity; ++i) EXPECT_EQ(c.items[i], nullptr);
    delete[] c.items;
}

// On success the result is the number of bytes used, as for c3 a9: 3 * 64 + 0x29 = 0xe9 from two
// bytes. On failure it is -1 and the code point becomes 0.
TEST(GrammarMatch, Utf8Decode) {
    const struct {
        const char* bytes;
        uint64_t available;
        int8_t length;
        uint32_t code_point;
    } cases[] = {
        {"a", 1, 1, 'a'},
        {"\xc3\xa9", 2, 2, 0xe9},
        {"\xe6\x97\xa5", 3, 3, 0x65e5},
        {"\xf0\x9f\x98\x80", 4, 4, 0x1f600},
        {"\xed\xa0\x80", 3, 3, 0xd800},      // a surrogate decodes like any other
        {"\xc0\x80", 2, 2, 0},               // so does an overlong form
        {"\x80", 1, -1, 0},
        {"\xf8\x80\x80\x80", 4, -1, 0},
        {"\xc3", 1, -1, 0},                  // cut by the zero byte
        {"\xe6\x97\xa5", 2, -1, 0},          // cut by the end of the text
        {"", 0, -1, 0},
    };
    for (const auto& c : cases) {
        // The start value 99 shows that a failed decode really writes the 0 and does not just
        // leave the variable alone.
        uint32_t cp = 99;
        EXPECT_EQ(utf8_decode(c.bytes, c.available, &cp), c.length) << c.bytes;
        EXPECT_EQ(cp, c.code_point);
    }
}

} // namespace
} // namespace zu::config::testing
