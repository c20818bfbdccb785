// First rows beside readers through the real server: while clients push the first row into many
// empty tables, "show all" from another connection lists each table either empty (count 0, both
// times zero) or with its row counted and both times set, never a begin without its row.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "client/result_set_parse.h"
#include "engine/value_text.h"
#include "tests/server/server_harness.h"
#include "tests/support/temp_db.h"

namespace {

using namespace server_test;

constexpr int tables = 200;
constexpr int pushers = 4;
constexpr char zero_time[] = "0000-00-00 00:00:00";
constexpr char row_time[] = "2026-03-01 12:00:00";

std::string cell_text(const zu::result_set& rs, uint64_t row, int column) {
    auto text = zu::value_to_text(rs.rows[row].cells[column]);
    return std::string(text.data, text.length);
}

// What one "show all" answer says that no reader may see; empty when every table is listed
// either empty or with its first row.
std::string torn_tables(const std::string& body) {
    zu::result_set rs;
    if (!zu::client::result_set_parse(rs, body.data(), body.size())) return "a show answer that does not read";
    std::string torn;
    for (uint64_t r = 0; r < rs.rows.size; ++r) {
        std::string begin = cell_text(rs, r, 1), end = cell_text(rs, r, 2), count = cell_text(rs, r, 3);
        bool empty = count == "0" && begin == zero_time && end == zero_time;
        bool with_row = count == "1" && begin == row_time && end == row_time;
        if (!empty && !with_row) torn += cell_text(rs, r, 0) + " | " + begin + " | " + end + " | " + count + "\n";
    }
    zu::result_set_destroy(rs);
    return torn;
}

TEST(FirstRows, ShowListsATableEmptyOrWithItsFirstRowNeverABeginAlone) {
    zu::test::temp_folder folder;
    write_config(folder.path().string(), 0, {{"ann", "secret"}});
    server_process server(folder.path().string());
    uint16_t port = server.wait_port();
    ASSERT_NE(port, 0) << server.output();

    wire_client admin;
    ASSERT_TRUE(admin.connect(port));
    ASSERT_EQ(admin.login("ann", "secret"), 0);
    for (int k = 0; k < tables; ++k) ASSERT_EQ(admin.command("create e" + std::to_string(k) + " a i32"), 0);

    // Each pusher gives the first row to every pushers-th table; the reader shows all until they
    // are through, and once more after.
    std::atomic<int> pushing{pushers};
    std::atomic<int> failed_pushes{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < pushers; ++p)
        threads.emplace_back([&, p] {
            wire_client c;
            if (c.connect(port) && c.login("ann", "secret") == 0) {
                for (int k = p; k < tables; k += pushers)
                    if (c.command("push x e" + std::to_string(k) + " a values 7 at " + row_time) != 0) ++failed_pushes;
            } else {
                ++failed_pushes;
            }
            --pushing;
        });
    std::string torn;
    int answers = 0;
    bool last = false;
    bool shown = true;
    while (!last && torn.empty() && shown) {
        last = pushing == 0;
        std::string body;
        shown = admin.command("show all", &body) == 0;
        if (shown) torn = torn_tables(body);
        ++answers;
    }
    for (auto& t : threads) t.join();
    EXPECT_TRUE(shown);
    EXPECT_EQ(failed_pushes, 0);
    EXPECT_EQ(torn, "") << "in answer " << answers << " of show all";

    // Every table now holds its row, and a view of each finds it.
    std::string body;
    ASSERT_EQ(admin.command("show all", &body), 0);
    zu::result_set rs;
    ASSERT_TRUE(zu::client::result_set_parse(rs, body.data(), body.size()));
    ASSERT_EQ(rs.rows.size, uint64_t(tables));
    for (uint64_t r = 0; r < rs.rows.size; ++r) EXPECT_EQ(cell_text(rs, r, 3), "1") << cell_text(rs, r, 0);
    zu::result_set_destroy(rs);
}

} // namespace
