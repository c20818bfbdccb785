// Runs host code against the real shared library: a child process whose working folder is a
// given folder loads the library with dlopen, so its start-up, exit routine and signal handlers
// act on that process alone.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/catalogue.h"
#include "lib/qlx_voru_lib.h"
#include "tests/support/temp_folder.h"

namespace lib_test {

// Every entry point, resolved with dlsym.
struct api {
    void* handle = nullptr;
    zu::db::voru** tdb = nullptr;
    decltype(&::exec) exec = nullptr;
    decltype(&::del_datas) del_datas = nullptr;
    decltype(&::print) print = nullptr;
    decltype(&::rows_of) rows_of = nullptr;
    decltype(&::cols_of) cols_of = nullptr;
    decltype(&::sid_of) sid_of = nullptr;
    decltype(&::col_name) col_name = nullptr;
    decltype(&::at) at = nullptr;
    decltype(&::val_size) val_size = nullptr;
    decltype(&::val_type) val_type = nullptr;
    decltype(&::val_sign) val_sign = nullptr;
    decltype(&::as_int8) as_int8 = nullptr;
    decltype(&::as_uint8) as_uint8 = nullptr;
    decltype(&::as_int16) as_int16 = nullptr;
    decltype(&::as_uint16) as_uint16 = nullptr;
    decltype(&::as_int32) as_int32 = nullptr;
    decltype(&::as_uint32) as_uint32 = nullptr;
    decltype(&::as_int64) as_int64 = nullptr;
    decltype(&::as_uint64) as_uint64 = nullptr;
    decltype(&::as_float) as_float = nullptr;
    decltype(&::as_double) as_double = nullptr;
    decltype(&::as_str) as_str = nullptr;
    decltype(&::as_date) as_date = nullptr;
    decltype(&::as_time) as_time = nullptr;
    decltype(&::as_datetime) as_datetime = nullptr;

    // exec of a text (any bytes); the caller releases the result with del_datas.
    qlx_result* run(const std::string& command) const { return exec(command.data(), int(command.size())); }
    // exec, then del_datas; true when the command succeeded.
    bool ok(const std::string& command) const;
};

// The built library.
std::string library_path();

// dlopen of the library (running its start-up in the working folder) and dlsym of every entry
// point; false, with a line on standard output, when anything is missing.
bool load(api& a);

// One cell as "type/size/sign value", the value read by the reader its type calls for.
std::string cell_text(const api& a, const qlx_cell* cell);

// How a child ended.
struct ending {
    std::string output; // its standard output
    int exit_code = -1; // when it exited
    int signal = 0;     // when a signal ended it
};

// Forks a child that works in `dir`, runs `body` there with its standard output captured and then
// calls exit with the body's result (so the exit routines run as in any host). A child that has
// not ended after a generous limit is killed.
ending run_host(const std::string& dir, const std::function<int()>& body);

// Runs a program in `dir` with the given arguments and extra environment entries.
ending run_program(const std::string& dir, const std::vector<std::string>& argv,
                   const std::vector<std::string>& env = {});

// The "show" row of one table from a fresh load in `dir`: "name begin end count width", or "" when
// the table is missing. This load saves the catalogue again at its exit.
std::string shown_table(const std::string& dir, const std::string& table);

// A fresh folder under the system's temporary folder, removed with the object. It holds an empty
// "init.tdb" unless asked otherwise, so the start-up runs quietly.
struct work_folder {
    explicit work_folder(bool empty_script = true);
    zu::test::scratch_folder folder;
    std::string path;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

} // namespace lib_test
