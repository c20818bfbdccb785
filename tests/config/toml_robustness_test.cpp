// Hostile input ends in a refusal, never in a crash: everything here runs on a thread with the
// server's 1 MiB stack.
#include <random>

#include "platform/thread.h"
#include "tests/config/grammar_test_util.h"
#include "tests/config/toml_test_util.h"

namespace zu::config::testing {
namespace {

void on_small_stack(const std::function<void()>& body) {
    bool done = false;
    ASSERT_TRUE(platform::run_on_thread([&] {
        body();
        done = true;
    }));
    EXPECT_TRUE(done);
}

std::string nested(int depth, const std::string& open, const std::string& inner,
                   const std::string& close) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    s += inner;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
}

TEST(TomlRobustness, DeepNestingIsRefused) {
    on_small_stack([] {
        const struct {
            const char* name;
            std::string open, inner, close;
        } shapes[] = {
            {"arrays", "[", "1", "]"},
            {"inline tables", "{a = ", "1", "}"},
            {"arrays of inline tables", "[{a = ", "1", "}]"},
            {"arrays with comments", "[ # c\n", "1", "\n]"},
        };
        for (const auto& s : shapes) {
            SCOPED_TRACE(s.name);
            // A modest depth is an ordinary document.
            toml_read fine("v = " + nested(40, s.open, s.inner, s.close) + "\n");
            EXPECT_NE(fine.root, nullptr);
            for (int depth : {5000, 100000}) {
                toml_read deep("v = " + nested(depth, s.open, s.inner, s.close) + "\n");
                EXPECT_TRUE(deep.too_deep);
                EXPECT_FALSE(deep.matched);
                EXPECT_EQ(deep.root, nullptr);
                // Without the closing half the text fails the same way.
                toml_read open_only("v = " + nested(depth, s.open, s.inner, ""));
                EXPECT_EQ(open_only.root, nullptr);
            }
        }
        // The depth stops the match, not only the deep statement: nothing of the text is used.
        toml_read after("a = 1\nv = " + nested(5000, "[", "1", "]") + "\n");
        EXPECT_FALSE(after.matched);
    });
}

TEST(TomlRobustness, RandomBytesEndCleanly) {
    on_small_stack([] {
        std::mt19937 rng(20240611);
        const std::string alphabet = "[]{}=.,\"'#\\ \t\n\r0123456789abcdefxobtuUnr_-+:TZ";
        const std::string seed =
            "[server]\nport = 55555 # c\n[[users.list]]\nname = \"a\\u00e9\"\nt = "
            "1979-05-27T07:32:00Z\n"
            "s = \"\"\"x\\\n y\"\"\"\nv = [1, 2.5, {a = 'b'}, [true]]\nd.e = 07:32:00.123\n";
        uint64_t accepted = 0;
        ::testing::internal::CaptureStdout(); // the builder's complaints
        for (int round = 0; round < 1200; ++round) {
            std::string doc;
            const int kind = round % 3;
            if (kind == 0) {
                // Any bytes at all.
                doc.resize(rng() % 120);
                for (char& c : doc) c = static_cast<char>(rng());
            } else if (kind == 1) {
                // Bytes the grammar cares about.
                doc.resize(rng() % 160);
                for (char& c : doc) c = alphabet[rng() % alphabet.size()];
            } else {
                // A valid document with a few bytes changed, dropped or added.
                doc = seed;
                const int edits = 1 + static_cast<int>(rng() % 4);
                for (int e = 0; e < edits && !doc.empty(); ++e) {
                    const size_t at = rng() % doc.size();
                    const char c = alphabet[rng() % alphabet.size()];
                    switch (rng() % 3) {
                    case 0: doc[at] = c; break;
                    case 1: doc.erase(at, 1); break;
                    default: doc.insert(at, 1, c); break;
                    }
                }
            }
            toml_read r(doc, /*build_prefix=*/true);
            if (r.root) {
                ++accepted;
                EXPECT_FALSE(canonical(r.root).empty());
            }
        }
        ::testing::internal::GetCapturedStdout();
        EXPECT_GT(accepted, 0u);
    });
}

// A random alternation over the rules a, b and c, nested up to three levels.
std::string random_body(std::mt19937& rng, int depth) {
    static const char* const leaves[] = {"a",    "b", "c",    "'x'",     "'y'",
                                         "`xy`", ".", "!'x'", "'a'~'z'", "''"};
    static const char* const brackets[][2] = {
        {"(", ")"}, {"[", "]"}, {"{", "}"}, {"<", ">"}, {"2{", "}3"}};
    std::string body;
    const int alternatives = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < alternatives; ++i) {
        if (i) body += " | ";
        const int items = 1 + static_cast<int>(rng() % 3);
        for (int j = 0; j < items; ++j) {
            if (j) body += ", ";
            if (depth < 3 && rng() % 3 == 0) {
                const auto& b = brackets[rng() % std::size(brackets)];
                body += std::string(b[0]) + random_body(rng, depth + 1) + b[1];
            } else {
                body += leaves[rng() % std::size(leaves)];
            }
        }
    }
    return body;
}

TEST(TomlRobustness, RandomGrammarsEndCleanly) {
    on_small_stack([] {
        std::mt19937 rng(7);
        const std::string alphabet = "ab = ;|,()[]{}<>'\"`~.!0x9/*\n";
        int matches = 0;
        ::testing::internal::CaptureStdout(); // link and match complaints
        for (int round = 0; round < 1500; ++round) {
            std::string text;
            if (round % 2) {
                text.resize(rng() % 80);
                for (char& c : text) c = alphabet[rng() % alphabet.size()];
            } else {
                // Rules a, b and c of random well-formed bodies: these read and link.
                for (const char* name : {"a", "b", "c"})
                    text += std::string(name) + " = " + random_body(rng, 0) + ";\n";
            }
            // Grammars that read are linked and matched too: left recursion, repeats of nothing
            // and references to missing rules must all end.
            linked_grammar g(text);
            if (g.root && g.linked) {
                std::string input(rng() % 9, ' ');
                for (char& c : input) c = "xyzab("[rng() % 6];
                matched m(g, input);
                EXPECT_LE(m.length(), static_cast<int64_t>(input.size()));
                ++matches;
            }
        }
        ::testing::internal::GetCapturedStdout();
        EXPECT_GT(matches, 0);
    });
}

} // namespace
} // namespace zu::config::testing
