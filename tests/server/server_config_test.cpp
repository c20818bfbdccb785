// The configuration file: the port's low 16 bits, both user-list forms, and the defaults when the
// file cannot be used.
#include <gtest/gtest.h>

#include <string>

#include "server/server_config.h"
#include "tests/support/temp_db.h"

namespace {

using namespace zu::server;

struct config_case {
    const char* name;
    std::string text;
    uint16_t port;
    std::vector<std::pair<std::string, std::string>> users;
};

TEST(ServerConfig, Cases) {
    const std::string users_inline = "[users]\nusers_list = [ { name = \"a\", password = \"D1\" }, "
                                     "{ name = \"b\", password = \"D2\" } ]\n";
    const std::string users_sections = "[users]\n[[users.users_list]]\nname = \"a\"\npassword = \"D1\"\n"
                                       "[[users.users_list]]\nname = \"b\"\npassword = \"D2\"\n";
    config_case cases[] = {
        {"plain", "[server]\nport = 6000\n" + users_inline, 6000, {{"a", "D1"}, {"b", "D2"}}},
        {"table-array sections", "[server]\nport = 6000\n" + users_sections, 6000, {{"a", "D1"}, {"b", "D2"}}},
        {"low 16 bits of 70000", "[server]\nport = 70000\n", 4464, {}},
        {"-1 wraps", "[server]\nport = -1\n", 65535, {}},
        {"missing file", "", default_port, {}},
        {"byte-order mark", "\xef\xbb\xbf[server]\nport = 6000\n" + users_inline, default_port, {}},
        {"capital Port is another key", "[server]\nPort = 6000\n", default_port, {}},
        {"port not an integer", "[server]\nport = \"6000\"\n" + users_inline, default_port, {{"a", "D1"}, {"b", "D2"}}},
        {"first of two equal names wins",
         "[users]\nusers_list = [ { name = \"a\", password = \"D1\" }, { name = \"a\", password = \"D9\" } ]\n",
         default_port, {{"a", "D1"}}},
        {"entry without password skipped", "[users]\nusers_list = [ { name = \"a\" }, 5 ]\n", default_port, {}},
        {"section array without users header", "[[users.users_list]]\nname = \"a\"\npassword = \"D1\"\n",
         default_port, {}},
        {"stray character ends the reading", "[server]\nport = 6000x\n" + users_inline, 6000, {}},
    };
    for (const auto& c : cases) {
        zu::test::temp_folder folder;
        if (!c.text.empty()) zu::test::write_file(config_file_name, c.text);
        user_table().clear();
        user_table().count = 0;
        EXPECT_EQ(server_config_load(), c.port) << c.name;
        EXPECT_EQ(user_table().count, c.users.size()) << c.name;
        for (const auto& [name, digest] : c.users) {
            zu::adt::xstring key;
            key.assign(name.c_str());
            auto* node = user_table().find(key);
            ASSERT_NE(node, nullptr) << c.name << " " << name;
            EXPECT_EQ(std::string(node->value.c_str()), digest) << c.name;
        }
    }
}

// The connection limits: taken from 1 to their ceilings; anything else keeps the default.
TEST(ServerConfig, ConnectionLimits) {
    struct limits_case {
        const char* name;
        std::string text;
        uint32_t max_connections, login_timeout_ms, reply_timeout_ms;
    };
    const connection_settings defaults;
    const limits_case cases[] = {
        {"none given", "[server]\nport = 6000\n", defaults.max_connections, defaults.login_timeout_ms,
         defaults.reply_timeout_ms},
        {"all given", "[server]\nmax_connections = 10\nlogin_timeout_ms = 200\nreply_timeout_ms = 1\n", 10, 200, 1},
        {"at the ceilings",
         "[server]\nmax_connections = 1000000\nlogin_timeout_ms = 86400000\nreply_timeout_ms = 86400000\n",
         max_connections_ceiling, timeout_ceiling_ms, timeout_ceiling_ms},
        {"zero, negative, past the ceiling",
         "[server]\nmax_connections = 0\nlogin_timeout_ms = -5\nreply_timeout_ms = 86400001\n",
         defaults.max_connections, defaults.login_timeout_ms, defaults.reply_timeout_ms},
        {"not integers", "[server]\nmax_connections = \"10\"\nlogin_timeout_ms = 1.5\n", defaults.max_connections,
         defaults.login_timeout_ms, defaults.reply_timeout_ms},
    };
    for (const auto& c : cases) {
        zu::test::temp_folder folder;
        zu::test::write_file(config_file_name, c.text);
        server_settings() = connection_settings{};
        server_config_load();
        EXPECT_EQ(server_settings().max_connections, c.max_connections) << c.name;
        EXPECT_EQ(server_settings().login_timeout_ms, c.login_timeout_ms) << c.name;
        EXPECT_EQ(server_settings().reply_timeout_ms, c.reply_timeout_ms) << c.name;
    }
    server_settings() = connection_settings{};
}

} // namespace
