#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include <unistd.h>

#include "platform/clock.h"
#include "platform/fault_hook.h"
#include "platform/files.h"
#include "platform/number_text.h"
#include "platform/thread.h"
#include "tests/support/fault_injection.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace zu::platform;

namespace {

wall_clock fixed() {
    wall_clock c;
    c.utc_ns = 123;
    c.standard_offset = -3600;
    return c;
}

} // namespace

TEST(WallClock, HookReplacesAndRestores) {
    set_wall_clock_hook(fixed);
    wall_clock c = read_wall_clock();
    EXPECT_EQ(c.utc_ns, 123);
    EXPECT_EQ(c.standard_offset, -3600);
    set_wall_clock_hook(nullptr);
    wall_clock real = read_wall_clock();
    EXPECT_GT(real.utc_ns, 1700000000ll * 1000000000ll); // later than 2023-11
    EXPECT_LE(std::abs(real.standard_offset), 14 * 3600);
}

TEST(WallClock, StandardOffsetIgnoresDaylightSaving) {
    const char* old = std::getenv("TZ");
    std::string saved = old ? old : "";
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1); // UTC-5, daylight saving from March to November
    EXPECT_EQ(read_wall_clock().standard_offset, -5 * 3600);
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    EXPECT_EQ(read_wall_clock().standard_offset, 3600);
    setenv("TZ", "UTC0", 1);
    EXPECT_EQ(read_wall_clock().standard_offset, 0);
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    read_wall_clock();
}

TEST(Files, ExistsAndMakeFolder) {
    zu::test::scratch_folder scratch;
    fs::path dir = scratch.path() / "files";
    EXPECT_FALSE(path_exists(dir.c_str()));
    EXPECT_FALSE(folder_exists(dir.c_str()));
    EXPECT_TRUE(make_folder(dir.c_str()));
    EXPECT_TRUE(path_exists(dir.c_str()));
    EXPECT_TRUE(folder_exists(dir.c_str()));
    EXPECT_FALSE(make_folder(dir.c_str())); // already there
    std::string file = dir.string() + path_separator + "f";
    EXPECT_FALSE(path_exists(file.c_str()));
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_TRUE(path_exists(file.c_str()));
    EXPECT_FALSE(folder_exists(file.c_str()));
    std::string nested = dir.string() + "/missing/child";
    EXPECT_FALSE(make_folder(nested.c_str()));
    EXPECT_FALSE(path_exists(nullptr));
    EXPECT_FALSE(make_folder(nullptr));
}

// Stream reads stop short at the end instead of handing back part of a record; offsets, skips and
// the bytes left agree with the file; a backup copy replaces whatever held its name.
TEST(Files, StreamHelpersAndLinkOrCopy) {
    zu::test::scratch_folder scratch;
    fs::path dir = scratch.path() / "streams";
    ASSERT_TRUE(make_folder(dir.c_str()));
    std::string file = (dir / "f").string(), copy = (dir / "g").string();
    {
        stream_ptr out = open_stream(file.c_str(), "wb");
        ASSERT_TRUE(out);
        EXPECT_TRUE(write_all(out.get(), "0123456789", 10));
        EXPECT_TRUE(write_all(out.get(), nullptr, 0));
    }
    stream_ptr in = open_stream(file.c_str(), "rb");
    ASSERT_TRUE(in);
    uint64_t size = 0, left = 0, at = 0;
    ASSERT_TRUE(stream_file_size(in.get(), size));
    EXPECT_EQ(size, 10u);
    char b[8] = {};
    EXPECT_TRUE(read_exact(in.get(), b, 3));
    EXPECT_EQ(std::string(b, 3), "012");
    EXPECT_TRUE(stream_skip(in.get(), 2));
    ASSERT_TRUE(stream_offset(in.get(), at));
    EXPECT_EQ(at, 5u);
    ASSERT_TRUE(stream_bytes_left(in.get(), left));
    EXPECT_EQ(left, 5u);
    EXPECT_FALSE(read_exact(in.get(), b, 6)); // only 5 bytes are left
    EXPECT_TRUE(stream_seek(in.get(), 9));
    EXPECT_TRUE(read_exact(in.get(), b, 1));
    EXPECT_EQ(b[0], '9');
    EXPECT_FALSE(open_stream((dir / "missing").c_str(), "rb"));

    {
        stream_ptr old = open_stream(copy.c_str(), "wb");
        ASSERT_TRUE(write_all(old.get(), "old", 3));
    }
    EXPECT_TRUE(link_or_copy(file.c_str(), copy.c_str()));
    std::unique_ptr<uint8_t[]> bytes;
    ASSERT_TRUE(read_whole_file(copy.c_str(), bytes, size));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.get()), size), "0123456789");
    EXPECT_FALSE(link_or_copy((dir / "missing").c_str(), copy.c_str()));
}

