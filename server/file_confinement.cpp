/*
 * Collects the files that an engine's client commands must not name: set_server_files keeps two
 * paths for the whole process, and confine_file_names later resolves them and adds them to the
 * engine's list, so it has to run second.
 */
#include "server/file_confinement.h"

#include <new>
#include <string>

#include "platform/files.h"
#include "server/server_config.h"

namespace zu::server {

namespace {

// Set once on the main thread before the server thread starts; only read afterwards.
std::string& program_file() {
    static std::string* path = new std::string;
    return *path;
}

std::string& log_file() {
    static std::string* path = new std::string;
    return *path;
}

// A path that is empty or does not resolve is skipped without an error and stays unguarded.
void guard(db::voru& engine, const std::string& path) {
    std::string resolved;
    if (!path.empty() && platform::resolve_path(path.c_str(), resolved)) engine.guarded_files.push_back(resolved);
}

} // namespace

void set_server_files(const char* program, const char* log) {
    program_file() = program;
    log_file() = log;
}

bool confine_file_names(db::voru& engine) {
    engine.confine_file_names = true;
    try {
        guard(engine, config_file_name);
        guard(engine, program_file());
        guard(engine, log_file());
    } catch (const std::bad_alloc&) {
        // The list may be only partly filled here.
        return false;
    }
    return true;
}

} // namespace zu::server
