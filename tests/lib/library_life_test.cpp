// Start-up and shutdown of the real library in a host process: the data folder and "init.tdb" at
// load, the catalogue saved at unload, at exit and on SIGINT or SIGTERM, nothing saved after a
// fault, and no command reaching the engine once it is closed.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

#include "tests/lib/library_host.h"

namespace lib_test {
namespace {

namespace fs = std::filesystem;

const char* create_t = "create t a i32";
const char* push_t = "push into t a values 7 at 2024-05-01 10:00:00";
const std::string one_row = "'t' 2024-05-01 10:00:00.000000000 2024-05-01 10:00:00.000000000 1 4";

TEST(LibraryLife, LoadingCreatesTheDataFolderAndPublishesTheEngineAfterTheScript) {
    work_folder dir(false);
    ending e = run_host(dir.path, [] {
        api a;
        if (!load(a)) return 1;
        std::printf("folder %d, meta %d, engine %d\n", fs::is_directory("tdb"), fs::exists("tdb.meta"),
                    *a.tdb != nullptr);
        return 0;
    });
    EXPECT_EQ(e.exit_code, 0);
    EXPECT_EQ(e.output, "unable to open file init.tdb\nload init.tdb failed\nfolder 1, meta 0, engine 1\nexit!\n");
    EXPECT_TRUE(fs::exists(dir.path + "/tdb.meta")) << "the exit routine saves the catalogue";
}

TEST(LibraryLife, TheScriptStopsAtItsFirstFailingLineAndTheLoadCompletes) {
    work_folder dir;
    // Every command the engine builds tables for at start-up works from the script: the library's
    // start-up runs after all of them.
    write_file(dir.path + "/init.tdb", std::string(create_t) + "\n\n" + push_t +
                                           "\nview t a\nexport t x csv out.csv\nbogus line\ncreate u a i32\n");
    ending e = run_host(dir.path, [] {
        api a;
        if (!load(a)) return 1;
        std::printf("engine %d, u %d\n", *a.tdb != nullptr, a.ok("view u a"));
        return 0;
    });
    EXPECT_EQ(e.exit_code, 0);
    EXPECT_EQ(e.output, "exec failed with:\"bogus line\" at line 4\nengine 1, u 0\nexit!\n");
    EXPECT_EQ(shown_table(dir.path, "t"), one_row);
    EXPECT_NE(read_file(dir.path + "/out.csv").find("7"), std::string::npos);
}

// The engine keeps per-thread buffers; the system unloads a library only once no living thread
// holds such buffers of it, so the commands run on a thread that ends before the unload.
TEST(LibraryLife, UnloadingSavesTheCatalogueAndTheLibraryLoadsAgain) {
    work_folder dir;
    ending e = run_host(dir.path, [] {
        api a;
        bool ok = false;
        std::thread([&] { ok = load(a) && a.ok(create_t) && a.ok(push_t); }).join();
        if (!ok) return 1;
        std::printf("unload %d\n", dlclose(a.handle));
        std::fflush(stdout);
        api again;
        if (!load(again)) return 1;
        qlx_result* r = again.run("show x");
        std::printf("count %s\n", cell_text(again, again.at(0, 3, r)).c_str());
        again.del_datas(r);
        return 0;
    });
    EXPECT_EQ(e.exit_code, 0);
    EXPECT_EQ(e.output, "exit!\nunload 0\ncount 0/8/1 1\nexit!\n");
}

// Whether the library is mapped in this process.
bool library_mapped() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("libqlx_voru_lib_local") != std::string::npos) return true;
    return false;
}

// dlclose on the thread that ran the commands: the library goes at once unless that thread holds
// per-thread buffers of the engine, which a push leaves and a create or show does not; then the
// save and "exit!" come at the end of the process.
TEST(LibraryLife, DlcloseUnloadsAtOnceUnlessTheCallingThreadHoldsBuffers) {
    struct {
        const char* name;
        std::vector<const char*> commands;
        std::string output;
    } cases[] = {
        {"create and show", {create_t, "show x"}, "exit!\nunload 0, mapped 0\n"},
        {"a push", {create_t, push_t}, "unload 0, mapped 1\nexit!\n"},
    };
    for (const auto& c : cases) {
        work_folder dir;
        const std::vector<const char*> commands = c.commands;
        ending e = run_host(dir.path, [&commands] {
            api a;
            if (!load(a)) return 1;
            for (const char* command : commands)
                if (!a.ok(command)) return 1;
            int closed = dlclose(a.handle);
            std::printf("unload %d, mapped %d\n", closed, library_mapped());
            return 0;
        });
        EXPECT_EQ(e.exit_code, 0) << c.name;
        EXPECT_EQ(e.output, c.output) << c.name;
        EXPECT_TRUE(fs::exists(dir.path + "/tdb.meta")) << c.name;
    }
}