// A write cut short by the fault hook puts its first bytes into the file, and only those, before
// the process ends by SIGKILL; the writes before the armed one go whole.
TEST(FaultHook, AWriteCutShortKeepsItsFirstBytesThenEndsTheProcess) {
    enum class writer { positioned, plain, stream };
    struct cut_case {
        const char* name;
        writer how;
        uint64_t nth; // the write step cut (the first write of each case is "12345")
        uint64_t cut;
        std::string left;
    };
    const cut_case cases[] = {
        {"positioned, cut after 3 of 5 bytes", writer::positioned, 1, 3, "ab123fghij"},
        {"positioned, cut before its first byte", writer::positioned, 1, 0, "abcdefghij"},
        {"positioned, cut past its end: whole", writer::positioned, 1, 9, "ab12345hij"},
        {"positioned, the second write cut", writer::positioned, 2, 1, "ab12345Xij"},
        {"positioned, the second write cut before its first byte", writer::positioned, 2, 0, "ab12345hij"},
        {"plain, cut after 2 bytes", writer::plain, 1, 2, "abcdefghij12"},
        {"stream, cut after 4 bytes", writer::stream, 1, 4, "1234"},
        {"stream, the second write cut", writer::stream, 2, 0, "12345"},
    };
    zu::test::scratch_folder scratch;
    for (const cut_case& c : cases) {
        std::string file = (scratch.path() / "f").string();
        zu::test::write_file(file, "abcdefghij");
        bool killed = zu::test::run_in_child([&] {
            file_handle fd = open_file(file.c_str(), open_mode::read_write);
            stream_ptr out = c.how == writer::stream ? open_stream(file.c_str(), "wb") : stream_ptr{};
            arm_fault(c.nth, fault_action::cut_write, fault_step_bit(fault_step::write), c.cut);
            if (c.how == writer::positioned) {
                write_all_at(fd.fd(), "12345", 5, 2);
                write_all_at(fd.fd(), "X", 1, 7);
            } else if (c.how == writer::plain) {
                ::lseek(fd.fd(), 0, SEEK_END);
                write_all(fd.fd(), "12345", 5);
            } else {
                write_all(out.get(), "12345", 5);
                std::fflush(out.get());
                write_all(out.get(), "67", 2);
            }
        });
        EXPECT_TRUE(killed) << c.name;
        EXPECT_EQ(zu::test::read_file(file), c.left) << c.name;
    }
}

TEST(Threads, RunOnOneMebibyteStack) {
    uint64_t seen = 0;
    bool deep_ok = false;
    ASSERT_TRUE(run_on_thread([&] {
        seen = current_thread_stack_size();
        // A frame of 600 KiB fits a 1 MiB stack.
        volatile char big[600 * 1024];
        for (size_t i = 0; i < sizeof big; i += 4096) big[i] = char(i);
        deep_ok = big[4096] == char(4096);
    }));
    EXPECT_EQ(seen, thread_stack_bytes);
    EXPECT_TRUE(deep_ok);
}

