/*
 * Runs test code or whole programs in forked children and turns what the library returns into text
 * that tests can compare. run_host and run_program both go through in_child, which sends the
 * child's standard output into a pipe and enters the given folder, and then through collect, which
 * reads the pipe to its end and takes the exit status. A body calls load only after that folder
 * change, because loading starts the engine in the current folder. shown_table joins these parts
 * to read one table's catalogue row from a new process.
 */
#include "tests/lib/library_host.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lib_test {

namespace {

// A child still running after this long is taken as hung.
constexpr int child_limit_ms = 60000;

template <class F>
bool resolve(void* handle, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(handle, name));
    if (!out) std::printf("missing entry point %s\n", name);
    return out != nullptr;
}

// Reads the child's output until it closes the pipe, then collects its status.
ending collect(pid_t pid, int fd) {
    ending e;
    char buffer[4096];
    int waited_ms = 0;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, 100);
        if (ready == 0) {
            // Only silent slices count and the sum is not reset by output: 600 of them, 60000 ms,
            // end the child.
            waited_ms += 100;
            if (waited_ms >= child_limit_ms) {
                kill(pid, SIGKILL);
                e.output += "\n[killed: no end in time]\n";
                break;
            }
            continue;
        }
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        e.output.append(buffer, size_t(got));
    }
    close(fd);
    int status = 0;
    // An interrupted wait leaves status at 0, which would read as a normal exit with code 0.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) e.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
    return e;
}

// Forks a child with its standard output on a pipe and its working folder in `dir`; the child runs
// `child`, which never returns.
ending in_child(const std::string& dir, const std::function<void()>& child) {
    // Text still buffered here would be copied by the fork and could come out a second time in the
    // child's pipe.
    std::fflush(nullptr);
    int out[2];
    if (pipe(out) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        // _exit skips the exit routines inherited from the parent. Code 120 means the folder could
        // not be entered, and 121 that child returned after all.
        if (chdir(dir.c_str()) != 0) _exit(120);
        child();
        _exit(121);
    }
    // With this end left open the parent would never see an end of file, and collect would wait
    // out its limit even for a child that had ended.
    close(out[1]);
    return collect(pid, out[0]);
}

} // namespace

bool api::ok(const std::string& command) const {
    qlx_result* r = run(command);
    del_datas(r);
    return r != nullptr;
}

std::string library_path() { return std::string(VORU_BINARY_DIR) + "/libqlx_voru_lib_local.so"; }

bool load(api& a) {
    // RTLD_NOW makes an unresolved function fail here instead of at its first call, and RTLD_LOCAL
    // keeps short names such as exec and print out of the lookup for other libraries.
    a.handle = dlopen(library_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!a.handle) {
        std::printf("dlopen failed: %s\n", dlerror());
        return false;
    }
    bool ok = resolve(a.handle, "tdb", a.tdb);
    // resolve stands before the && so that it runs even after a failure, and every missing name
    // gets its line.
    ok = resolve(a.handle, "exec", a.exec) && ok;
    ok = resolve(a.handle, "del_datas", a.del_datas) && ok;
    ok = resolve(a.handle, "print", a.print) && ok;
    ok = resolve(a.handle, "rows_of", a.rows_of) && ok;
    ok = resolve(a.handle, "cols_of", a.cols_of) && ok;
    ok = resolve(a.handle, "sid_of", a.sid_of) && ok;
    ok = resolve(a.handle, "col_name", a.col_name) && ok;
    ok = resolve(a.handle, "at", a.at) && ok;
    ok = resolve(a.handle, "val_size", a.val_size) && ok;
    ok = resolve(a.handle, "val_type", a.val_type) && ok;
    ok = resolve(a.handle, "val_sign", a.val_sign) && ok;
    ok = resolve(a.handle, "as_int8", a.as_int8) && ok;
    ok = resolve(a.handle, "as_uint8", a.as_uint8) && ok;
    ok = resolve(a.handle, "as_int16", a.as_int16) && ok;
    ok = resolve(a.handle, "as_uint16", a.as_uint16) && ok;
    ok = resolve(a.handle, "as_int32", a.as_int32) && ok;
    ok = resolve(a.handle, "as_uint32", a.as_uint32) && ok;
    ok = resolve(a.handle, "as_int64", a.as_int64) && ok;
    ok = resolve(a.handle, "as_uint64", a.as_uint64) && ok;
    ok = resolve(a.handle, "as_float", a.as_float) && ok;
    ok = resolve(a.handle, "as_double", a.as_double) && ok;
    ok = resolve(a.handle, "as_str", a.as_str) && ok;
    ok = resolve(a.handle, "as_date", a.as_date) && ok;
    ok = resolve(a.handle, "as_time", a.as_time) && ok;
    ok = resolve(a.handle, "as_datetime", a.as_datetime) && ok;
    return ok;
}

