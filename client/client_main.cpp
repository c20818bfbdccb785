// qlx_voru_c: the network client shell. Logs in to a qlx_voru_s server with the user name and
// password of its command line, sends each typed line as a command and prints each reply as a
// table with the time the command took.
#include <clocale>
#include <cstdio>

#include "client/client_args.h"
#include "client/client_identity.h"
#include "client/client_session.h"
#include "platform/signals.h"

namespace zu::client {

int client_main(int argc, char** argv) {
    std::setlocale(LC_ALL, "zh_CN.UTF-8");
    // Unbuffered: the prompt shows without a line end, and the tables, which bypass stdio, keep
    // their place among the other lines.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // A reader of the output that goes away must not end the session without its exit frame.
    platform::signal_ignore_broken_pipe();

    print_start_texts();
    client_settings settings;
    switch (client_args_read(argc, argv, &settings)) {
    case args_read::usage: print_usage(); return 0;
    case args_read::bad_port: std::printf("port must be a number from 1 to 65535.\n"); return 2;
    case args_read::ok: break;
    }
    return client_session(settings);
}

} // namespace zu::client

int main(int argc, char** argv) { return zu::client::client_main(argc, argv); }
