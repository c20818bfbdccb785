// Our TOML reader against Python's tomllib: the same documents must give the same trees, and the
// dialect's additions and refusals must show on the side they are meant to.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/config/toml_test_util.h"
#include "tests/support/temp_folder.h"

namespace zu::config::testing {
namespace {

namespace fs = std::filesystem;

// Runs tests/config/toml_dump.py once over a batch of documents: one canonical line per document,
// or "error". Empty when python3 or its tomllib is missing.
std::vector<std::string> tomllib_dump(const std::vector<std::string>& docs) {
    // The empty result tells the caller to skip, so a machine without Python does not fail the
    // suite.
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) return {};
    // Has to live until the function returns, since the documents and out.txt lie in this folder
    // while Python runs and while the lines are read.
    zu::test::scratch_folder scratch;
    const fs::path& dir = scratch.path();
    // The source directory is a string literal joined at compile time. The single quotes keep the
    // shell from splitting paths that contain blanks.
    std::string command = "python3 '" VORU_SOURCE_DIR "/tests/config/toml_dump.py'";
    for (size_t i = 0; i < docs.size(); ++i) {
        const fs::path p = dir / ("doc" + std::to_string(i) + ".toml");
        // Binary mode keeps LF and CR LF exactly as the document has them. The stream is a
        // temporary, so the file is flushed and closed before the next statement, well before
        // Python opens it.
        std::ofstream(p, std::ios::binary) << docs[i];
        // Arguments follow the order of docs, which is what lets output line i be matched to
        // docs[i].
        command += " '" + p.string() + "'";
    }
    const fs::path out = dir / "out.txt";
    // Error output goes into the same file, so a Python traceback turns up among the lines and
    // upsets the count checked below instead of vanishing.
    command += " > '" + out.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    std::vector<std::string> lines;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Tested before the exit status, so that a Python without tomllib leads to a skip and not to a
    // failure.
    if (!lines.empty() && lines[0] == "no tomllib") return {};
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lines.size(), docs.size());
    // After a failed count the result still gets one entry per document: surplus lines are cut and
    // missing ones become empty strings. Callers can therefore index it by document without a
    // range check.
    lines.resize(docs.size());
    return lines;
}

// A refused document gives the same word the Python script prints, so results of both sides
// compare as plain strings.
std::string ours(const std::string& doc) {
    toml_read r(doc);
    return r.root ? canonical(r.root) : "error";
}

// The name is used only to label failures. The text is a std::string because some documents are
// put together at run time with repeated digits.
struct doc_case {
    const char* name;
    std::string text;
};

