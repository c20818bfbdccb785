// Mutated binary requests: whatever the bytes, no read beyond the request (run under the
// sanitizers), no crash, and the rows that do land stay whole and in key order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/ops/binary_request_util.h"

namespace zu::test {
namespace {

using text = request_bytes;

// Runs 3000 randomly damaged requests against two small tables, with the clock held at 2024-05-01
// 10:00:00 UTC so that requests timed from now do not depend on the day of the run. Well-formed
// seeds are run first, then copies of them are altered by mutate and sent, some of them as
// replays. Refusals are expected and must carry a specific code. At the end the row counts seen
// through views are compared with the closed row files.
platform::wall_clock fixed_clock() { return platform::wall_clock{1714557600LL * 1000000000LL, 0}; }

// Between them the seeds use both requests, both push layouts and all four time modes. An append
// to f needs 271 payload bytes: 4 for a, 256 for s and 11 for d.
std::vector<std::string> seed_requests() {
    std::string image = text::text_image("seed");
    return {
        push_head("f").u8(0).u16(3).name("a").name("s").name("d").u32(7).string_value(image).dt(2024, 1, 2, 3).at(2024, 5, 1).b,
        push_head("f").u8(1).u16(2).name("s").string_value(image).name("a").u32(8).at_end(1, 1000).b,
        push_head("f").u8(1).u16(1).name("a").u32(9).at_now().b,
        push_head("f").u8(0).u16(0).at_begin(1, 5000).b,
        push_head("g").u8(1).u16(1).name("x").u8(1).at_end(3, 1).b,
        append_head("f").at_end(1, 1).raw(text{}.u32(1).raw(image).zeros(256 - image.size()).dt(2024, 1, 1).b).b,
        append_head("f").at(2024, 6, 1).zeros(271).b,
        append_head("g").at_now(1, 77).u8(5).b,
        append_head("g").at_begin(0, 0).u8(6).b,
    };
}

std::string last_refusal_name() { return db::refusal_code_name(db::last_refusal().code); }

// Applies one to four random edits to its own copy of the request, stopping early once a cut has
// left the code byte alone.
std::string mutate(std::string s, std::mt19937& rng) {
    // Gives 0 to n - 1. For n of 0 it returns 0, since n - 1 would wrap round to the largest
    // size_t.
    auto pick = [&](size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng) : 0; };
    int steps = 1 + int(pick(4));
    for (int i = 0; i < steps && s.size() > 1; i++) {
        size_t at = 1 + pick(s.size() - 1); // the code byte stays a binary request
        switch (pick(6)) {
        case 0: s[at] = char(pick(256)); break;
        case 1: s[at] ^= char(1u << pick(8)); break;
        case 2: s.resize(at); break;
        case 3: s.insert(s.begin() + long(at), char(pick(256))); break;
        case 4: s.erase(at, 1 + pick(8)); break;
        default: s.append(pick(12), char(pick(256))); break;
        }
    }
    return s;
}

TEST(BinaryFuzz, MutatedRequestsNeverBreakTheTables) {
    platform::set_wall_clock_hook(&fixed_clock);
    temp_db db;
    ASSERT_TRUE(db.ok("create f a u32 s string d datetime")); // width 271, 520-byte rows
    ASSERT_TRUE(db.ok("create g x u08"));                     // class 0, 16-byte rows
    std::vector<std::string> seeds = seed_requests();
    for (const std::string& s : seeds) run_exact(db, s); // some land, some (a zero begin) do not
    std::mt19937 rng(20240501);
    int accepted = 0;
    for (int i = 0; i < 3000; i++) {
        // Nine seeds taken in turn and a replay at every third step mean that seeds 0, 3 and 6 are
        // the replayed ones; another number of seeds changes this pairing.
        std::string request = mutate(seeds[i % seeds.size()], rng);
        bool replayed = i % 3 == 0;
        if (run_exact(db, request, replayed)) {
            accepted++;
        } else if (!replayed) {
            // Every refusal names its cause.
            EXPECT_NE(last_refusal_name(), "failed") << i;
        }
    }
    platform::set_wall_clock_hook(nullptr);
    EXPECT_GT(accepted, 0);
    // The counts come from views, so they are taken before the close, and the files are read after
    // it.
    uint64_t f_count = shown_count(db, "f"), g_count = shown_count(db, "g");
    ASSERT_TRUE(db.ok("view f a s d"));
    db.close();
    for (auto [path, R, count] : {std::tuple<const char*, uint64_t, uint64_t>{"tdb/f", 520, f_count}, {"tdb/g", 16, g_count}}) {
        // An exact multiple of the row size shows that no refused or cut request left part of a
        // row behind. Equal keys pass the order check below, as rows may share a time.
        EXPECT_EQ(read_file(path).size(), count * R) << path;
        std::vector<uint64_t> keys = file_keys(path, R);
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << path;
    }
}

} // namespace
} // namespace zu::test
