// Temporary folders for tests, made one way: a unique folder under the system's temporary folder,
// removed with all it holds when the object goes, on every path out of the test.
//
//     zu::test::scratch_folder dir;   // dir.path(); the working folder stays as it was
//     zu::test::scratch_folder shm("shell_x", "/dev/shm");   // a name to tell it by, another base
//     zu::test::temp_folder folder;   // the same, and the working folder while it lives
//
// Header-only, with no project include, so that every test program can use it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <system_error>

namespace zu::test {

// A unique, empty folder in `base`, its name starting with "voru_" and the label, that lives as
// long as the object.
class scratch_folder {
public:
    explicit scratch_folder(const std::string& label = "test",
                            const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
        static std::atomic<uint64_t> serial{0};
        std::random_device rd;
        for (;;) {
            std::ostringstream name;
            name << "voru_" << label << "_" << std::hex << rd() << rd() << "_" << serial++;
            path_ = base / name.str();
            if (std::filesystem::create_directory(path_)) break;
        }
    }
    ~scratch_folder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A scratch folder that is the working folder while the object lives (ctest runs each test in a
// process of its own, so changing the working folder is safe).
class temp_folder : public scratch_folder {
public:
    temp_folder() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(path()); }
    ~temp_folder() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
    }

private:
    std::filesystem::path previous_;
};

// While it lives, temporary folders made afterwards are on /dev/shm where there is one: for loops
// whose every step syncs the catalogue, which a memory-backed folder makes fast.
struct memory_temp_folder {
    memory_temp_folder() {
        if (std::filesystem::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 1);
    }
};

} // namespace zu::test