// Every TOML 1.0 feature the dialect accepts, written the way both readers take it.
std::vector<doc_case> shared_documents() {
    // Order matters, because results are found by position, and each call has to return the same
    // list. Times carry either no fraction or at least three digits, as the dialect refuses
    // shorter ones. In the document with long floats, small has its digit 1 at decimal place 111,
    // so the exponent e111 makes it exactly 1. The last document ends without a line end on
    // purpose; a pair may do so, whereas a comment or table header may not.
    return {
        {"comments and bare keys",
         "# a full-line comment\n"
         "key = \"value\"  # a comment after a pair\n"
         "bare_key = 1\nbare-key = 2\n1234 = 3\nA-Z_09 = 4\n"},
        {"quoted keys",
         "\"127.0.0.1\" = \"value\"\n\"character encoding\" = \"value\"\n"
         "\"\xca\x8e\xc7\x9d\xca\x9e\" = \"value\"\n'key2' = \"value\"\n"
         "'quoted \"value\"' = \"value\"\n\"\" = \"blank\"\n\"esc\\u00e9\\t\" = 1\n"},
        {"dotted keys",
         "name = \"Orange\"\nphysical.color = \"orange\"\nphysical.shape = \"round\"\n"
         "site.\"google.com\" = true\nfruit . flavor = \"banana\"\n"
         "fruit.apple.smooth = true\nfruit.orange = 2\n3.14159 = \"pi\"\n"},
        {"blanks around everything",
         "\t a \t=\t 1 \t\n[ t . u ]\t# comment\n  b =\t[ 1 ,\t2 ]  \n[[ arr ]]\n c = { x = 1 , y = 2 }\n"},
        {"basic strings and escapes",
         "s1 = \"I'm a string. \\\"You can quote me\\\". Name\\tJos\\u00E9\\nLocation\\tSF.\"\n"
         "s2 = \"\\b\\t\\n\\f\\r\\\"\\\\\"\n"
         "s3 = \"\\u00e9 \\U0001F600 \\u0000 \\U0010FFFF\"\n"
         "s4 = \"\"\ns5 = \"raw \xe6\x97\xa5\xe6\x9c\xac UTF-8 and a\ttab\"\n"},
        {"multi-line basic strings",
         "str1 = \"\"\"\nRoses are red\nViolets are blue\"\"\"\n"
         "str2 = \"\"\"\nThe quick brown \\\n  fox jumps over \\\n    the lazy dog.\"\"\"\n"
         "str3 = \"\"\"\\\n       The quick brown \\\n       fox jumps over \\\n       the lazy dog.\\\n       \"\"\"\n"
         "str4 = \"\"\"Here are two quotation marks: \"\". Simple enough.\"\"\"\n"
         "str5 = \"\"\"Here are three quotation marks: \"\"\\\".\"\"\"\n"
         "str6 = \"\"\"a\\\\\nb\"\"\"\n"
         "str7 = \"\"\"\"\"\"\nstr8 = \"\"\"tab\\there \\u00e9 \\U0001F600\"\"\"\n"},
        {"literal strings",
         "winpath = 'C:\\Users\\nodejs\\templates'\nwinpath2 = '\\\\ServerX\\admin$\\system32\\'\n"
         "quoted = 'Tom \"Dubs\" Preston-Werner'\nregex = '<\\i\\c*\\s*>'\nempty = ''\n"
         "re = '''I [dw]on't need \\d{2} apples'''\n"
         "lines = '''\nThe first newline is\ntrimmed in raw strings.\n   All other whitespace\n   is preserved.\n'''\n"
         "quot15 = '''Here are fifteen quotation marks: \"\"\"\"\"\"\"\"\"\"\"\"\"\"\"'''\n"
         "apos = '''Here are 2 apostrophes: '' ok'''\n"},
        {"integers",
         "int1 = +99\nint2 = 42\nint3 = 0\nint4 = -17\nint5 = 1_000\nint6 = 5_349_221\n"
         "int7 = 53_49_221\nint8 = 1_2_3_4_5\nzero1 = +0\nzero2 = -0\n"
         "hex1 = 0xDEADBEEF\nhex2 = 0xdeadbeef\nhex3 = 0xdead_beef\nhex4 = 0x0\n"
         "oct1 = 0o01234567\noct2 = 0o755\nbin1 = 0b11010110\nbin2 = 0b1_0\n"
         "max = 9223372036854775807\nmin = -9223372036854775808\nhexmax = 0x7FFFFFFFFFFFFFFF\n"},
        {"floats",
         "flt1 = +1.0\nflt2 = 3.1415\nflt3 = -0.01\nflt4 = 5e+22\nflt5 = 1e06\nflt6 = -2E-2\n"
         "flt7 = 6.626e-34\nflt8 = 224_617.445_991_228\nflt9 = -0.0\nflt10 = +0.0\n"
         "flt11 = 1e999\nflt12 = 0.1\nflt13 = 123456789.123456789e-3\n"
         "sf1 = inf\nsf2 = +inf\nsf3 = -inf\nsf4 = nan\nsf5 = +nan\nsf6 = -nan\n"},
        {"a float longer than 95 bytes",
         "big = 1" + std::string(100, '0') + ".0\nsmall = 0." + std::string(110, '0') + "1e111\n"},
        {"booleans", "bool1 = true\nbool2 = false\n"},
        {"offset date-times",
         "odt1 = 1979-05-27T07:32:00Z\nodt2 = 1979-05-27T00:32:00-07:00\n"
         "odt3 = 1979-05-27T00:32:00.999999-07:00\nodt4 = 1979-05-27 07:32:00Z\n"
         "odt5 = 2000-02-29T23:59:59.123+05:30\nodt6 = 1979-05-27T07:32:00-00:00\n"},
        {"local date-times, dates and times",
         "ldt1 = 1979-05-27T07:32:00\nldt2 = 1979-05-27T00:32:00.999999\nldt3 = 1979-05-27 07:32:00\n"
         "ld1 = 1979-05-27\nld2 = 2024-02-29\nlt1 = 07:32:00\nlt2 = 00:32:00.999999\n"
         "lt3 = 23:59:59.123\nlt4 = 12:00:00.123456789\nlt5 = 12:00:00.1234567\n"},
        {"arrays",
         "integers = [ 1, 2, 3 ]\ncolors = [ \"red\", \"yellow\", \"green\" ]\n"
         "nested_arrays_of_ints = [ [ 1, 2 ], [3, 4, 5] ]\n"
         "nested_mixed_array = [ [ 1, 2 ], [\"a\", \"b\", \"c\"] ]\n"
         "string_array = [ \"all\", 'strings', \"\"\"are the same\"\"\", '''type''' ]\n"
         "numbers = [ 0.1, 0.2, 0.5, 1, 2, 5 ]\n"
         "contributors = [\n  \"Foo Bar <foo@example.com>\",\n"
         "  { name = \"Baz Qux\", email = \"bazqux@example.com\", url = \"https://example.com/bazqux\" }\n]\n"
         "integers2 = [\n  1, 2, 3\n]\nintegers3 = [\n  1,\n  2, # this is ok\n]\n"
         "empty = []\nempty2 = [ ]\nempty3 = [\n]\ndeep = [[[[[[[[1]]]]]]]]\n"
         "dates = [1979-05-27, 07:32:00, 1979-05-27T07:32:00Z]\n"},
        {"tables",
         "[table-1]\nkey1 = \"some string\"\nkey2 = 123\n\n[table-2]\nkey1 = \"another string\"\nkey2 = 456\n"
         "[dog.\"tater.man\"]\ntype.name = \"pug\"\n[ j . \"\xca\x9e\" . 'l' ]\nk = 1\n"
         "[x.y.z.w]\n[x]\nq = 1\n[empty]\n"},
        {"tables with dotted keys and sub-tables",
         "[fruit]\napple.color = \"red\"\napple.taste.sweet = true\n\n[fruit.apple.texture]\nsmooth = true\n"
         "[other]\n[other.sub] # comment\nv = 1\n"},
        {"inline tables",
         "name = { first = \"Tom\", last = \"Preston-Werner\" }\npoint = { x = 1, y = 2 }\n"
         "animal = { type.name = \"pug\" }\nempty = {}\nempty2 = { }\n"
         "nested = { a = { b = { c = [1, { d = 2 }] } } }\n"},
        {"arrays of tables",
         "[[products]]\nname = \"Hammer\"\nsku = 738594937\n\n[[products]]  # empty table within the array\n\n"
         "[[products]]\nname = \"Nail\"\nsku = 284758393\n\ncolor = \"gray\"\n"},
        {"nested arrays of tables",
         "[[fruits]]\nname = \"apple\"\n\n[fruits.physical]  # subtable\ncolor = \"red\"\nshape = \"round\"\n\n"
         "[[fruits.varieties]]  # nested array of tables\nname = \"red delicious\"\n\n"
         "[[fruits.varieties]]\nname = \"granny smith\"\n\n\n[[fruits]]\nname = \"banana\"\n\n"
         "[[fruits.varieties]]\nname = \"plantain\"\n"},
        {"array of inline tables",
         "points = [ { x = 1, y = 2, z = 3 },\n           { x = 7, y = 8, z = 9 },\n           { x = 2, y = 4, z = 8 } ]\n"},
        {"a configuration file",
         "# server settings\n[server]\nport = 55555\n\n[users]\nusers_list = [\n"
         "  { name = \"admin\", password = \"0123456789ABCDEF0123456789ABCDEF\" },\n"
         "  { name = \"reader\", password = \"FEDCBA9876543210FEDCBA9876543210\" },\n]\n"},
        {"the same configuration with table-array sections",
         "[server]\r\nport = 55555\r\n[users]\r\n[[users.users_list]]\r\nname = \"admin\"\r\n"
         "password = \"0123456789ABCDEF0123456789ABCDEF\"\r\n[[users.users_list]]\r\nname = \"reader\"\r\n"
         "password = \"FEDCBA9876543210FEDCBA9876543210\"\r\n"},
        {"line ends of both kinds", "a = 1\r\nb = 2\n\r\n# c\r\n[t]\r\nc = [\r\n 1,\r\n]\r\n"},
        {"last pair without a line end", "a = 1\nb = \"end\""},
    };
}

