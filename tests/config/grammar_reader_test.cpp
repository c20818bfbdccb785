/*
 * Reads grammar texts into trees and checks the shape of the nodes, the text each one spans, and
 * the last code and position noted on the way. Most trees are compared as strings built by shape,
 * while text_of cuts a node's span out of the source. The nodes point into the text they were read
 * from, so read_text keeps its own copy beside the tree and frees the tree first. The single
 * reading functions are then called one by one, followed by the search and compare helpers under
 * them. A noted code does not by itself mean failure; a null result does.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/grammar_reader.h"
#include "config/toml_grammar.h"
#include "platform/thread.h"

namespace zu::config {
namespace {

// The names are indexed by node kind, so their order must follow the values of node_kind. The
// one-or-more repeat has a value outside the table and is tested separately; other values give a
// question mark.
const char* kind_name(uint16_t kind) {
    static const char* const names[] = {
        "syntax", "rule", "alternation", "concatenation", "meta_definition", "group", "option",
        "repeat", "terminal_string", "except", "sort_string", "quote_string", "dquote_string",
        "range", "any_char", "digit_hex", "integer_dec", "integer_hex", "integer", "identifier"};
    if (kind < sizeof names / sizeof names[0]) return names[kind];
    if (kind == node_kind::repeat_at_least_once) return "repeat>=1";
    return "?";
}

// Copies the linked list into a vector so that children can be reached by index. The pointers are
// borrowed and end with the tree.
std::vector<const grammar_node*> kids(const grammar_node* n) {
    std::vector<const grammar_node*> out;
    for (auto* c = n->children.head; c; c = c->next) out.push_back(c->item);
    return out;
}

// "kind(child,child)" down the whole subtree.
std::string shape(const grammar_node* n) {
    // A leaf is its bare name, and a node with children adds them in order between parentheses.
    // Source text is left out, so 'x' and 'y' have the same shape.
    std::string s = kind_name(n->kind);
    const auto k = kids(n);
    if (k.empty()) return s;
    s += "(";
    for (size_t i = 0; i < k.size(); ++i) s += (i ? "," : "") + shape(k[i]);
    return s + ")";
}

// The end pointer is one past the last byte, and the source text must still be alive.
std::string text_of(const grammar_node* n) { return std::string(n->start, n->end); }

// A grammar read from its own copy of the text, freed at the end of the test.
struct read_text {
    std::string text;
    // The code 255 with a null position means that nothing was noted, because the readers write
    // here only when they have something to note.
    grammar_error error{255, nullptr};
    grammar_node* root = nullptr;

    explicit read_text(std::string t) : text(std::move(t)) {
        const uint64_t n = text.size();
        // Reads from the member and not from the argument, since the nodes keep pointing into this
        // text. The member is already filled at this point.
        root = read_grammar(text.data(), &n, &error);
    }
    ~read_text() {
        // The tree is released while the text still exists, because members are destroyed after
        // this body. A failed read has no tree to free.
        if (root) grammar_node_free(root);
    }
    int64_t error_offset() const { return error.position ? error.position - text.data() : -1; }
    // Compares the first child of each rule, its name, and returns the first rule that fits or
    // null. The root must have been read.
    const grammar_node* rule(const std::string& name) const {
        for (const grammar_node* r : kids(root)) {
            if (text_of(kids(r)[0]) == name) return r;
        }
        return nullptr;
    }
};

TEST(GrammarReader, StoredTomlGrammarReadsIntoItsRules) {
    read_text g(std::string(toml_grammar_text.data, toml_grammar_text.length));
    ASSERT_NE(g.root, nullptr);
    EXPECT_EQ(g.root->kind, node_kind::syntax);
    const auto rules = kids(g.root);
    ASSERT_EQ(rules.size(), toml_rule_count);
    EXPECT_EQ(text_of(kids(rules[0])[0]), "syntax");
    EXPECT_EQ(text_of(kids(rules[46])[0]), "mstring");
    // Every comment is skipped: reading stopped at the end of the text.
    EXPECT_EQ(g.root->end, g.text.data() + g.text.size());
    // Code 0 stands beside failed reads too, as the stop cases below show, so success is judged by
    // the root and its end.
    EXPECT_EQ(g.error.code, 0);

    // The first item of the first alternative of a rule.
    auto first_item = [&](const char* name) {
        // From the inside out: the rule, its second child the alternation, the first concatenation
        // of that, and its first item.
        return kids(kids(kids(g.rule(name))[1])[0])[0];
    };
    EXPECT_EQ(shape(first_item("key_char")), "range(quote_string,quote_string)");
    EXPECT_EQ(text_of(first_item("key_char")), "'a'~'z'");
    const grammar_node* basic_char_alternatives = kids(g.rule("basic_char"))[1];
    // The last alternative is the range above ASCII. Both its bounds are written as hex numbers,
    // so both children are integer_hex.
    EXPECT_EQ(shape(kids(kids(basic_char_alternatives).back())[0]), "range(integer_hex,integer_hex)");
    EXPECT_EQ(text_of(kids(kids(basic_char_alternatives).back())[0]), "0x80~0x03134F");
    // The counts of a repeat are plain children around its body: one in front is the minimum, and
    // one behind, as in unicode_escape below, is the maximum.
    EXPECT_EQ(shape(kids(kids(kids(g.rule("secfrac"))[1])[0])[1]),
              "repeat(integer_dec,alternation(concatenation(identifier)))");
    EXPECT_EQ(shape(kids(kids(kids(g.rule("unicode_escape"))[1])[0])[2]),
              "repeat(integer_dec,alternation(concatenation(identifier)),integer_dec)");
    EXPECT_EQ(shape(first_item("kvp")), "repeat(alternation(concatenation(identifier)))");
    EXPECT_EQ(shape(first_item("bare_key")), "repeat>=1(alternation(concatenation(identifier)))");
    EXPECT_EQ(shape(g.rule("syntax")), "rule(identifier,alternation(concatenation(identifier)))");
    EXPECT_EQ(shape(first_item("control_escape")), "quote_string");
    // The span of a byte set includes its back quotes, and its bytes stand as written, with no
    // escape resolved.
    EXPECT_EQ(text_of(kids(kids(kids(g.rule("control_escape"))[1])[0])[1]), "`\"\\bfnrt`");
    EXPECT_EQ(shape(kids(kids(kids(g.rule("literal_string"))[1])[0])[1]),
              "repeat(alternation(concatenation(except(dquote_string))))");
}

struct shape_case {
    const char* name;
    const char* text;
    // Includes the rule's name as the leading identifier, so a case covers the whole rule and not
    // just its body.
    const char* shape; // of the first rule
    const char* span;  // text of the first rule's first body item, when given
};

TEST(GrammarReader, TreeShapes) {
    const shape_case cases[] = {
        {"a rule of one name", "a = b;", "rule(identifier,alternation(concatenation(identifier)))",
         "b"},
        {"alternatives and items",
         "a = 'x', \"y\" | `ab`;",
         "rule(identifier,alternation(concatenation(quote_string,dquote_string),concatenation(sort_string)))",
         "'x'"},
        {"any character and except", "a = ., !!'x';",
         "rule(identifier,alternation(concatenation(any_char,except(except(quote_string)))))", "."},
        {"mixed number bounds", "a = 0x41~90;",
         "rule(identifier,alternation(concatenation(range(integer_hex,integer_dec))))", "0x41~90"},
        {"double-quoted bounds", "a = \"a\"~\"z\";",
         "rule(identifier,alternation(concatenation(range(dquote_string,dquote_string))))",
         "\"a\"~\"z\""},
        {"group", "a = ( 'x' | 'y' ) ;",
         "rule(identifier,alternation(concatenation(group(alternation(concatenation(quote_string),concatenation(quote_string))))))",
         "( 'x' | 'y' )"},
        {"two bars in an option separate its alternations", "a = ['x' || 'y'];",
         "rule(identifier,alternation(concatenation(option(alternation(concatenation(quote_string)),alternation(concatenation(quote_string))))))",
         "['x' || 'y']"},
        {"counted repeat with both counts", "a = 2 { 'x' } 0x3 , b;",
         "rule(identifier,alternation(concatenation(repeat(integer_dec,alternation(concatenation(quote_string)),integer_hex),identifier)))",
         "2 { 'x' } 0x3"},
        {"a repeat without a trailing count ends after the blanks behind it", "a = {'x'}  , b;",
         "rule(identifier,alternation(concatenation(repeat(alternation(concatenation(quote_string))),identifier)))",
         "{'x'}  "},
        {"one-or-more", "a = <'x'>;",
         "rule(identifier,alternation(concatenation(repeat>=1(alternation(concatenation(quote_string))))))",
         "<'x'>"},
        {"a dangling comma is swallowed", "a = 'x', ;",
         "rule(identifier,alternation(concatenation(quote_string)))", "'x'"},
        {"a name of two words keeps its blank", "two  words = other\tname ;",
         "rule(identifier,alternation(concatenation(identifier)))", "other\tname"},
        {"literals may span lines and be empty", "a = 'x\ny', '';",
         "rule(identifier,alternation(concatenation(quote_string,quote_string)))", "'x\ny'"},
        {"comments of all forms", "(* c *) a /* c */ = // c\n 'x' (**) ;",
         "rule(identifier,alternation(concatenation(quote_string)))", "'x'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        read_text g(c.text);
        ASSERT_NE(g.root, nullptr);
        const grammar_node* rule = kids(g.root)[0];
        EXPECT_EQ(shape(rule), c.shape);
        // Takes the same path as first_item above. The span catches what a shape cannot, such as
        // blanks swallowed behind a repeat.
        EXPECT_EQ(text_of(kids(kids(kids(rule)[1])[0])[0]), c.span);
    }
    read_text two_words("two  words = x;");
    EXPECT_EQ(text_of(kids(kids(two_words.root)[0])[0]), "two  words");
    // A rule spans from where its reading began, blanks before it included, to after ";".
    read_text spans("a = x;  \n b = y ;  ");
    // The first rule ends at offset 6, right after its semicolon. The second starts there, so the
    // blanks and the line feed belong to it.
    EXPECT_EQ(text_of(kids(spans.root)[1]), "  \n b = y ;");
    // Blanks after the last rule belong to no rule, but the root's end still covers them.
    EXPECT_EQ(spans.root->end, spans.text.data() + spans.text.size());
}

