// qlx_voru_s: the network server. Runs in its console (no option), detached from the terminal
// ("--hide"), or as a service of the system's service manager ("--as_service"). It logs to
// "qlx_voru_s.log" in its program's folder; a run without a console sends the engine's messages
// there too.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/message_sink.h"
#include "platform/lognix.h"
#include "platform/process.h"
#include "platform/process_limits.h"
#include "platform/service_notify.h"
#include "server/file_confinement.h"
#include "server/server_control.h"
#include "server/service_mode.h"

namespace zu::server {

namespace {

constexpr char log_file_name[] = "qlx_voru_s.log";
// Descriptors the server asks for at least: one per table, plus the clients' sockets.
constexpr uint64_t server_open_files_minimum = 8192;

// Engine and configuration messages of a run without a console.
void message_to_log(const char* text, size_t length) { lognix::log_text(lognix::level::note, text, length); }

void print_usage() {
    std::printf("usage: --hide         run detached from the terminal.\n");
    std::printf("       --help         show this help.\n");
    std::printf("       --as_service   run as a service of the service manager (see the unit file).\n");
}

} // namespace

int server_main(int argc, char** argv) {
    // Every connection and every table's row file holds a descriptor; the connection cap is kept
    // below the limit obtained here (server_start).
    platform::raise_open_files_limit(server_open_files_minimum);
    lognix::set_enable(true);
    std::string folder = platform::program_folder(argc > 0 ? argv[0] : nullptr);
    std::string log_path = folder + "/" + log_file_name;
    lognix::set_log2file(log_path.c_str(), uint32_t(log_path.size()));
    set_server_files(platform::program_path(argc > 0 ? argv[0] : nullptr).c_str(), log_path.c_str());
    lognix::set_mini_level(1);
    lognix::set_count(true);
    lognix::set_cpu(true);

    run_mode mode = run_mode::console;
    if (argc == 2) {
        if (std::strcmp(argv[1], "--hide") == 0) {
            mode = run_mode::detached;
        } else if (std::strcmp(argv[1], "--as_service") == 0) {
            if (!platform::service_notify_available()) {
                // Started by hand: no service manager listens for this process's reports.
                std::printf("dispatch failed with err: %d\n", ENOTCONN);
                return -1;
            }
            mode = run_mode::service;
        } else {
            print_usage();
            return 0;
        }
    }

    if (mode == run_mode::detached && !platform::detach_from_terminal())
        std::printf("cannot detach from the terminal; running in the console\n");
    if (mode == run_mode::console) {
        // The log's lines show in the console as well; the engine prints there by default.
        lognix::set_echo_stderr(true);
    } else {
        set_message_sink(message_to_log);
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    server_install_handlers(mode);
    if (mode == run_mode::service) return service_main(folder.c_str());
    return server_start(true);
}

} // namespace zu::server

int main(int argc, char** argv) { return zu::server::server_main(argc, argv); }
