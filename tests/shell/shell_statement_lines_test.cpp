// Statement lines through the real shell: init.tdb, a script "load" runs and the members of a
// statement backup are read by one rule (a line feed or CR LF ends a line, an empty line is
// skipped, a line is at most 8388607 bytes, its first byte is text), and whatever "save" or
// "backup" writes, "load" or "restore" reads back, or the save or backup is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "codec/gzip_file.h"
#include "tests/support/archive_bytes.h"
#include "tests/shell/shell_runner.h"

namespace {

namespace fs = std::filesystem;
using shell_test::make_work_dir;
using shell_test::read_file;
using shell_test::run_piped;
using shell_test::session;
using shell_test::write_file;

constexpr uint64_t line_limit = (uint64_t(8) << 20) - 1;

// The rows of table `table` as an export writes them: the header, then a line per row.
std::string rows_of(const std::string& dir, const std::string& table) {
    fs::remove(dir + "/rows.csv");
    session s = run_piped(dir, "export " + table + " x csv rows.csv\n");
    if (!fs::exists(dir + "/rows.csv")) return "no table " + table + ": " + s.output;
    return read_file(dir + "/rows.csv");
}

using members = zu::test::archive_entries;

// The members of a backup archive, read with the codec's own unpacker.
members unpack(const std::string& path) {
    std::string tar = path + ".tar";
    EXPECT_TRUE(zu::codec::gzip_unpack_to(path.c_str(), tar.c_str()));
    std::string a = read_file(tar);
    fs::remove(tar);
    size_t consumed = 0;
    return zu::test::archive_entries_of(a, consumed);
}

// Writes a backup archive of the given members at `path`.
void pack(const std::string& path, const members& list) {
    std::string tar = path + ".tar";
    write_file(tar, zu::test::archive_bytes(list));
    ASSERT_TRUE(zu::codec::gzip_pack_at(tar.c_str(), 0));
    fs::remove(tar);
    fs::rename(tar + ".gz", path);
}

// A statement backup of one table named t whose member holds `script`: the member's name is the
// one a real backup gives it.
void pack_statements(const std::string& dir, const std::string& path, const std::string& script) {
    std::string scratch = make_work_dir("named");
    run_piped(scratch, "create t a i32\nbackup x cmd real.gz\n");
    members real = unpack(scratch + "/real.gz");
    ASSERT_EQ(real.size(), 1u);
    pack(dir + "/" + path, {{real[0].first, script}});
}

// The ways a script reaches the engine, each run on `script` in a folder holding table s (one
// row, a = 1): the output of the shell session that ran it.
enum class way { init_file, load, restore };

session run_script(const std::string& dir, way w, const std::string& script) {
    switch (w) {
    case way::init_file:
        write_file(dir + "/init.tdb", script);
        return run_piped(dir, "");
    case way::load:
        write_file(dir + "/s.sm", script);
        return run_piped(dir, "load x x cmd s.sm\n");
    case way::restore:
        pack_statements(dir, "s.gz", script);
        return run_piped(dir, "restore x cmd s.gz\n");
    }
    return {};
}

const char* name_of(way w) { return w == way::init_file ? "init.tdb" : w == way::load ? "load" : "restore"; }

std::string table_s(const std::string& name) {
    return "create " + name + " a i32\npush x " + name + " a values 1 at 2026-01-01 00:00:00\n";
}

const std::string two_rows = "time point,a\n2026-01-01 00:00:00,1\n2026-01-01 00:00:01,2";

// A line ends at LF or CR LF and an empty line is skipped, in every script: the rows after a blank
// line are there, and a CR LF script runs as its LF twin.
TEST(StatementLines, EveryScriptTakesCrLfAndSkipsBlankLines) {
    const std::string push1 = "push into t a values 1 at 2026-01-01 00:00:00";
    const std::string push2 = "push into t a values 2 at 2026-01-01 00:00:01";
    struct script_case {
        const char* name;
        std::string script;
    } cases[] = {
        {"a blank line between the rows", "create t a i32\n" + push1 + "\n\n" + push2 + "\n"},
        {"blank lines first and last", "\n\ncreate t a i32\n" + push1 + "\n" + push2 + "\n\n"},
        {"CR LF ends", "create t a i32\r\n" + push1 + "\r\n" + push2 + "\r\n"},
        {"CR LF ends and a CR LF blank line", "create t a i32\r\n\r\n" + push1 + "\r\n\r\n" + push2},
    };
    for (way w : {way::init_file, way::load, way::restore}) {
        for (const script_case& c : cases) {
            SCOPED_TRACE(std::string(name_of(w)) + ": " + c.name);
            std::string dir = make_work_dir("ends");
            session s = run_script(dir, w, c.script);
            EXPECT_EQ(s.output.find("reason:"), std::string::npos) << s.output;
            EXPECT_EQ(rows_of(dir, "t"), two_rows);
        }
    }
}

// A blank line hides nothing: a line after it that is no statement of the script refuses the
// restore before anything changes, and stops the load.
TEST(StatementLines, ALineAfterABlankLineIsStillChecked) {
    {
        std::string dir = make_work_dir("blank_restore");
        run_piped(dir, table_s("s"));
        session s = run_script(dir, way::restore, "create t a i32\n\nview t\n");
        EXPECT_NE(s.output.find("reason: bad_file: line 3 of table t in s.gz is no backup statement"), std::string::npos)
            << s.output;
        EXPECT_EQ(rows_of(dir, "s"), "time point,a\n2026-01-01 00:00:00,1");
    }
    {
        std::string dir = make_work_dir("blank_load");
        session s = run_script(dir, way::load, "create t a i32\n\ntruncate t\n");
        EXPECT_NE(s.output.find("reason: bad_file: line 3 of s.sm: truncate is no statement a script may run"),
                  std::string::npos)
            << s.output;
    }
}

// A line whose first byte is a control byte is checked against the statements a script may run
// like any other line, instead of running as a stored statement code. The same statements written
// as text run.
TEST(StatementLines, ALineStartingWithAControlByteIsNoStatement) {
    const std::string update = "update s x a 5 at 2026-01-01 00:00:00";
    struct code_case {
        const char* name;
        std::string line;
        std::string word; // as the reason shows it
    } cases[] = {
        {"an update behind 0x01", "\x01" + update, "?update"},
        {"a create behind 0x03", "\x03" "create k b i32", "?create"},
        {"a drop behind 0x04", "\x04" "drop s", "?drop"},
        {"a create behind a tab", "\tcreate k b i32", "?create"},
        {"a create behind 0xC3", "\xC3" "create k b i32", "\xC3" "create"},
    };
    for (const code_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = make_work_dir("codes");
        run_piped(dir, table_s("s"));
        session s = run_script(dir, way::load, c.line + "\n");
        EXPECT_NE(s.output.find("reason: bad_file: line 1 of s.sm: " + c.word + " is no statement a script may run"),
                  std::string::npos)
            << s.output;
        EXPECT_EQ(rows_of(dir, "s"), "time point,a\n2026-01-01 00:00:00,1");
        EXPECT_FALSE(fs::exists(dir + "/tdb/k"));

        // init.tdb stops at such a line and says why.
        write_file(dir + "/init.tdb", c.line + "\n");
        s = run_piped(dir, "");
        EXPECT_NE(s.output.find("reason: bad_file: " + c.word + " is no statement a script may run"), std::string::npos)
            << s.output;
        EXPECT_EQ(rows_of(dir, "s"), "time point,a\n2026-01-01 00:00:00,1");
    }
    std::string dir = make_work_dir("codes_as_text");
    run_piped(dir, table_s("s"));
    session s = run_script(dir, way::load, update + "\ncreate k b i32\n");
    EXPECT_EQ(s.output.find("reason:"), std::string::npos) << s.output;
    EXPECT_EQ(rows_of(dir, "s"), "time point,a\n2026-01-01 00:00:00,5");
    EXPECT_TRUE(fs::exists(dir + "/tdb/k"));
}

// Every script takes a line of exactly the limit, CR LF or not, and refuses one a byte longer,
// naming the line, before it runs.
TEST(StatementLines, EveryScriptTakesLinesUpToTheLimit) {
    // Blanks after the last word are no part of the statement: they pad it to the length wanted.
    const std::string create = "create t a i32";
    const auto padded = [&](uint64_t length) { return create + std::string(length - create.size(), ' '); };
    const std::string push = "\npush into t a values 1 at 2026-01-01 00:00:00";
    for (way w : {way::init_file, way::load, way::restore}) {
        SCOPED_TRACE(name_of(w));
        for (const std::string& end : {std::string("\n"), std::string("\r\n")}) {
            std::string dir = make_work_dir("longest");
            session s = run_script(dir, w, padded(line_limit) + end + push.substr(1) + "\n");
            EXPECT_EQ(s.output.find("reason:"), std::string::npos) << s.output.substr(0, 2000);
            EXPECT_EQ(rows_of(dir, "t"), "time point,a\n2026-01-01 00:00:00,1");
        }
        std::string dir = make_work_dir("too_long");
        session s = run_script(dir, w, "\n" + padded(line_limit + 1) + push);
        std::string where = w == way::init_file ? "line 2 of init.tdb"
                            : w == way::load    ? "line 2 of s.sm"
                                                : "line 2 of table t in s.gz";
        EXPECT_NE(s.output.find(where + " is longer than 8388607 bytes"), std::string::npos) << s.output.substr(0, 2000);
        EXPECT_FALSE(fs::exists(dir + "/tdb/t"));
    }
}

// The hex text of `bytes` bytes, each a control byte, so that a statement writes each as \xHH.
std::string control_hex(size_t bytes, size_t seed) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < bytes; ++i) {
        unsigned b = 1 + (seed + i) % 9; // 0x01 to 0x09: neither the NUL nor the line feed (\n)
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

// A table of `fields` string fields named by `name_of_field`, with one row of 255 control bytes
// per field, made through the shell (the create as a load script: its line may be longer than a
// typed one).
template <class Names>
void make_wide_table(const std::string& dir, size_t fields, Names name_of_field) {
    std::string create = "create t", header = "time point", row = "2026-01-01 00:00:00";
    for (size_t i = 0; i < fields; ++i) {
        create += " " + name_of_field(i) + " string";
        header += "," + name_of_field(i);
        row += "," + control_hex(255, i);
    }
    write_file(dir + "/make.sm", create + "\n");
    write_file(dir + "/rows.hex", header + "\n" + row + "\n");
    session s = run_piped(dir, "load t x cmd make.sm\nimport t x csvs rows.hex\n");
    ASSERT_EQ(s.output.find("reason:"), std::string::npos) << s.output.substr(0, 2000);
}

// 1023 string fields of 255 control bytes each: each row's push statement is longer than a typed
// line (each byte is written as \xHH), and the statement backup of it restores, as its saved
// script loads.
TEST(StatementLines, AStatementBackupOfTheWidestStringRowsRestores) {
    std::string dir = make_work_dir("wide", true);
    make_wide_table(dir, 1023, [](size_t i) { return "field" + std::to_string(1000 + i); });
    session s = run_piped(dir, "save t x sm before.sm\nbackup x cmd c.gz\ndrop t\nrestore x cmd c.gz\n"
                               "save t x sm restored.sm\nload t x cmd before.sm\nsave t x sm loaded.sm\n");
    EXPECT_EQ(s.output.find("reason:"), std::string::npos) << s.output.substr(0, 2000);
    std::string before = read_file(dir + "/before.sm");
    size_t push = before.find("\npush into");
    ASSERT_NE(push, std::string::npos);
    EXPECT_GT(before.size() - push - 1, (uint64_t(1) << 20) - 1) << "the push is longer than a typed line";
    EXPECT_EQ(read_file(dir + "/restored.sm"), before);
    EXPECT_EQ(read_file(dir + "/loaded.sm"), before);
}

// A table whose statements no script line can hold (its field names alone fill most of one) is
// refused by a statement save or backup, naming it, and nothing is written; its bin backup is
// taken.
TEST(StatementLines, ASaveOrBackupOfStatementsTooLongIsRefused) {
    std::string dir = make_work_dir("too_wide", true);
    // 1023 names of 7500 bytes: the create statement fits a line, a row's push does not.
    make_wide_table(dir, 1023, [](size_t i) { return "f" + std::to_string(i) + std::string(7500, 'n'); });
    session s = run_piped(dir, "save t x sm t.sm\nbackup x cmd c.gz\nbackup x bm c.gz\nbackup x bin b.gz\n");
    const std::string refusal = "reason: bad_value: table t: the push statement of its row 1 takes ";
    size_t first = s.output.find(refusal);
    ASSERT_NE(first, std::string::npos) << s.output.substr(0, 2000);
    EXPECT_NE(s.output.find("more than the 8388607 of a script line: its rows go in the bin mode"), std::string::npos);
    EXPECT_NE(s.output.find(refusal, s.output.find(refusal, first + 1) + 1), std::string::npos);
    EXPECT_FALSE(fs::exists(dir + "/t.sm"));
    EXPECT_FALSE(fs::exists(dir + "/c.gz"));
    EXPECT_TRUE(fs::exists(dir + "/b.gz"));
}

} // namespace