// Each case fixes how many rules survive and where reading gave up, so a text that is only partly
// readable is told from one that gives no tree.
struct stop_case {
    const char* name;
    const char* text;
    int rules;       // rules read; 0: no tree
    int16_t code;    // last code noted
    int64_t offset;  // where it points
};

// A failure in the first rule gives no tree, while a later one keeps the rules before it. In a =
// x; b c; the first rule stays and reading stops at 7, where b begins, with the blank before it
// already skipped.
TEST(GrammarReader, WhereReadingStops) {
    const stop_case cases[] = {
        {"empty text", "", 0, 11, 0},
        {"blanks and comments only", "  // c\n (* d *) ", 0, 11, 16},
        {"no = after the name", "a 'x';", 0, 21, 2},
        {"no ; after the body", "a = 'x' b", 0, 0, 8},
        {"a blank before ~ ends the rule", "a = 'x' ~'y';", 0, 0, 8},
        {"a blank after ~ ends the rule", "a = 'x'~ 'y';", 0, 0, 7},
        {"! before a blank is no item", "a = ! 'x';", 0, 11, 4},
        {"text that forms no rule ends the grammar", "a = x; b c;", 1, 0, 7},
        {"a line comment without its line feed is not skipped", "a = x; // c", 1, 0, 7},
        {"a block comment closed at once", "a = x; (**) b = y;", 2, 0, 18},
        {"(*) runs on to a later closing marker", "a = x; (*) b = y; *) c = z;", 2, 0, 27},
        {"(*) without a closing marker is no comment", "a = x; (*) b = y;", 1, 0, 7},
        {"a complete grammar ends at the text's end", "a = x;\nb = y;\n", 2, 0, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        read_text g(c.text);
        // A null root counts as no rules, because kids would follow the pointer.
        EXPECT_EQ(g.root ? static_cast<int>(kids(g.root).size()) : 0, c.rules);
        EXPECT_EQ(g.error.code, c.code);
        EXPECT_EQ(g.error_offset(), c.offset);
        if (g.root) {
            // The root ends exactly where the last note points, so a caller can find the unread
            // rest from either.
            EXPECT_EQ(g.root->end - g.text.data(), c.offset);
        }
    }
}

using reading_function = grammar_node* (*)(const char*, const uint64_t*, grammar_error*);

// A pointer to the reading function lets one loop run readers that share a signature, each on a
// text starting with what it should read.
struct code_case {
    const char* name;
    reading_function read;
    const char* text;
    const char* node;  // shape of the result, null when it fails
    int16_t code;
    int64_t offset;
};

// A note stays even when reading goes on well. With 0xg the number 0 is read, yet code 1 points at
// offset 2, where hex digits were missing. Likewise read_primary returns a name but keeps code 20
// from the repeat it tried before.
TEST(GrammarReader, DiagnosticCodes) {
    const code_case cases[] = {
        {"0x without hex digits reads the zero", read_number, "0xg", "integer_dec", 1, 2},
        {"decimal number", read_number, "42", "integer_dec", 2, 0},
        {"hex number notes nothing", read_number, "0X1aF", "integer_hex", 255, -1},
        {"no digit", read_number, "x", nullptr, 3, 0},
        {"unclosed single quote", read_quote, "'abc", nullptr, 6, 1},
        {"lone single quote", read_quote, "'", nullptr, 6, 1},
        {"unclosed double quote", read_dquote, "\"abc", nullptr, 7, 1},
        {"not a quote notes nothing", read_quote, "x", nullptr, 255, -1},
        {"range without a second bound", read_range, "1~", nullptr, 8, 1},
        {"no terminal fits", read_terminal, "x", nullptr, 9, 0},
        {"unclosed byte set", read_terminal, "`ab", nullptr, 9, 0},
        {"byte set", read_terminal, "`ab`", "sort_string", 3, 0},
        {"not a name", read_identifier, "-x", nullptr, 11, 0},
        {"no )", read_group, "( 'a' ", nullptr, 12, 6},
        {"nothing after (", read_group, "()", nullptr, 13, 1},
        {"no (", read_group, " x", nullptr, 14, 1},
        {"no ]", read_option, "['a' x", nullptr, 15, 5},
        {"nothing after a second bar", read_option, "['a'| |]", nullptr, 16, 7},
        {"nothing after [", read_option, "[]", nullptr, 17, 1},
        {"no [", read_option, "x", nullptr, 18, 0},
        {"no }", read_repeat, "{'a' ]", nullptr, 19, 5},
        {"no >", read_repeat, "<'a' ]", nullptr, 19, 5},
        {"no { after a count", read_repeat, "3 x", nullptr, 20, 2},
        {"no { or <", read_repeat, "x", nullptr, 20, 0},
        {"no =", read_rule, "a ;", nullptr, 21, 2},
        {"an item", read_primary, "  name x", "identifier", 20, 2},
        {"a concatenation stops before a bar", read_concatenation, "a, b | c",
         "concatenation(identifier,identifier)", 0, 5},
        {"an alternation", read_alternation, "a | b", "alternation(concatenation(identifier),concatenation(identifier))",
         0, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = c.text;
        const uint64_t n = text.size();
        // Starting from 255 and null makes a reader that notes nothing visible as 255 and -1.
        grammar_error e{255, nullptr};
        grammar_node* node = c.read(text.data(), &n, &e);
        if (c.node) {
            ASSERT_NE(node, nullptr);
            // A mismatch here does not end the test, so the node is still freed on the next line.
            EXPECT_EQ(shape(node), c.node);
            grammar_node_free(node);
        } else {
            EXPECT_EQ(node, nullptr);
        }
        // The note is checked after successes and failures alike.
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.position ? e.position - text.data() : -1, c.offset);
    }
}

// The readers call each other for nested brackets, so the depth must have a bound or a long run of
// brackets would exhaust the stack. Here 200 levels are read and 100000 are refused.
TEST(GrammarReader, DeepNestingEndsReadingInsteadOfTheStack) {
    bool done = false;
    ASSERT_TRUE(platform::run_on_thread([&] {
        const int depths[] = {200, 100000};
        for (int depth : depths) {
            for (const char* pair : {"()", "[]", "{}", "<>"}) {
                read_text g("a = " + std::string(depth, pair[0]) + "x" + std::string(depth, pair[1]) +
                            ";\nb = y;");
                // The readable rule b after the nested one does not rescue the text: when the
                // first rule fails, there is no tree.
                EXPECT_EQ(g.root != nullptr, depth <= 200) << pair << depth;
            }
            // An exclamation mark nests without a closing partner, so its depth has to be bounded
            // as well.
            read_text bangs("a = " + std::string(depth, '!') + "'x';");
            EXPECT_EQ(bangs.root != nullptr, depth <= 200);
        }
        done = true;
    }));
    // Confirms that the work on the other thread ran to its end.
    EXPECT_TRUE(done);
}

TEST(GrammarReader, TextSearch) {
    const std::string hay = "abcabcab";
    // The window is given by its first and last index, both included, so 0 and 7 cover all eight
    // bytes. The result counts from the start of the text and not of the window: a search from 3
    // finds ca at 5.
    EXPECT_EQ(text_search(hay.data(), 0, 7, "ca", 2), 2);
    EXPECT_EQ(text_search(hay.data(), 3, 7, "ca", 2), 5);
    EXPECT_EQ(text_search(hay.data(), 6, 7, "ab", 2), 6);
    EXPECT_EQ(text_search(hay.data(), 6, 6, "ab", 2), -1); // longer than the window
    EXPECT_EQ(text_search(hay.data(), 5, 4, "a", 1), -1);  // empty window
    // An empty needle is never found, here as -1 and not as a match at the start.
    EXPECT_EQ(text_search(hay.data(), 0, 7, "", 0), -1);
    EXPECT_EQ(text_search(nullptr, 0, 7, "a", 1), -1);

    // Long needles take the skip table and find what a plain scan finds.
    std::string needle(257, 'a');
    // The only b stands at the front of 257 bytes, so in a text of a's the needle fits at one
    // place.
    needle[0] = 'b';
    std::string text(300, 'a');
    text.replace(300 - 257, 257, needle);
    // The needle covers 43 to 299. With the window one byte shorter its last byte is cut off and
    // nothing is found.
    EXPECT_EQ(text_search(text.data(), 0, 299, needle.data(), needle.size()), 43);
    EXPECT_EQ(text_search(text.data(), 0, 298, needle.data(), needle.size()), -1);
    // The new copy covers 10 to 266 and overwrites the b at 43, so the old match is gone. That is
    // why the search from 11 finds nothing.
    text.replace(10, 257, needle);
    EXPECT_EQ(text_search(text.data(), 0, 299, needle.data(), needle.size()), 10);
    EXPECT_EQ(text_search(text.data(), 11, 299, needle.data(), needle.size()), -1);
}

TEST(GrammarReader, FindBlockEnd) {
    int64_t open = 0;
    int64_t close = 0;
    const std::string t = "x(* a (* b *) c *)";
    ASSERT_TRUE(find_block_end(t.data(), t.size(), "(*", 2, "*)", 2, &open, &close));
    EXPECT_EQ(open, 1);
    // The first closing marker after the opening one ends the block, whatever was opened between
    // them.
    EXPECT_EQ(close, 11); // blocks do not nest
    // The closing marker is sought behind the whole opening one, so the single star cannot serve
    // both.
    EXPECT_FALSE(find_block_end("(*)", 3, "(*", 2, "*)", 2, &open, &close));
    EXPECT_FALSE(find_block_end("", 0, "(*", 2, "*)", 2, &open, &close));
    // A failed search sets both positions to -1 and does not leave the 1 and 11 of the success
    // above.
    EXPECT_EQ(open, -1);
    EXPECT_EQ(close, -1);
}

TEST(GrammarReader, BoundedCompare) {
    // The size of the result is the place of the first difference, counted from 1, and its sign
    // tells which side is smaller. A text that ends early differs at the place after its end: ab
    // against abc gives -3.
    EXPECT_EQ(bounded_compare("ab", 2, "abc", 3), -3);
    EXPECT_EQ(bounded_compare("abc", 3, "ab", 2), 3);
    EXPECT_EQ(bounded_compare("abd", 3, "abc", 3), 3);
    EXPECT_EQ(bounded_compare("abc", 3, "abd", 3), -3);
    EXPECT_EQ(bounded_compare("abc", 3, "abc", 3), 0);
    EXPECT_EQ(bounded_compare("", 0, "", 0), 0);
    // The byte 0x80 sorts below a, so bytes compare as signed values. Byte sets depend on the same
    // order in the matcher's tests.
    EXPECT_LT(bounded_compare("\x80", 1, "a", 1), 0);
}

} // namespace
} // namespace zu::config
