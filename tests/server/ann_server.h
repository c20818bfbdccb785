// A test fixture: the real server program in a fresh folder of its own, with the one user ann
// (password "secret"), on a port it took itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/server/server_harness.h"
#include "tests/support/temp_db.h"

namespace server_test {

class ann_server : public ::testing::Test {
protected:
    // Starts the server with `server_lines` in its [server] table; with `open_files`, under that
    // limit of open files.
    void start(const std::string& server_lines = "", uint64_t open_files = 0) {
        write_config(folder.path().string(), 0, {{"ann", "secret"}}, server_lines);
        server = std::make_unique<server_process>(folder.path().string(), std::vector<std::string>{},
                                                  std::vector<std::string>{}, "", open_files);
        port = server->wait_port();
        ASSERT_NE(port, 0) << server->output();
    }
    // Makes the table w of `rows` rows of about 230 bytes in a view (make_wide_table), as ann.
    void make_wide(int rows) {
        wire_client setup;
        ASSERT_TRUE(setup.connect(port));
        ASSERT_EQ(setup.login("ann", "secret"), 0);
        ASSERT_TRUE(make_wide_table(setup, folder.path().string(), "w", rows));
    }
    zu::test::temp_folder folder;
    uint16_t port = 0;
    std::unique_ptr<server_process> server;
};

} // namespace server_test