// Where the dialect parts from TOML 1.0.0 on purpose, and where tomllib is laxer than TOML.
struct dialect_case {
    // Labels the failures of both loops, the one over our results and the one over those of
    // tomllib.
    const char* name;
    std::string text;
    // Keys and strings are written as hex bytes and floats as their 64 bits: {73=s:417e} is the
    // key s holding the string A~, and f:3ff8000000000000 is 1.5.
    const char* ours;    // canonical document, or "error"
    // Covers acceptance only. With blank lines after a line-ending backslash both readers accept
    // the document but build different strings, so true does not mean that the trees agree.
    bool tomllib_takes;  // whether tomllib accepts the document
};

// Each case fixes the outcome on both sides, so a change in either reader shows up. A document
// that both readers take with equal trees belongs in shared_documents() instead. Some cases are
// about tomllib being laxer than TOML: it keeps integers beyond 64 bits, which is why those are
// marked as accepted there and as an error here.
std::vector<dialect_case> dialect_cases() {
    // Some expected values worked out: the offset +99:99 is 99 * 60 + 99 = 6039 minutes. In the
    // case with blank lines the backslash takes only its own line end, so 6f6e6520 is followed by
    // two 0a bytes and the two blanks before "two". The hex integer 0x8000000000000000 is 2^63,
    // one above the largest value, and must be refused rather than read as the smallest negative
    // number. The text with the control character is split after \x01 because a following b would
    // be read as part of the hex escape.
    return {
        // Accepted beyond TOML 1.0.0.
        {"\\x escape in a basic string", "s = \"\\x41\\x7e\"\n", "{73=s:417e}", false},
        {"\\x escape in a multi-line basic string", "s = \"\"\"\\x41\"\"\"\n", "{73=s:41}", false},
        {"adjacent multi-line strings join", "s = \"\"\"ab\"\"\"\n  '''cd'''\n\"\"\"e\"\"\"\n",
         "{73=s:6162636465}", false},
        {"leading zeros in an integer", "i = 007\n", "{69=i:7}", false},
        {"leading zeros in a float", "f = 01.5\n", "{66=f:3ff8000000000000}", false},
        {"a fraction without digits", "f = 1.\n", "{66=f:3ff0000000000000}", false},
        {"a point before the exponent", "f = 1.e2\n", "{66=f:4059000000000000}", false},
        {"a sign before a hex integer", "i = -0x10\n", "{69=i:-16}", false},
        {"a sign before an octal integer", "i = +0o17\n", "{69=i:15}", false},
        {"a sign before a binary integer", "i = -0b101\n", "{69=i:-5}", false},
        {"an underscore after the last digit", "i = 1_\n", "{69=i:1}", false},
        {"an underscore after a fraction", "f = 1.5_\n", "{66=f:3ff8000000000000}", false},
        // TOML 1.0.0 trims blank lines after a line-ending backslash too; the dialect keeps them.
        {"blank lines after a line-ending backslash stay", "s = \"\"\"one \\\n\n\n  two\"\"\"\n",
         "{73=s:6f6e65200a0a202074776f}", true},
        {"two pairs on one line", "a = 1 b = 2\n", "{61=i:1,62=i:2}", false},
        {"a control character in a string", "s = \"a\x01" "b\"\n", "{73=s:610162}", false},
        {"a line end inside a basic string", "s = \"a\nb\"\n", "{73=s:610a62}", false},
        {"a literal string spanning lines", "s = 'a\nb'\n", "{73=s:610a62}", false},
        {"a line end inside a quoted key", "\"a\nb\" = 1\n", "{610a62=i:1}", false},
        {"bytes that are no UTF-8", "s = \"\xff\xfe\"\n", "{73=s:fffe}", false},
        {"a \\u escape naming a surrogate", "s = \"\\uD800\"\n", "{73=s:eda080}", false},
        {"an offset without a range check", "t = 1979-05-27T07:32:00+99:99\n",
         "{74=odt:1979-05-27T07:32:00.000000+6039}", false},
        {"the year 0000", "d = 0000-01-01\n", "{64=d:0000-01-01}", false},
        {"a table header opening a table again", "[a]\nx = 1\n[a]\ny = 2\n",
         "{61={78=i:1,79=i:2}}", false},
        {"a table header over a table made by dotted keys", "a.b = 1\n[a]\nc = 2\n",
         "{61={62=i:1,63=i:2}}", false},
        {"a dotted key adding to an inline table", "a = {x = 1}\na.y = 2\n",
         "{61={78=i:1,79=i:2}}", false},
        {"a table header opening the last element of a table array", "[[a]]\nx = 1\n[a]\ny = 2\n",
         "{61=[{78=i:1,79=i:2}]}", false},

        // Refused although TOML 1.0.0 allows it.
        {"one fraction digit", "t = 07:32:00.5\n", "error", true},
        {"two fraction digits", "t = 07:32:00.12\n", "error", true},
        {"a lower-case t between date and time", "d = 1979-05-27t07:32:00\n", "error", true},
        {"a lower-case z offset", "d = 1979-05-27T07:32:00z\n", "error", true},
        {"blanks between a line-ending backslash and the line end", "s = \"\"\"a\\  \n  b\"\"\"\n",
         "error", true},
        {"a quote before the closing three", "s = \"\"\"a\"\"\"\"\n", "error", true},
        {"an apostrophe before the closing three", "s = '''a''''\n", "error", true},
        {"a comment on the last line without a line end", "a = 1\n# c", "error", true},
        {"a comment after the last pair without a line end", "a = 1 # c", "error", true},
        {"a table header on the last line without a line end", "a = 1\n[t]", "error", true},
        {"a document without any statement", "# only a comment\n\n", "error", true},
        {"an empty document", "", "error", true},
        // TOML 1.0.0 asks for an error where a value does not fit 64 bits; tomllib keeps it.
        {"an integer above the 64-bit range", "i = 9223372036854775808\n", "error", true},
        {"an integer below the 64-bit range", "i = -9223372036854775809\n", "error", true},
        {"a hex integer above the 64-bit range", "i = 0x8000000000000000\n", "error", true},

        // Refused on both sides.
        {"the second 60", "t = 23:59:60\n", "error", false},
        {"a \\U escape above U+10FFFF", "s = \"\\U00110000\"\n", "error", false},
        {"an unknown escape", "s = \"\\q\"\n", "error", false},
        {"an unknown escape in joined multi-line strings", "s = \"\"\"\\q\"\"\"\n\"\"\"x\"\"\"\n", "error",
         false},
        {"a \\x escape in a quoted key", "\"\\x41\" = 1\n", "error", false},
        {"a key defined twice", "a = 1\na = 2\n", "error", false},
        {"a table-array header over a table", "[a]\n[[a]]\n", "error", false},
        {"a table header over a value", "a = 1\n[a]\n", "error", false},
        {"a table-array header over an array", "a = [1]\n[[a]]\n", "error", false},
        {"a dotted key through a value", "a = 1\na.b = 2\n", "error", false},
        {"a repeated key inside an inline table", "t = {x = 1, x = 2}\n", "error", false},
        {"a trailing comma in an inline table", "t = {x = 1,}\n", "error", false},
        {"an infinity spelled out", "f = infinity\n", "error", false},
    };
}

