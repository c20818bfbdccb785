// The README's table of reasons, run as written: every example it gives, on the three-field table
// of its own session, is refused with the code it stands beside.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/temp_db.h"

namespace {

struct reason_row {
    std::string code;
    std::vector<std::string> examples; // the quoted words of its example cell
};

// The rows of the table under "### Reasons" that hold a code: `| `code` | cause | example |`.
std::vector<reason_row> readme_reason_rows() {
    std::ifstream readme(std::string(VORU_SOURCE_DIR) + "/README.md");
    std::vector<reason_row> rows;
    bool in_section = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("### ", 0) == 0) in_section = line == "### Reasons";
        if (!in_section || line.rfind("| `", 0) != 0) continue;
        reason_row row;
        row.code = line.substr(3, line.find('`', 3) - 3);
        std::string example = line.substr(line.rfind('|', line.size() - 2));
        for (size_t at = example.find('`'); at != std::string::npos; at = example.find('`', at + 1)) {
            size_t end = example.find('`', at + 1);
            row.examples.push_back(example.substr(at + 1, end - at - 1));
            at = end;
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(ReadmeReasons, EveryExampleGivesItsCode) {
    std::vector<reason_row> rows = readme_reason_rows();
    ASSERT_GE(rows.size(), 10u) << "the README's table of reasons was not found";

    // What the row's words around an example ask for ("on an empty table"), and the code of an
    // example the row names as an exception ("but `bogus` is taken as backup: `bad_syntax`").
    const std::map<std::string, std::string> set_up = {{"view t a", "truncate t"}};
    const std::map<std::string, std::string> other_code = {{"bogus", "bad_syntax"}};
    std::set<std::string> codes;
    for (const reason_row& row : rows) codes.insert(row.code);

    uint64_t run = 0;
    for (const reason_row& row : rows) {
        for (const std::string& example : row.examples) {
            if (codes.count(example)) continue; // a code the cell names, no command
            SCOPED_TRACE(row.code + ": " + example);
            zu::test::temp_db db;
            // The README's session table, and the files its examples name as there.
            ASSERT_TRUE(db.ok("create t a i32 b double c string"));
            ASSERT_TRUE(db.ok("push x t a b c values 1 2.5 hello at 2026-01-01 00:00:00"));
            ASSERT_TRUE(db.ok("push x t a b c values 2 3.5 \"two words\" at 2026-01-01 00:00:01"));
            zu::test::write_file("old.csv", "x");
            zu::test::write_file("notes.txt", "some notes\n");
            if (set_up.count(example)) {
                ASSERT_TRUE(db.ok(set_up.at(example)));
            }
            std::string expected = other_code.count(example) ? other_code.at(example) : row.code;
            EXPECT_EQ(db.refusal_of(example), expected) << zu::db::last_refusal().text;
            ++run;
        }
    }
    EXPECT_GE(run, 14u);
}

} // namespace
