/*
 * Builds the client's version text from four fixed numbers and writes the start-up and usage texts
 * to standard output through stdio.
 */
#include "client/client_identity.h"

#include <cstdio>
#include <cstring>

#include "console/program_identity.h"

namespace zu::client {

namespace {

constexpr unsigned version_major = 0, version_minor = 2, version_patch = 2, version_build = 25;

// The last line has no line end of its own; print_start_texts adds it.
constexpr char notice[] =
    "qlx_voru client shell. This program and its documentation belong to the qlx_voru developers.\n"
    "You may use it to work with qlx_voru servers you are entitled to use; it comes without any\n"
    "warranty, and the makers are not liable for any damage or loss of data that its use causes.\n"
    "qlx_voru 客户端命令行。本程序及其文档归 qlx_voru 开发者所有。\n"
    "您可以用它访问您有权使用的 qlx_voru 服务器；本程序不提供任何担保，\n"
    "因使用本程序造成的任何损失或数据丢失，开发者概不负责。";

} // namespace

adt::string::xstring client_version_text() {
    return program_version_text(version_major, version_minor, version_patch, version_build);
}

void print_start_texts() {
    std::printf("%.*s\n", int(std::strlen(notice)), notice);
    std::printf("\n\n\n\n");
    // client_main has already made stdout unbuffered, so this flush matters only to a caller that
    // leaves it buffered.
    std::fflush(stdout);
    adt::string::xstring version = client_version_text();
    std::printf("qlx_voru_c version: %s by %s, mail: %s. code is: %s.\n", version.c_str(), program_author,
                program_contact, program_code_name);
}

void print_usage() {
    // The defaults are plain text here, so a change to the real ones must be repeated in this
    // string.
    std::printf("\nusage: user password ip port.\n        default: ip = 127.0.0.1 port = 55555\n");
}

} // namespace zu::client
