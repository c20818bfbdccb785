/*
 * Checks which byte strings pass as file names, and that the set of reserved names behind the
 * check keeps its size when it is used again.
 */
#include "base/file_name_check.h"

#include <gtest/gtest.h>

#include <string>

using zu::adt::text_view;

namespace {

bool valid(const std::string& s) { return zu::valid_file_name(text_view{s.data(), s.size()}); }

} // namespace

TEST(ValidFileName, Table) {
    struct Case {
        const char* name;
        // A std::string carries its own length, so the case with a NUL byte inside is passed as
        // three bytes instead of ending at the first.
        std::string text;
        bool ok;
    } cases[] = {
        {"device CON", "CON", false},
        {"device NUL", "NUL", false},
        {"COM0", "COM0", false},
        {"LPT9", "LPT9", false},
        {"COM superscript one", "COM\xC2\xB9", false},
        {"lower case device", "con", true},
        {"mixed case device", "Con", true},
        {"device with extension", "CON.txt", true},
        {"COM10", "COM10", true},
        {"LPT alone", "LPT", true},
        {"single dot", ".", false},
        {"two dots", "..", false},
        {"two dots inside", "a..b", false},
        {"three dots", "...", false},
        {"dot inside", "a.b", true},
        {"leading dot", ".a", true},
        {"trailing dot", "a.", true},
        {"leading space", " a", false},
        {"trailing space", "a ", false},
        {"inner space", "a b", true},
        {"backslash", "a\\b", false},
        {"slash", "a/b", false},
        {"colon", "c:b", false},
        {"star", "a*", false},
        {"question mark", "a?", false},
        {"bar", "a|b", false},
        {"less", "a<b", false},
        {"greater", "a>b", false},
        {"double quote", "a\"b", false},
        {"tab", "a\tb", false},
        {"DEL", "a\x7F", false},
        {"UTF-8 text", "t\xC3\xA9", false},
        {"NUL byte", std::string("a\0b", 3), false},
        {"tilde", "~", true},
        {"plain", "prices_2024", true},
        {"255 bytes", std::string(255, 'x'), true},
        {"256 bytes", std::string(256, 'x'), false},
        {"empty", "", false},
    };
    // Reserved names count only as the whole text and in upper case: CON is refused, while con and
    // CON.txt pass. The limit is 255 bytes.
    for (const auto& c : cases) EXPECT_EQ(valid(c.text), c.ok) << c.name;
    EXPECT_FALSE(zu::valid_file_name(text_view{}));
}

TEST(ValidFileName, ReservedSetFilledOnce) {
    // Runs one check before the set is read, so the test does not depend on another having run
    // first.
    valid("x");
    const auto& set = zu::reserved_name_set();
    EXPECT_EQ(set.count, 30u);
    uint64_t nodes = 0;
    // Walks the nodes to confirm that the stored count matches what can be reached. The reference
    // is stripped because decltype(set) is a reference type, which cannot stand before ::.
    for (auto* n = set.first(); n; n = std::remove_reference_t<decltype(set)>::next(n)) nodes++;
    EXPECT_EQ(nodes, 30u);
    valid("CON");
    EXPECT_EQ(zu::reserved_name_set().count, 30u);
}