std::string cell_text(const api& a, const qlx_cell* c) {
    int type = a.val_type(c), size = a.val_size(c), sign = a.val_sign(c);
    char value[160] = "";
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ns = 0;
    // A nonzero sign selects the unsigned readers, so a u64 count of 1 gives "0/8/1 1". A null
    // cell reports type, size and sign 0, matches no integer size and leaves the value empty.
    switch (type) {
    case 0:
        if (size == 1) std::snprintf(value, sizeof value, "%d", sign ? int(a.as_uint8(c)) : int(a.as_int8(c)));
        if (size == 2) std::snprintf(value, sizeof value, "%d", sign ? int(a.as_uint16(c)) : int(a.as_int16(c)));
        if (size == 4)
            std::snprintf(value, sizeof value, "%" PRId64, sign ? int64_t(a.as_uint32(c)) : int64_t(a.as_int32(c)));
        if (size == 8 && sign) std::snprintf(value, sizeof value, "%" PRIu64, a.as_uint64(c));
        if (size == 8 && !sign) std::snprintf(value, sizeof value, "%" PRId64, a.as_int64(c));
        break;
    case 1: std::snprintf(value, sizeof value, "%.9g", size == 4 ? double(a.as_float(c)) : a.as_double(c)); break;
    case 2: {
        char* bytes = nullptr;
        uint64_t n = 99;
        a.as_str(&bytes, &n, c);
        // The length limits the print, so the bytes need no closing nul. The 160-byte buffer holds
        // at most 157 bytes of text with both quotes; longer text is cut and loses the closing
        // quote.
        std::snprintf(value, sizeof value, "'%.*s'", int(n), bytes);
        std::free(bytes);
        break;
    }
    case 3:
        a.as_date(&y, &mo, &d, c);
        std::snprintf(value, sizeof value, "%04d-%02d-%02d", y, mo, d);
        break;
    case 4:
        a.as_time(&h, &mi, &s, &ns, c);
        std::snprintf(value, sizeof value, "%02d:%02d:%02d.%09d", h, mi, s, ns);
        break;
    case 5:
        a.as_datetime(&y, &mo, &d, &h, &mi, &s, &ns, c);
        std::snprintf(value, sizeof value, "%04d-%02d-%02d %02d:%02d:%02d.%09d", y, mo, d, h, mi, s, ns);
        break;
    default: std::snprintf(value, sizeof value, "null");
    }
    return std::to_string(type) + "/" + std::to_string(size) + "/" + std::to_string(sign) + " " + value;
}

ending run_host(const std::string& dir, const std::function<int()>& body) {
    return in_child(dir, [&] {
        int rc = body();
        // Flushing first keeps the body's lines ahead of what the exit routines write.
        std::fflush(stdout);
        std::exit(rc);
    });
}

ending run_program(const std::string& dir, const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    return in_child(dir, [&] {
        // putenv keeps the pointer it is given, so each entry is a copy that is left allocated
        // until the program is replaced.
        for (const std::string& e : env) putenv(strdup(e.c_str()));
        std::vector<char*> args;
        for (const std::string& s : argv) args.push_back(const_cast<char*>(s.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    });
}

std::string shown_table(const std::string& dir, const std::string& table) {
    ending e = run_host(dir, [&] {
        api a;
        if (!load(a)) return 1;
        qlx_result* r = a.run("show x");
        for (uint64_t row = 0; row < a.rows_of(r); row++) {
            std::string line;
            for (uint64_t col = 0; col < a.cols_of(r); col++) {
                std::string text = cell_text(a, a.at(row, col, r));
                line += (col ? " " : "") + text.substr(text.find(' ') + 1);
            }
            // The quotes and the space are part of the match, so asking for t does not also find a
            // table named t2.
            if (line.rfind("'" + table + "' ", 0) == 0) std::printf("SHOWN %s\n", line.c_str());
        }
        a.del_datas(r);
        return 0;
    });
    size_t at = e.output.find("SHOWN ");
    if (at == std::string::npos) return "";
    // The marker is 6 characters long: for "SHOWN 't' x" at position 0 the newline is at 11, and
    // 11 - 0 - 6 leaves the 5 characters "'t' x".
    return e.output.substr(at + 6, e.output.find('\n', at) - at - 6);
}

// path is read from folder, so folder must stay declared before it in the struct; members are
// built in that order.
work_folder::work_folder(bool empty_script) : path(folder.path().string()) {
    if (empty_script) write_file(path + "/init.tdb", "");
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace lib_test