// Python starts slowly here, so tomllib reads every document of the suite in one run.
class TomlDifferential : public ::testing::Test {
protected:
    // GoogleTest calls this once, before the first test of the suite. The shared documents must go
    // in first and the dialect cases after them, since dialect_result() relies on that layout.
    static void SetUpTestSuite() {
        std::vector<std::string> texts;
        for (const auto& c : shared_documents()) texts.push_back(c.text);
        for (const auto& c : dialect_cases()) texts.push_back(c.text);
        // Stays empty when Python or tomllib is missing; the tests check for that before they read
        // a result.
        oracle_ = tomllib_dump(texts);
    }

    // The batch always holds documents, so an empty result can only mean that no comparison is
    // possible. It has to be checked before either result function is called, because they index
    // without a range check.
    static bool oracle_ready() { return !oracle_.empty(); }
    // The index is the position in shared_documents(), whose results fill the front of the vector.
    static const std::string& shared_result(size_t i) { return oracle_[i]; }
    static const std::string& dialect_result(size_t i) {
        // Skips the results of the shared documents. With 24 of them, dialect case 0 is found at
        // index 24; the size is asked for each time, so adding a document needs no change here.
        return oracle_[shared_documents().size() + i];
    }

private:
    // Static because GoogleTest makes a new fixture object for each test, while the Python results
    // are to be shared by all of them. Being inline, it needs no separate definition outside the
    // class.
    static inline std::vector<std::string> oracle_;
};