TEST(Threads, StartAndJoin) {
    std::atomic<int> sum{0};
    thread_handle h[4];
    for (int i = 0; i < 4; i++) ASSERT_TRUE(thread_start(h[i], [&sum, i] { sum += i + 1; }));
    for (auto& t : h) EXPECT_TRUE(thread_join(t));
    EXPECT_EQ(sum.load(), 10);
    EXPECT_FALSE(h[0].running);
    EXPECT_FALSE(thread_join(h[0])); // nothing started in it any more
}

namespace {

// A locale whose decimal separator is ",", or false. Tries installed ones, then builds one with
// localedef into the build folder (once; later runs reuse it).
bool comma_locale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8", "de_DE"}) {
        if (std::setlocale(LC_ALL, name) && std::strcmp(std::localeconv()->decimal_point, ",") == 0) return true;
    }
    const char* bin = std::getenv("VORU_BINARY_DIR");
    std::string root = std::string(bin ? bin : VORU_BINARY_DIR) + "/test-locales";
    // A name of our own: glibc remembers names it failed to load earlier in the process.
    const char* name = "voru_decimal_comma";
    if (!fs::exists(root + "/" + name + "/LC_NUMERIC")) {
        std::string cmd = "mkdir -p '" + root + "' && localedef -i de_DE -f UTF-8 '" + root + "/" + name +
                          "' >/dev/null 2>&1";
        std::system(cmd.c_str()); // localedef warns with a non-zero status yet writes the locale
    }
    setenv("LOCPATH", root.c_str(), 1);
    if (!std::setlocale(LC_ALL, name)) return false;
    return std::strcmp(std::localeconv()->decimal_point, ",") == 0;
}

struct locale_guard {
    ~locale_guard() { std::setlocale(LC_ALL, "C"); }
};

void check_numbers() {
    std::mt19937_64 rng(8);
    for (int i = 0; i < 3000; i++) {
        double v;
        switch (i % 3) {
        case 0: v = std::ldexp(double(int64_t(rng() >> 11)) - double(1ull << 52), int(rng() % 80) - 60); break;
        case 1: v = float(int64_t(rng() % 2000000) - 1000000) / 64.0f; break;
        default: { uint64_t bits = rng(); std::memcpy(&v, &bits, 8); if (!std::isfinite(v)) v = 1.5; }
        }
        float f = float(v);
        // Parsing back the shortest text gives the same value, end pointer at the end.
        char t[64];
        auto r = std::to_chars(t, t + sizeof t - 1, v);
        *r.ptr = 0;
        char* end = nullptr;
        ASSERT_EQ(parse_double(t, &end), v) << t;
        ASSERT_EQ(end, r.ptr);
        r = std::to_chars(t, t + sizeof t - 1, f);
        *r.ptr = 0;
        ASSERT_EQ(parse_float(t, &end), f) << t;
    }
    char* end = nullptr;
    EXPECT_EQ(parse_double("  2.5x", &end), 2.5);
    EXPECT_EQ(*end, 'x');
    EXPECT_EQ(parse_double("2,5", &end), 2.0); // "," is no separator here
    EXPECT_EQ(*end, ',');
    EXPECT_EQ(parse_double("abc", &end), 0.0);
    errno = 0;
    EXPECT_TRUE(std::isinf(parse_double("1e999", &end)));
    EXPECT_EQ(errno, ERANGE);
}

} // namespace

TEST(NumberText, PointInTheCLocale) { check_numbers(); }

TEST(NumberText, PointUnderACommaLocale) {
    locale_guard restore;
    if (!comma_locale()) GTEST_SKIP() << "no locale with a decimal comma available";
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", 1.5);
    ASSERT_STREQ(b, "1,5"); // the plain C runtime really uses a comma now
    ASSERT_EQ(std::strtod("2.5", nullptr), 2.0);
    check_numbers();
    // Another thread reads with a point too.
    double from_thread = 0;
    ASSERT_TRUE(run_on_thread([&] { from_thread = parse_double("3.25", nullptr); }));
    EXPECT_EQ(from_thread, 3.25);
    std::snprintf(b, sizeof b, "%.1f", 1.5);
    EXPECT_STREQ(b, "1,5"); // the process locale is left as it was
}
