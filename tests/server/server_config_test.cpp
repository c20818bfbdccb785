// The configuration file: both user-list forms, the defaults of a missing file, and every mistake
// that must stop the server instead of changing its port or dropping users.
#include <gtest/gtest.h>

#include <string>

#include "server/server_config.h"
#include "tests/support/temp_db.h"

namespace {

using namespace zu::server;

// One row of the table below: the text of a configuration file and the state that loading it must
// leave behind.
struct config_case {
    const char* name;
    // An empty text means that no file is written, so this table states the empty file only
    // through texts that hold no statement, such as a lone comment.
    std::string text;
    bool usable;
    // Checked for refused files too, where it must be default_port even if the text itself gives a
    // sound port.
    uint16_t port;
    // Name and stored digest of exactly the users the table must hold after the load.
    std::vector<std::pair<std::string, std::string>> users;
};

// Each case is loaded in a folder of its own with an emptied user table, and the table is then
// compared with the expected users in both directions: the count shows a user too many, the
// lookups show a missing user or a wrong digest.
TEST(ServerConfig, Cases) {
    // The loader does not hash what it reads here: "D1" and "D2" are expected back as they stand,
    // because the file holds digests and not plain passwords.
    const std::string users_inline = "[users]\nusers_list = [ { name = \"a\", password = \"D1\" }, "
                                     "{ name = \"b\", password = \"D2\" } ]\n";
    // The same two users as an array of tables. The [users] header in front is needed: the last
    // case leaves it out and expects the file to be refused.
    const std::string users_sections = "[users]\n[[users.users_list]]\nname = \"a\"\npassword = \"D1\"\n"
                                       "[[users.users_list]]\nname = \"b\"\npassword = \"D2\"\n";
    const std::vector<std::pair<std::string, std::string>> both = {{"a", "D1"}, {"b", "D2"}};
    // A refused file must leave nothing half taken. The byte-order mark case gives port 6000 and
    // two good users, yet expects default_port and no users; the case with one name twice expects
    // neither of its two entries.
    config_case cases[] = {
        {"plain", "[server]\nport = 6000\n" + users_inline, true, 6000, both},
        {"table-array sections", "[server]\nport = 6000\n" + users_sections, true, 6000, both},
        {"port 0: any free port", "[server]\nport = 0\n", true, 0, {}},
        {"port 65535", "[server]\nport = 65535\n" + users_inline, true, 65535, both},
        {"missing file", "", true, default_port, {}},
        // No statement at all: as if the file were empty.
        {"a comment", "# nothing\n", true, default_port, {}},
        {"a comment without a line end", "# nothing", true, default_port, {}},
        {"blank lines, spaces and tabs", "\n   \n\t\r\n ", true, default_port, {}},
        {"a lone CR is no line end", "# a\r# b\n", false, default_port, {}},
        {"a control byte in a comment", std::string("# a\0b\n", 6), false, default_port, {}},
        {"no port given", users_inline, true, default_port, both},
        {"capital Port is another key", "[server]\nPort = 6000\n", true, default_port, {}},
        // Each of these once started on another port or without some users, silently.
        {"70000 is no port", "[server]\nport = 70000\n" + users_inline, false, default_port, {}},
        {"-1 is no port", "[server]\nport = -1\n" + users_inline, false, default_port, {}},
        {"a letter after the port", "[server]\nport = 45000x\n" + users_inline, false, default_port, {}},
        {"20 digits", "[server]\nport = 12345678901234567890\n" + users_inline, false, default_port, {}},
        {"port as a string", "[server]\nport = \"6000\"\n" + users_inline, false, default_port, {}},
        {"port as a float", "[server]\nport = 6000.0\n" + users_inline, false, default_port, {}},
        {"NUL byte between users",
         "[users]\nusers_list = [ { name = \"a\", password = \"D1\" },\n" + std::string(1, '\0') +
             "{ name = \"b\", password = \"D2\" } ]\n",
         false, default_port, {}},
        {"byte-order mark", "\xef\xbb\xbf[server]\nport = 6000\n" + users_inline, false, default_port, {}},
        {"the same name twice",
         "[users]\nusers_list = [ { name = \"a\", password = \"D1\" }, { name = \"a\", password = \"D9\" } ]\n",
         false, default_port, {}},
        {"entry without password", "[users]\nusers_list = [ { name = \"a\" } ]\n", false, default_port, {}},
        {"entry not a table", "[users]\nusers_list = [ 5 ]\n", false, default_port, {}},
        {"users_list not a list", "[users]\nusers_list = 5\n", false, default_port, {}},
        {"section array without users header", "[[users.users_list]]\nname = \"a\"\npassword = \"D1\"\n",
         false, default_port, {}},
    };
    for (const auto& c : cases) {
        // Made before the file is written and loaded, and gone at the end of the pass, so that the
        // missing-file case does not find the file of the case before it.
        zu::test::temp_folder folder;
        if (!c.text.empty()) zu::test::write_file(config_file_name, c.text);
        // The user table is shared by the whole process. Entries and count are both reset, so that
        // what the checks find comes from this load alone.
        user_table().clear();
        user_table().count = 0;
        server_config config = server_config_load();
        EXPECT_EQ(config.usable, c.usable) << c.name;
        EXPECT_EQ(config.port, c.port) << c.name;
        EXPECT_EQ(user_table().count, c.users.size()) << c.name;
        for (const auto& [name, digest] : c.users) {
            zu::adt::xstring key;
            key.assign(name.c_str());
            auto* node = user_table().find(key);
            // A fatal check, since the node is dereferenced next; the cases after it are then not
            // run.
            ASSERT_NE(node, nullptr) << c.name << " " << name;
            EXPECT_EQ(std::string(node->value.c_str()), digest) << c.name;
        }
    }
}

// Every key and table the server does not read is named, at any depth, in one line; the file
// stays usable. A file that is read whole names nothing.
TEST(ServerConfig, KeysNotReadAreNamed) {
    // The expected line holds only the list of names that follows the fixed start of the message.
    struct unread_case {
        const char* name;
        std::string text;
        std::string line; // empty: no such line
    };
    // In the last case the names come sorted, not in file order: "top" stands first in the text
    // but after "extra" in the line. [extra.deep] with its x is named once, as "extra", by its
    // outermost unread table. List entries count from 1, so the role of user "b" is users_list[2].
    const unread_case cases[] = {
        {"all read",
         "[server]\nport = 6000\nmax_connections = 9\n[users]\nusers_list = [ { name = \"a\", password = \"D1\" } ]\n",
         ""},
        {"a misspelt port", "[server]\nprot = 5\n", "server.prot"},
        {"at every depth",
         "top = 1\n[server]\nport = 6000\n[users]\nlist = 2\nusers_list = [ { name = \"a\", password = \"D1\" }, "
         "{ name = \"b\", password = \"D2\", role = \"x\" } ]\n[extra.deep]\nx = 1\n",
         "extra, top, users.list, users.users_list[2].role"},
    };
    for (const auto& c : cases) {
        zu::test::temp_folder folder;
        zu::test::write_file(config_file_name, c.text);
        user_table().clear();
        user_table().count = 0;
        // Capturing starts right before the load and ends right after it, so the searched text is
        // what the load printed.
        testing::internal::CaptureStdout();
        server_config config = server_config_load();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(config.usable) << c.name;
        // The search covers this start, the names and the line end together, so one name too many
        // or in another order fails the case. When no name is expected, the start itself must be
        // absent.
        const std::string mark = "qlx_tdb.toml: not read by the server, ignored: ";
        if (c.line.empty())
            EXPECT_EQ(out.find(mark), std::string::npos) << c.name << "\n" << out;
        else
            EXPECT_NE(out.find(mark + c.line + "\n"), std::string::npos) << c.name << "\n" << out;
    }
    // Leaves the shared table empty for tests that run later in the same process.
    user_table().clear();
    user_table().count = 0;
}

// The connection limits: taken from 1 to their ceilings; anything else keeps the default.
TEST(ServerConfig, ConnectionLimits) {
    // The three limits expected after the load, in the order in which the cases list them.
    struct limits_case {
        const char* name;
        std::string text;
        uint32_t max_connections, login_timeout_ms, reply_timeout_ms;
    };
    // The expected defaults are read from a fresh object, so the cases hold when a default value
    // changes.
    const connection_settings defaults;
    // The ceilings are numbers in the file text but constants in the expectation, so changing a
    // constant alone fails the test. 86400001 is one past the timeout ceiling and falls back to
    // the default instead of being cut to 86400000; likewise 1.5 is not rounded to 1.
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
        // The settings are global. Without this reset, a ceiling taken by one case could remain
        // and be mistaken for the result of the next, which expects defaults.
        server_settings() = connection_settings{};
        server_config_load();
        EXPECT_EQ(server_settings().max_connections, c.max_connections) << c.name;
        EXPECT_EQ(server_settings().login_timeout_ms, c.login_timeout_ms) << c.name;
        EXPECT_EQ(server_settings().reply_timeout_ms, c.reply_timeout_ms) << c.name;
    }
    // Later tests in this process start from the defaults again.
    server_settings() = connection_settings{};
}

} // namespace