TEST_F(TomlDifferential, SameTreesAsTomllib) {
    // The expected trees come from tomllib alone, so without it this test has nothing to compare
    // with and does not run our reader at all.
    if (!oracle_ready()) GTEST_SKIP() << "python3 with tomllib is not available";
    const std::vector<doc_case> cases = shared_documents();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Without this check a document refused by both readers would pass, because "error" equals
        // "error" in the comparison below.
        EXPECT_NE(shared_result(i), "error") << "tomllib refuses the document";
        // Compares whole documents as one canonical line each, so a difference in a single key,
        // type or value fails the case.
        EXPECT_EQ(ours(cases[i].text), shared_result(i));
    }
}

TEST_F(TomlDifferential, DialectDifferencesShowOnTheirSide) {
    const std::vector<dialect_case> cases = dialect_cases();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This loop needs no Python, as the expected trees are written out in the cases. It runs
        // before the skip so that our side is checked on every machine.
        EXPECT_EQ(ours(c.text), c.ours);
    }
    // Leaves the test at this point. Failures already recorded by the loop above still count,
    // since GoogleTest reports a test that failed and then skipped as failed.
    if (!oracle_ready()) GTEST_SKIP() << "python3 with tomllib is not available";
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Only whether tomllib accepts the document is compared, not its tree. The tree or "error"
        // it gave is printed on a mismatch, to show what the other side made of the text.
        EXPECT_EQ(dialect_result(i) != "error", cases[i].tomllib_takes) << dialect_result(i);
    }
}

} // namespace
} // namespace zu::config::testing