// A fault ends the host without the save at close, yet the acknowledged row stays: its row and its
// table's begin reached the files when the push answered.
TEST(LibraryLife, SignalsEndTheHostAndKeepEveryAcknowledgedRow) {
    struct {
        const char* name;
        int signal;
        std::string output;
        int exit_code;  // when it exits
        int end_signal; // when the signal ends it
        std::string shown;
    } cases[] = {
        {"interrupt", SIGINT, "ctrl-c exit!\n", 0, 0, one_row},
        {"terminate", SIGTERM, "catch signal: 15, abnormal.\nexit!\n", 255, 0, one_row},
        {"segmentation fault", SIGSEGV, "catch signal: 11, abnormal.\nexit!\n", -1, SIGSEGV, one_row},
        {"abort", SIGABRT, "catch signal: 6, abnormal.\nexit!\n", -1, SIGABRT, one_row},
    };
    for (const auto& c : cases) {
        work_folder dir;
        int number = c.signal;
        ending e = run_host(dir.path, [number] {
            api a;
            if (!load(a) || !a.ok(create_t) || !a.ok(push_t)) return 1;
            std::fflush(stdout);
            kill(getpid(), number);
            for (;;) pause();
        });
        EXPECT_EQ(e.output, c.output) << c.name;
        EXPECT_EQ(e.exit_code, c.exit_code) << c.name;
        EXPECT_EQ(e.signal, c.end_signal) << c.name;
        EXPECT_EQ(shown_table(dir.path, "t"), c.shown) << c.name;
    }
}

const api* late_api = nullptr;

TEST(LibraryLife, ExecAfterTheCloseFailsInsteadOfReachingTheEngine) {
    work_folder dir;
    ending e = run_host(dir.path, [] {
        // Registered before the load, so it runs after the library's exit routine.
        std::atexit([] { std::printf("late exec: %d\n", late_api->run("show x") != nullptr); });
        static api a;
        if (!load(a) || !a.ok(create_t)) return 1;
        late_api = &a;
        return 0;
    });
    EXPECT_EQ(e.exit_code, 0);
    EXPECT_EQ(e.output, "exit!\nlate exec: 0\n");
}

TEST(LibraryLife, InterruptWhileOtherThreadsRunCommandsClosesOnceBetweenCommands) {
    work_folder dir;
    ending e = run_host(dir.path, [] {
        static api a;
        if (!load(a) || !a.ok(create_t)) return 1;
        static std::atomic<int> pushed{0};
        for (int i = 0; i < 4; i++) {
            std::thread([i] {
                for (int n = 0;; n++) {
                    std::string command = (i % 2) ? "view t a" : "show x";
                    if (i == 0) command = "push into t a values " + std::to_string(n);
                    qlx_result* r = a.run(command);
                    if (!r && i != 0) return; // closed
                    if (i == 0 && r) pushed++;
                    a.del_datas(r);
                }
            }).detach();
        }
        while (pushed < 200) std::this_thread::yield();
        std::fflush(stdout);
        kill(getpid(), SIGINT);
        for (;;) pause();
    });
    EXPECT_EQ(e.exit_code, 0);
    EXPECT_EQ(e.output, "ctrl-c exit!\n");
    // The saved count matches the rows in the file: the close came between two commands.
    ending check = run_host(dir.path, [] {
        api a;
        if (!load(a)) return 1;
        qlx_result* show = a.run("show x");
        qlx_result* view = a.run("view t a max 100000");
        std::printf("count %s rows %llu\n", cell_text(a, a.at(0, 3, show)).c_str(),
                    (unsigned long long)a.rows_of(view));
        a.del_datas(show);
        a.del_datas(view);
        return 0;
    });
    unsigned long long count = 0, rows = 1;
    size_t at = check.output.find("count");
    ASSERT_NE(at, std::string::npos) << check.output;
    ASSERT_EQ(std::sscanf(check.output.c_str() + at, "count 0/8/1 %llu rows %llu", &count, &rows), 2) << check.output;
    EXPECT_GE(count, 200u);
    EXPECT_EQ(count, rows);
}

} // namespace
} // namespace lib_test
