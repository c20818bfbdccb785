/*
 * Reads small TOML texts and compares the resulting tree, value by value, with expected C++
 * values. Most tests build a toml_read from a document, stop at once if its root is null, and then
 * look values up by dotted path or walk the tables directly. The lookup helpers turn a missing or
 * wrongly typed value into a marker, so a bad lookup fails a comparison instead of dereferencing
 * null. Other tests call the unescape and table functions without a document. Tests about messages
 * capture standard output around the build, because the builder reports conflicts there.
 */
#include <cmath>
#include <limits>

#include "tests/config/toml_test_util.h"

namespace zu::config::testing {
namespace {

// A missing value and a value of another type both give the marker text. A string whose data
// pointer is null counts as empty, since std::string must not be built from null, and passing the
// length keeps embedded zero bytes.
std::string str(const toml_value* v) {
    const adt::xstring* s = v ? v->as_string() : nullptr;
    return s ? std::string(s->data ? s->data : "", s->length) : "<no string>";
}

// The key is a dotted path such as "a.b.c.x". The marker -424242 is a number no test expects, so
// it can't pass for a real result; a float under the key gives it too.
int64_t integer(const toml_read& r, const std::string& key) {
    const toml_value* v = r.get(key);
    return v && v->as_integer() ? *v->as_integer() : -424242;
}

// Works like integer(), and does not convert: an integer under the key gives the marker.
double floating(const toml_read& r, const std::string& key) {
    const toml_value* v = r.get(key);
    return v && v->as_float() ? *v->as_float() : -424242.0;
}

TEST(TomlBuild, Integers) {
    // Prefix, sign and underscores are covered together: -0o17 is -(8 + 7) = -15, and 007 is
    // decimal 7, not octal.
    toml_read r("a = 0x1F\nb = -0o17\nc = 0b101\nd = +5\ne = 1_000\nf = 007\n"
                "g = 9223372036854775807\nh = -9223372036854775808\ni = -0\n");
    ASSERT_NE(r.root, nullptr);
    EXPECT_EQ(integer(r, "a"), 31);
    EXPECT_EQ(integer(r, "b"), -15);
    EXPECT_EQ(integer(r, "c"), 5);
    EXPECT_EQ(integer(r, "d"), 5);
    EXPECT_EQ(integer(r, "e"), 1000);
    EXPECT_EQ(integer(r, "f"), 7);
    EXPECT_EQ(integer(r, "g"), std::numeric_limits<int64_t>::max());
    // The digits of h are one above the largest int64_t, so they fit only when the sign is taken
    // into account; negating a parsed positive value would not reach it.
    EXPECT_EQ(integer(r, "h"), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(integer(r, "i"), 0);
}

TEST(TomlBuild, IntegersBeyond64BitsFailTheDocument) {
    // The first document holds 2^64 + 1, which would wrap to 1 in 64 bits, and the next two lie
    // just one outside the signed range. The hex one is 2^64 and would wrap to 0.
    for (const char* doc : {"i = 18446744073709551617\n", "i = 9223372036854775808\n",
                            "i = -9223372036854775809\n", "i = 0x1_0000_0000_0000_0000\n",
                            "i = 0b1" "0000000000000000000000000000000000000000000000000000000000000000\n"}) {
        toml_read r(doc);
        // Both are checked because they differ here: the text is taken whole, yet no tree comes
        // out, so the refusal is about the value and not the syntax.
        EXPECT_TRUE(r.whole) << doc;
        EXPECT_EQ(r.root, nullptr) << doc;
    }
}

TEST(TomlBuild, Floats) {
    // In the last pair the digit 1 stands at decimal place 201, so 1e201 brings the value back to
    // exactly 1. A conversion that cut the text short would lose the digit or the exponent.
    toml_read r("a = 1_000.5\nb = 1.\nc = -inf\nd = nan\ne = -nan\nf = +inf\ng = 1e1_0\nh = -1.5e-3\n"
                "long = 0." + std::string(200, '0') + "1e201\n");
    ASSERT_NE(r.root, nullptr);
    EXPECT_EQ(floating(r, "a"), 1000.5);
    EXPECT_EQ(floating(r, "b"), 1.0);
    EXPECT_EQ(floating(r, "c"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(floating(r, "f"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(floating(r, "g"), 1e10);
    EXPECT_EQ(floating(r, "h"), -1.5e-3);
    // The whole text is converted, however long it is.
    EXPECT_EQ(floating(r, "long"), 1.0);
    // NaN compares unequal even to itself, so the bit patterns are compared. Both spellings must
    // give the same quiet NaN with the sign bit set, including the one written without a minus.
    for (const char* nan : {"d", "e"}) {
        uint64_t bits = 0;
        const double v = floating(r, nan);
        std::memcpy(&bits, &v, sizeof bits);
        EXPECT_EQ(bits, 0xFFF8000000000000ull) << nan;
    }
}

TEST(TomlBuild, DatesAndTimes) {
    // Fractions are scaled to nanoseconds: .123 becomes 123000000 and .5001 becomes 500100000.
    // Digits after the ninth are cut, not rounded, so .123456789999 stays 123456789 instead of
    // becoming 123456790.
    toml_read r("a = 12:34:56.123456789999\nb = 00:00:00.123\nc = 1979-05-27T07:32:00-08:00\n"
                "d = 1979-05-27 07:32:00Z\ne = 2024-02-29\nf = 1979-05-27T07:32:00.5001\n");
    ASSERT_NE(r.root, nullptr);
    const auto* a = static_cast<const toml_time*>(r.get("a")->payload);
    EXPECT_EQ(r.get("a")->type, toml_type::local_time);
    EXPECT_EQ(a->hour, 12);
    EXPECT_EQ(a->minute, 34);
    EXPECT_EQ(a->second, 56);
    EXPECT_EQ(a->nanosecond, 123456789u);
    EXPECT_EQ(static_cast<const toml_time*>(r.get("b")->payload)->nanosecond, 123000000u);
    // The payload is an untyped pointer and the cast below is valid only for this type, so a
    // mismatch has to end the test here.
    ASSERT_EQ(r.get("c")->type, toml_type::offset_datetime);
    const auto* c = static_cast<const toml_offset_datetime*>(r.get("c")->payload);
    EXPECT_EQ(c->date.year, 1979);
    EXPECT_EQ(c->date.month, 5);
    EXPECT_EQ(c->date.day, 27);
    EXPECT_EQ(c->time.hour, 7);
    // The offset is kept as a sign flag with magnitudes, so -08:00 is negative 1, hours 8 and
    // minutes 0.
    EXPECT_EQ(c->negative, 1);
    EXPECT_EQ(c->offset_hours, 8);
    EXPECT_EQ(c->offset_minutes, 0);
    const auto* d = static_cast<const toml_offset_datetime*>(r.get("d")->payload);
    // Z is an offset of zero without the sign flag. This document also separates date and time
    // with a blank instead of T.
    EXPECT_EQ(d->negative + d->offset_hours + d->offset_minutes, 0);
    ASSERT_EQ(r.get("e")->type, toml_type::local_date);
    EXPECT_EQ(static_cast<const toml_date*>(r.get("e")->payload)->day, 29);
    ASSERT_EQ(r.get("f")->type, toml_type::local_datetime);
    EXPECT_EQ(static_cast<const toml_datetime*>(r.get("f")->payload)->time.nanosecond, 500100000u);
}

TEST(TomlBuild, Strings) {
    toml_read r("a = \"\\u00e9\\U0001F600\\x41\\b\"\n"
                "b = \"\"\"\nfirst \\\n     joined\"\"\"\n"
                "c = '''\r\nraw \\n'''\n"
                "d = \"\"\"a\\\\\nb\"\"\"\n"
                "e = \"\"\"one \\\n\n   \n  two\"\"\"\n"
                "f = \"\"\"x\"\"\"  \n\t'''y'''\n\"\"\"\\tz\"\"\"\n"
                "g = \"\"\"keep\r\nCR LF\"\"\"\n"
                "h = \"\\u0000\"\n");
    ASSERT_NE(r.root, nullptr);
    // The expected literal is split before A because a hex escape takes every hex digit that
    // follows, and \x80A would be one escape.
    EXPECT_EQ(str(r.get("a")), "\xc3\xa9\xf0\x9f\x98\x80" "A\b");
    // The line end right after the opening quotes is dropped, and the backslash removes its own
    // line end and the indentation after it.
    EXPECT_EQ(str(r.get("b")), "first joined");
    // The CR LF after the opening quotes is dropped as one line end; the backslash stays because
    // literal strings have no escapes.
    EXPECT_EQ(str(r.get("c")), "raw \\n");
    // An escaped backslash is a backslash, also before a line end.
    EXPECT_EQ(str(r.get("d")), "a\\\nb");
    // A line-ending backslash takes the blanks at the start of the next line; blank lines stay.
    EXPECT_EQ(str(r.get("e")), "one \n   \n  two");
    // Three adjacent multi-line strings join into one value, and each part follows its own
    // quoting: the \t is decoded in the last, basic part.
    EXPECT_EQ(str(r.get("f")), "xy\tz");
    EXPECT_EQ(str(r.get("g")), "keep\r\nCR LF");
    // The length is given because a std::string made from the bare literal would end at the zero
    // byte and be empty.
    EXPECT_EQ(str(r.get("h")), std::string("\0", 1));
}

TEST(TomlBuild, Unescape) {
    const struct {
        std::string in;
        bool ok;
        std::string out;
    } cases[] = {
        {"plain", true, "plain"},
        {"\\\"\\\\\\b\\f\\n\\r\\t", true, "\"\\\b\f\n\r\t"},
        {"\\u00e9", true, "\xc3\xa9"},
        {"\\uD800", true, "\xed\xa0\x80"},
        {"\\U0010FFFF", true, "\xf4\x8f\xbf\xbf"},
        {"\\x7f\\x00", true, std::string("\x7f\0", 2)},
        {"\\U00110000", false, ""},
        {"\\q", false, ""},
        {"\\ ", false, ""},
        {"\\\n", false, ""},
        {"\\", false, ""},
        {"\\u12", false, ""},
        {"\\U0000004", false, ""},
        {"\\x4", false, ""},
        {"\\u00g1", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // Exactly the bytes of the case, so a read past them shows under the address sanitizer.
        std::vector<char> bytes(c.in.begin(), c.in.end());
        adt::xstring out;
        EXPECT_EQ(toml_unescape(bytes.data(), bytes.size(), &out), c.ok);
        if (c.ok) {
            EXPECT_EQ(std::string(out.c_str(), out.length), c.out);
        }
    }
    adt::xstring out;
    // The first backslash takes its CR LF and the blank and tab after it. The next CR LF and the
    // blank before b stay, and the doubled backslash becomes one that leaves its line end alone.
    const std::string ml = "a\\\r\n \t\r\n b\\\\\nc";
    EXPECT_TRUE(toml_ml_basic_text(ml.data(), ml.size(), &out));
    EXPECT_EQ(std::string(out.c_str(), out.length), "a\r\n b\\\nc");
    // Both kinds of line end split, in whatever order they come.
    adt::xstring mixed;
    const std::string two_ends = "a\\\nb\\\r\n c";
    EXPECT_TRUE(toml_ml_basic_text(two_ends.data(), two_ends.size(), &mixed));
    EXPECT_EQ(std::string(mixed.c_str(), mixed.length), "abc");
}

TEST(TomlBuild, EscapeTable) {
    const std::string letters = "\"\\bfnrt";
    const std::string bytes = "\"\\\b\f\n\r\t";
    // The two strings run in parallel: the escape letter at an index stands for the byte at that
    // index. The loop covers every byte value, so u, U and x must give toml_escape_none here, and
    // so must 0, which find() does not match against the terminator.
    for (int c = 0; c < 256; ++c) {
        const size_t at = letters.find(static_cast<char>(c));
        const uint8_t expected = at == std::string::npos ? toml_escape_none : static_cast<uint8_t>(bytes[at]);
        EXPECT_EQ(toml_escape_byte(static_cast<char>(c)), expected) << c;
    }
}

TEST(TomlBuild, KeysAndLookups) {
    toml_read r("Key = 1\n\"key\" = 2\n'' = 3\n\"\\u0041b\" = 4\nz = 5\na = 6\n[t]\nx.y = 7\n");
    ASSERT_NE(r.root, nullptr);
    EXPECT_EQ(integer(r, "Key"), 1);
    EXPECT_EQ(integer(r, "key"), 2); // a quoted key is the bare key of the same letters
    EXPECT_EQ(r.get("KEY"), nullptr);
    EXPECT_EQ(integer(r, ""), 3);
    EXPECT_EQ(integer(r, "Ab"), 4);
    EXPECT_EQ(integer(r, "t.x.y"), 7);
    // Values keep the order in which they were added.
    ASSERT_EQ(r.root->values.size, 7u);
    // The seventh value is the table t, so the loop stops at six. With z = 5 added before a = 6,
    // sorting by key would break the sequence.
    for (int64_t i = 0; i < 6; ++i) EXPECT_EQ(*r.root->values[i]->as_integer(), i + 1);

    // Looking into something that is not a table finds nothing.
    EXPECT_EQ(toml_table_get(r.get("z"), xs("x")), nullptr);
    EXPECT_EQ(toml_table_get(nullptr, xs("x")), nullptr);
    EXPECT_NE(toml_table_get(r.get("t"), xs("x")), nullptr);
}

TEST(TomlDocument, InsertAndFree) {
    auto* t = new toml_table;
    EXPECT_TRUE(toml_table_insert(t, xs(""), toml_value_make(toml_type::integer, new int64_t(1))));
    toml_value* second = toml_value_make(toml_type::integer, new int64_t(2));
    // The refused insert leaves the table unchanged and the value with the caller, which is why
    // second is released by hand below.
    EXPECT_FALSE(toml_table_insert(t, xs(""), second));
    EXPECT_EQ(t->values.size, 1u);
    EXPECT_EQ(t->keys.count, 1u);
    EXPECT_EQ(*toml_table_find(t, xs(""))->as_integer(), 1);
    // This releases the payload and sets it to null but leaves the value itself readable, until
    // toml_value_delete ends it.
    toml_value_free(second);
    EXPECT_EQ(second->payload, nullptr);
    toml_value_free(second); // nothing left to free
    toml_value_delete(second);
    toml_table_free(t);
}

// Builds the document with standard output captured: the builder's messages and whether it
// accepted the document.
std::pair<bool, std::string> build_messages(const std::string& doc) {
    ::testing::internal::CaptureStdout();
    // Declared outside the block so that the toml_read is destroyed before the capture is read;
    // anything printed on the way is then part of the messages.
    bool accepted;
    {
        toml_read r(doc);
        EXPECT_TRUE(r.whole) << doc;
        accepted = r.root != nullptr;
    }
    return {accepted, ::testing::internal::GetCapturedStdout()};
}

TEST(TomlBuild, ConflictMessages) {
    const struct {
        const char* name;
        const char* doc;
        bool accepted;
        const char* messages;
    } cases[] = {
        {"a key twice in one section", "[a]\nx = 1\n[a]\nx = 2\n", false,
         "table@0x00000002 repeat key x\n"},
        {"a top-level key twice fails silently", "x = 1\nx = 2\n", false, ""},
        {"a key twice through dotted keys", "a.x = 1\na.x = 2\n", false, ""},
        {"a key twice in an inline table", "t = {x = 1, x = 2}\n", false, "table@0x00000002 repeat key x\n"},
        {"a repeated key in an array's inline table", "a = [1, {x = 1, x = 1}]\n", false,
         "table@0x00000002 repeat key x\n"},
        {"a table-array header over a missing table", "[[a.b]]\n", false,
         "table/tab_array@0x00000001 is missed with key a\n"},
        {"a table-array header over a table", "[a]\n[[a]]\n", false,
         "table_array@0x00000001 is conflict as table with key a\n"},
        {"a table header over a value", "a = 1\n[a]\n", false, "table@0x00000001 repeat with: a\n"},
        {"the header's key as written", "a = 1\n[ a . \"b\" ]\n", false,
         "table@0x00000001 repeat with: a . \"b\" \n"},
        {"a table-array header over a value", "a = 1\n[[a]]\n", false,
         "table@0x00000001 repeat with key a\n"},
        {"a table-array header through a value", "a = 1\n[[a.b]]\n", false,
         "table@0x00000001 repeat with key a\n"},
        {"a dotted key through a value", "[t]\na = 1\na.b = 2\n", false,
         "table@0x00000002 repeat with key a\n"},
        {"new table arrays are announced", "[[a]]\n[[a]]\n[[a.b]]\n", true,
         "table_array@0x00000001 insert tab_array a, pointer is: 0x00000002\n"
         "table_array@0x00000004 insert tab_array b, pointer is: 0x00000005\n"},
        {"a header creates every missing table", "[a.b.c]\nx = 1\n", true, ""},
    };
    // Numbers in the messages count tables and table arrays in order of creation, starting with
    // the root at 1. For "[[a]]\n[[a]]\n[[a.b]]\n" the array a is 2, its elements are 3 and 4, and
    // the array b made inside the last element is 5.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [accepted, messages] = build_messages(c.doc);
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(messages, c.messages);
    }
}

TEST(TomlBuild, TablesAndTableArrays) {
    ::testing::internal::CaptureStdout();
    // Output is captured only to keep the table array announcements out of the test log. The final
    // pair x stands under the header [ a . b ], so it is looked up as a.b.x.
    toml_read r("[a.b.c]\nx = 1\n"
                "[[arr]]\nn = 1\n[[arr]]\nn = 2\n[[arr.sub]]\nm = 1\n[arr.c]\nk = 1\n"
                "[ a . b ]\ny = 2\n"
                "x = {a = {b = 1}}\n");
    ::testing::internal::GetCapturedStdout();
    ASSERT_NE(r.root, nullptr);
    EXPECT_EQ(integer(r, "a.b.c.x"), 1);
    EXPECT_EQ(integer(r, "a.b.y"), 2); // a header may open a table again
    const toml_value_array* arr = r.get("arr")->as_array();
    ASSERT_EQ(r.get("arr")->type, toml_type::table_array);
    ASSERT_EQ(arr->size, 2u);
    const toml_table* second = arr->data[1]->as_table();
    EXPECT_EQ(*toml_table_find(second, xs("n"))->as_integer(), 2);
    // Later headers below the array name its last element.
    ASSERT_NE(toml_table_find(second, xs("sub")), nullptr);
    EXPECT_EQ(toml_table_find(second, xs("sub"))->type, toml_type::table_array);
    EXPECT_NE(toml_table_find(second, xs("c")), nullptr);
    EXPECT_EQ(toml_table_find(arr->data[0]->as_table(), xs("sub")), nullptr);
    // Pairs of nested inline tables belong to the nested table.
    const toml_table* x = r.get("a.b.x")->as_table();
    ASSERT_NE(x, nullptr);
    // Were the inner pair b = 1 added to the outer table as well, the size would be 2.
    EXPECT_EQ(x->values.size, 1u);
    EXPECT_EQ(integer(r, "a.b.x.a.b"), 1);
}

TEST(TomlBuild, MessagesNameNoAddresses) {
    // Tables are named by their sequence in the document, so the same document always prints
    // the same message.
    const auto first = build_messages("[a]\n[b]\n[b.c]\n[[b.c]]\n");
    const auto again = build_messages("[a]\n[b]\n[b.c]\n[[b.c]]\n");
    // The root is 1, a is 2 and b is 3. The message names the table in which the conflict was
    // found, so it carries the number of b and not that of c.
    EXPECT_EQ(first.second, "table_array@0x00000003 is conflict as table with key c\n");
    EXPECT_EQ(again.second, first.second);
}

} // namespace
} // namespace zu::config::testing
