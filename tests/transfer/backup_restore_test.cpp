// "backup" and "restore" end to end: round trips in both modes checked against gzip and Python's
// gzip module, the archive layout, and restores that fail (damaged, crafted or half-failing
// archives) leaving the database exactly as it was.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/message_sink.h"
#include "codec/gzip_file.h"
#include "engine/refusal.h"
#include "tests/support/backup_archive_bytes.h"
#include "tests/support/fault_injection.h"
#include "tests/transfer/transfer_fixture.h"
#include "transfer/backup_names.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using zu::test::read_file;
using zu::test::temp_db;
using zu::test::width_layout;
using zu::test::write_file;

using entries = zu::test::archive_entries;
using zu::test::archive_bytes;

// Everything a restore must leave alone: each table's place in "show", and every file of the data
// folder (row files and anything else, so a leftover work folder shows too).
struct db_state {
    std::string shown;
    std::string catalogue; // "tdb.meta" as the command left it
    std::map<std::string, std::string> files;
    bool operator==(const db_state&) const = default;
};

std::string shown(temp_db& db) {
    auto r = db.run("show x");
    std::string out;
    for (uint64_t i = 0; i < r.rs.rows.size; ++i) {
        const auto& cells = r.rs.rows[i].cells;
        out += zu::test::cell_text(cells[0]) + ":" + std::to_string(zu::test::cell_u64(cells[3])) + "/" +
               std::to_string(zu::test::cell_u64(cells[4])) + " ";
    }
    return out;
}

db_state snapshot(temp_db& db) {
    db_state s;
    s.shown = shown(db);
    s.catalogue = read_file("tdb.meta");
    db.reopen(); // rows reach the files
    for (const auto& entry : fs::directory_iterator("tdb"))
        s.files[entry.path().filename().string()] = fs::is_directory(entry) ? "<folder>" : read_file(entry.path());
    return s;
}

// Tables of several row classes and field types, and one named "meta". Fields are declared in
// name order; a statement script declares them in the order of their offsets, so rebuilt rows are
// laid out alike either way.
void populate(temp_db& db) {
    ASSERT_TRUE(db.ok("create a s string x i32"));
    ASSERT_TRUE(db.ok("create meta d double v i64"));
    for (int r = 0; r < 5; ++r) {
        char at[48];
        std::snprintf(at, sizeof at, " at 2024-05-06 10:00:%02d.5", r);
        ASSERT_TRUE(db.ok("push into a s x values " + zu::test::quoted("v\n\"" + std::to_string(r)) + " " +
                          std::to_string(r * 7 - 3) + at));
        ASSERT_TRUE(db.ok("push into meta d v values " + std::to_string(r) + ".25 " + std::to_string(-r) + at));
    }
    for (uint64_t width : {300u, 1100u}) {
        width_layout layout(width);
        std::string name = "w" + std::to_string(width);
        ASSERT_TRUE(db.ok(layout.create(name)));
        for (int r = 0; r < 3; ++r)
            ASSERT_TRUE(db.ok(layout.push(name, r, [&](size_t i) { return "s" + std::to_string(i * r); })));
    }
    ASSERT_TRUE(db.ok("create empty v u08"));
}

bool oracles_accept(const std::string& path) {
    std::string gzip = "gzip -t '" + path + "'";
    std::string python = "python3 -c \"import gzip,sys; d=gzip.open(sys.argv[1]).read(); sys.exit(d[:6]!=b'QTARV1')\" '" +
                         path + "'";
    return std::system(gzip.c_str()) == 0 && std::system(python.c_str()) == 0;
}

// The members of a backup file, and a backup file made of archive bytes, in the test's folder.
entries unpack(const std::string& path) { return zu::test::unpack_backup(path); }
void pack(const std::string& path, const std::string& archive) { zu::test::pack_backup(path, archive); }

TEST(BackupRestore, RoundTripsEveryRowFileInBothModes) {
    struct mode {
        const char* backup;
        const char* restore;
    };
    for (mode m : {mode{"bin", "bin"}, mode{"cmd", "cmd"}}) {
        temp_db db;
        populate(db);
        snapshot(db); // the catalogue file holds the row counts from here on
        db_state before = snapshot(db);
        ASSERT_TRUE(db.ok("backup x "s + m.backup + " saved.gz")) << m.backup;
        EXPECT_TRUE(oracles_accept("saved.gz"));
        // Nothing of the backup's own files is left behind.
        EXPECT_EQ(snapshot(db), before);
        for (const auto& entry : fs::directory_iterator("."))
            EXPECT_TRUE(entry.path().filename() == "saved.gz" || entry.path().filename().string().rfind("tdb", 0) == 0)
                << entry.path();

        ASSERT_TRUE(db.ok("drop a"));
        ASSERT_TRUE(db.ok("create z v i32"));
        ASSERT_TRUE(db.ok("push into meta d v values 9 9 at 2024-05-07 00:00:00"));
        ASSERT_TRUE(db.ok("restore x "s + m.restore + " saved.gz")) << m.restore;
        EXPECT_EQ(shown(db), before.shown);
        EXPECT_EQ(snapshot(db), before);
        // The restored tables take new rows after their old ones.
        EXPECT_TRUE(db.ok("push into a s x values q 1 at 2024-05-08 00:00:00"));
        EXPECT_EQ(db.refusal_of("push into a s x values q 1 at 2024-05-01 00:00:00"), "out_of_order_time");
    }
}

TEST(BackupRestore, ArchiveLayoutFollowsTheModeWord) {
    temp_db db;
    ASSERT_TRUE(db.ok("backup x bin none.gz"));
    ASSERT_TRUE(db.ok("backup x cmd nothing.gz"));
    entries e = unpack("none.gz");
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].first.substr(0, 9), "6d657461_");
    EXPECT_EQ(e[0].second, std::string(8, '\0'));
    EXPECT_TRUE(unpack("nothing.gz").empty());

    ASSERT_TRUE(db.ok("create t1 v i32"));
    ASSERT_TRUE(db.ok("create a2 v i32"));
    ASSERT_TRUE(db.ok("push into t1 v values 5 at 2024-01-01 00:00:00"));
    ASSERT_TRUE(db.ok("backup x bm both.gz"));
    e = unpack("both.gz");
    ASSERT_EQ(e.size(), 3u);
    std::string stamp = e[0].first.substr(5);
    EXPECT_EQ(e[0].first, "6132_" + stamp);
    EXPECT_EQ(e[1].first, "7431_" + stamp);
    EXPECT_EQ(e[2].first, "6d657461_" + stamp);
    EXPECT_EQ(e[1].second.substr(0, 15), "create t1 v i32");
    EXPECT_EQ(e[1].second.substr(e[1].second.size() - 16, 8), std::string(8, '\0')); // the row's time key
    // A backup of script and rows restores in file mode too: the rows follow the script.
    ASSERT_TRUE(db.ok("drop t1"));
    ASSERT_TRUE(db.ok("restore x b both.gz"));
    auto r = db.run("view t1 v");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.rs.rows.size, 1u);

    // A mode word that picks neither rows nor statements would store nothing: it is refused, naming
    // the modes that work, and no file is written.
    for (const char* mode : {"x", "zz", "q", "c", "m", "xyz", "mb", "\"\""}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(db.refusal_of("backup x "s + mode + " empty.gz"), "bad_syntax");
        EXPECT_NE(std::string(zu::db::last_refusal().text).find("bin"), std::string::npos) << zu::db::last_refusal().text;
        EXPECT_NE(std::string(zu::db::last_refusal().text).find("cmd"), std::string::npos) << zu::db::last_refusal().text;
        EXPECT_FALSE(fs::exists("empty.gz"));
        EXPECT_FALSE(fs::exists("empty.gz.part"));
    }
    // Every word with a first "b" or a second "m" still works, and restores what it stored.
    struct working_mode {
        const char* word;
        bool rows;
        bool script;
    };
    for (const working_mode& m : {working_mode{"b", true, false}, working_mode{"bin", true, false},
                                  working_mode{"bzz", true, false}, working_mode{"cmd", false, true},
                                  working_mode{"sm", false, true}, working_mode{"xm", false, true},
                                  working_mode{"bm", true, true}, working_mode{"bmx", true, true}}) {
        SCOPED_TRACE(m.word);
        fs::remove("mode.gz");
        ASSERT_TRUE(db.ok("backup x "s + m.word + " mode.gz"));
        e = unpack("mode.gz");
        ASSERT_EQ(e.size(), m.rows ? 3u : 2u);
        EXPECT_EQ(e[1].second.rfind("create t1 v i32", 0) == 0, m.script);
        EXPECT_EQ(e[1].second.size() >= 16 && e[1].second.substr(e[1].second.size() - 16, 8) == std::string(8, '\0'),
                  m.rows);
        ASSERT_TRUE(db.ok("drop t1"));
        ASSERT_TRUE(db.ok(m.rows ? "restore x b mode.gz" : "restore x c mode.gz"));
        EXPECT_EQ(shown(db), "a2:0/4 t1:1/4 ");
    }
}

TEST(BackupRestore, StampAndMemberNames) {
    zu::datetime t{2024, 5, 1, 9, 5, 7, 123456700};
    EXPECT_EQ(std::string(zu::transfer::backup_stamp(t).c_str()), "2024-05-01 09_05_07.1234567");
    t.nanoseconds = 0;
    EXPECT_EQ(std::string(zu::transfer::backup_stamp(t).c_str()), "2024-05-01 09_05_07");
    struct name_case {
        const char* label;
        std::string member;
        bool ok;
        std::string table;
    };
    for (const name_case& c : {name_case{"lower hex", "6162_x y", true, "ab"}, {"upper hex", "6A6B_1", true, "jk"},
                               {"odd last digit ignored", "616_1", true, "a"}, {"empty hex part", "_1", true, ""},
                               {"no underscore", "6162", false, ""}, {"bad digit", "zz_1", false, ""},
                               {"digit after underscore is stamp", "61_zz_", true, "a"}}) {
        zu::adt::xstring table;
        bool ok = zu::transfer::member_table_name(zu::adt::text_view{c.member.data(), c.member.size()}, table);
        EXPECT_EQ(ok, c.ok) << c.label;
        if (ok) {
            EXPECT_EQ(std::string(table.data, table.length), c.table) << c.label;
        }
    }
}

TEST(BackupRestore, TargetsThatAreRefused) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t v i32"));
    write_file("old.gz", "old bytes");
    EXPECT_EQ(db.refusal_of("backup x bin old.gz"), "file_exists");
    EXPECT_EQ(db.refusal_of("backup x bin old.gz replace extra"), "file_exists");
    EXPECT_EQ(read_file("old.gz"), "old bytes");
    std::string meta = read_file("tdb.meta");
    for (const char* target : {"tdb/x.gz", "tdb/t", "tdb", "./tdb.meta", "tdb.meta.bak", "tdb/../tdb.meta"})
        EXPECT_EQ(db.refusal_of("backup x bin "s + target + " r"), "bad_path") << target;
    EXPECT_EQ(read_file("tdb.meta"), meta);
    EXPECT_FALSE(fs::exists("tdb/x.gz"));
    fs::create_directory("sub");
    fs::create_symlink("../tdb", "sub/data");
    EXPECT_EQ(db.refusal_of("backup x bin sub/data/y.gz"), "bad_path");
    EXPECT_FALSE(fs::exists("tdb/y.gz"));
    // Replacing works, and the old file is gone only once the new one is complete.
    ASSERT_TRUE(db.ok("backup x bin old.gz r"));
    EXPECT_TRUE(oracles_accept("old.gz"));
    EXPECT_EQ(db.refusal_of("backup"), "bad_syntax");
    EXPECT_EQ(db.refusal_of("backup x bin"), "bad_syntax");
    EXPECT_EQ(db.refusal_of("backupx x bin y.gz"), "bad_syntax");
}

// Runs one command in a child process whose files may not grow past `limit` bytes, as on a full
// disk; the child's result (its reason's code, none for a success) comes back as its exit code,
// and as refusal_of gives it.
std::string run_with_file_limit(temp_db& db, const std::string& command, rlim_t limit) {
    pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit rl{limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        _exit(db.ok(command) ? 0 : static_cast<int>(zu::db::last_refusal().code));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    if (WEXITSTATUS(status) == 0) return "ok";
    return zu::db::refusal_code_name(static_cast<zu::db::refusal_code>(WEXITSTATUS(status)));
}

TEST(BackupRestore, FullDiskFailsAReplacingBackupAndKeepsTheOldArchive) {
    const std::string old_archive = "the old archive";
    {
        // An empty database: the members and the archive (55 bytes) fit under the limit, the
        // compressed file (its header alone takes 58) does not.
        temp_db db;
        write_file("keep.gz", old_archive);
        EXPECT_EQ(run_with_file_limit(db, "backup x bin keep.gz r", 80), "io_error");
        EXPECT_TRUE(read_file("keep.gz") == old_archive);
        ASSERT_TRUE(db.ok("backup x bin keep.gz r"));
        EXPECT_TRUE(oracles_accept("keep.gz"));
    }
    temp_db db;
    width_layout layout(1024);
    ASSERT_TRUE(db.ok(layout.create("big")));
    for (int r = 0; r < 40; ++r) ASSERT_TRUE(db.ok(layout.push("big", r, [&](size_t i) { return std::string(200, char('a' + i + r)); })));
    db.reopen(); // the rows reach the row file before the child reads them
    write_file("keep.gz", old_archive);
    // No room for the dumps.
    EXPECT_EQ(run_with_file_limit(db, "backup x bin keep.gz r", 4096), "io_error");
    EXPECT_TRUE(read_file("keep.gz") == old_archive);
    EXPECT_EQ(run_with_file_limit(db, "backup x cmd new.gz", 4096), "io_error");
    EXPECT_FALSE(fs::exists("new.gz"));
    // Nothing of the failed backups is left.
    for (const auto& entry : fs::directory_iterator("."))
        EXPECT_TRUE(entry.path().filename() == "keep.gz" || entry.path().filename().string().rfind("tdb", 0) == 0)
            << entry.path();
    for (const auto& entry : fs::directory_iterator("tdb")) EXPECT_EQ(entry.path().filename(), "big");
}

TEST(BackupRestore, FailedRestoresLeaveTheDatabaseExactlyAsItWas) {
    temp_db db;
    populate(db);
    ASSERT_TRUE(db.ok("backup x bin good.gz"));
    ASSERT_TRUE(db.ok("backup x cmd script.gz"));
    std::string good = read_file("good.gz");
    entries real = unpack("good.gz");
    ASSERT_TRUE(db.ok("push into a s x values later 1 at 2024-06-01 00:00:00"));
    snapshot(db);
    db_state before = snapshot(db);

    auto flipped = [&](size_t at) {
        std::string b = good;
        b[at] ^= 0x10;
        return b;
    };
    // A damaged backup is bad_file; a statement of a sound one that fails keeps its own reason,
    // told with the line it stands on (`text`, when given, is the whole reason).
    struct bad_backup {
        std::string label;
        std::string bytes;
        std::string code = "bad_file";
        std::string text = "";
    };
    std::vector<bad_backup> files = {
        {"not gzip", "plain text"},
        {"header only", good.substr(0, 40)},
        {"truncated", good.substr(0, good.size() / 2)},
        {"trailer cut", good.substr(0, good.size() - 4)},
        {"bit flipped data", flipped(good.size() / 2)},
        {"bit flipped crc", flipped(good.size() - 6)},
        {"bit flipped size", flipped(good.size() - 2)},
        // Deflate (8) is the only method a gzip file has: any other is no gzip file, though the
        // rest of the file is a sound one.
        {"method 0", std::string(good).replace(2, 1, 1, '\x00'), "bad_file", "case@.gz is no gzip file"},
        {"method 127", std::string(good).replace(2, 1, 1, '\x7f'), "bad_file", "case@.gz is no gzip file"},
    };
    auto add = [&](const std::string& label, const std::string& archive, std::string code = "bad_file",
                   std::string text = "") {
        pack(label + ".gz", archive);
        files.push_back({label, read_file(label + ".gz"), code, text});
    };
    std::string stamp = real[0].first.substr(real[0].first.find('_'));
    add("not an archive", "QTARV2" + std::string(4, '\0'));
    add("count past the entries", archive_bytes({real[0]}).replace(6, 1, "\x02"));
    add("size past the end", archive_bytes({real[0]}) + "");
    files.back().bytes = ""; // filled below
    {
        std::string a = archive_bytes({{"61_x", "abc"}});
        a.resize(a.size() - 1);
        pack("short.gz", a);
        files.back() = {"size past the end", read_file("short.gz")};
    }
    add("trailing bytes", archive_bytes(real) + "junk");
    for (std::string name : {"../6162_x"s, "a/b_x"s, "6162"s, "zz_x"s, "61\0_x"s, ".."s, ""s, "61_x\n"s,
                             " 61_x"s, "61_a:b"s})
        add("crafted name " + std::to_string(files.size()), archive_bytes({{name, "create q v i32"}}));
    // Valid names, content that does not fit the mode.
    add("statement mode: a line that is no backup statement",
        archive_bytes({{"71_x", "create q v i32\ndrop a"}}));
    add("statement mode: a statement fails halfway",
        archive_bytes({{"61_x", "create a v i32\npush into a v values 1 at 2024-01-01 00:00:01"},
                       {"71_x", "create q v i32\npush into q v values 1 at 2024-01-01 00:00:01\n"
                                "push into q v values 2 at 2023-01-01 00:00:00"}}),
        "out_of_order_time", "line 3 of table q in case@.gz: ");
    // A malformed escape fails its value as in any statement, named with its line, before any table
    // changes.
    add("statement mode: a malformed escape",
        archive_bytes({{"71_x", "create q s string\npush into q s values \"a\\x4.1\" at 2024-01-01 00:00:01"}}),
        "bad_value", "line 2 of table q in case@.gz: \\x4. is no escape");
    add("statement mode: an unknown escape in a name",
        archive_bytes({{"71_x", "create q \"s\\q\" string"}}), "bad_value",
        "line 1 of table q in case@.gz: \\q is no escape");
    add("statement mode: the same table made twice",
        archive_bytes({{"61_x", "create a v i32"}, {"62_x", "create a v i32"}}), "table_exists",
        "line 1 of table b in case@.gz: ");
    entries no_catalogue(real.begin(), real.end() - 1);
    add("file mode: no catalogue", archive_bytes(no_catalogue));
    entries missing_table(real.begin() + 1, real.end());
    add("file mode: a table without its member", archive_bytes(missing_table));
    entries extra(real);
    extra.insert(extra.begin(), {"7a_" + stamp, ""});
    add("file mode: a member of no table", archive_bytes(extra));
    // A member repeated after the catalogue, or twice before it: named, in either mode.
    entries twice_at_end(real);
    twice_at_end.push_back(real[0]);
    add("a table's member twice, the second last", archive_bytes(twice_at_end), "bad_file",
        "case@.gz holds table a twice: members 61_");
    entries twice(real);
    twice.insert(twice.begin() + 1, real[0]);
    add("a table's member twice in a row", archive_bytes(twice), "bad_file", "case@.gz holds table a twice");
    entries cut_row(real);
    cut_row[0].second.pop_back();
    add("file mode: a member with a partial row", archive_bytes(cut_row));
    entries unordered(real); // table a's second and third rows change places: a time goes back
    {
        std::string& rows = unordered[0].second;
        const size_t r = rows.size() / 5;
        std::string second = rows.substr(r, r);
        rows.replace(r, r, rows.substr(2 * r, r));
        rows.replace(2 * r, r, second);
    }
    add("file mode: rows out of time order", archive_bytes(unordered), "bad_file",
        "case@.gz is damaged: row 3 of table a lies before the row before it");
    entries bad_catalogue(real);
    bad_catalogue.back().second += "x";
    add("file mode: catalogue with trailing bytes", archive_bytes(bad_catalogue));
    bad_catalogue.back().second = "garbage";
    add("file mode: damaged catalogue", archive_bytes(bad_catalogue));
    entries bad_name(real);
    bad_name[0].first = "2e2e_" + stamp; // ".." as a table name
    add("file mode: a table name that is no file name", archive_bytes(bad_name));
    // A catalogue whose field name "x" of table a became a NUL byte, all else sound: no create
    // makes such a field, so the archive is refused naming the table.
    entries nul_field(real);
    {
        std::string& catalogue = nul_field.back().second;
        const std::string field_x = "\x01\0\0\0\0\0\0\0x"s;
        size_t at = catalogue.find(field_x);
        ASSERT_NE(at, std::string::npos);
        catalogue[at + 8] = '\0';
    }
    add("file mode: a field name holding a NUL byte", archive_bytes(nul_field), "bad_file",
        "case@.gz: table \"a\" names a field that no create takes: \"\\x00\"");
    // Field "x" of table a listed twice, alike, as "create" would refuse it.
    entries field_twice(real);
    {
        std::string& catalogue = field_twice.back().second;
        size_t at = catalogue.find("\x01\0\0\0\0\0\0\0x"s);
        ASSERT_NE(at, std::string::npos);
        catalogue.insert(at + 33, catalogue.substr(at, 33));
        const size_t field_count_at = 8 + 8 + 1; // the table count, then table a's name
        ASSERT_EQ(catalogue[field_count_at], 2);
        catalogue[field_count_at] = 3;
    }
    add("file mode: a field listed twice", archive_bytes(field_twice), "bad_file",
        "case@.gz: table \"a\" lists twice the field \"x\"");

    int n = 0;
    for (const auto& [label, bytes, code, text] : files) {
        std::string number = std::to_string(n++);
        std::string path = "case" + number + ".gz";
        write_file(path, bytes);
        for (const char* mode : {"bin", "cmd"}) {
            if (label.rfind("file mode", 0) == 0 && mode[0] == 'c') continue;
            if (label.rfind("statement mode", 0) == 0 && mode[0] == 'b') continue;
            EXPECT_EQ(db.refusal_of("restore x "s + mode + " " + path), code) << label << " / " << mode;
            if (!text.empty()) {
                // The place, with "@" standing for the case's number, before the statement's reason.
                std::string place = text;
                place.replace(place.find('@'), 1, number);
                EXPECT_EQ(std::string(zu::db::last_refusal().text).compare(0, place.size(), place), 0)
                    << label << ": " << zu::db::last_refusal().text;
            }
            EXPECT_EQ(shown(db), before.shown) << label << " / " << mode;
        }
        EXPECT_EQ(snapshot(db), before) << label;
    }
    EXPECT_FALSE(fs::exists("../6162_x"));
    // Nothing is left in the working folder but the archives.
    for (const auto& entry : fs::directory_iterator("."))
        EXPECT_TRUE(entry.path().extension() == ".gz" || entry.path().filename().string().rfind("tdb", 0) == 0)
            << entry.path();
    // The real backups still restore: a failed restore leaves nothing in the way.
    ASSERT_TRUE(db.ok("restore x cmd script.gz"));
    ASSERT_TRUE(db.ok("restore x bin good.gz"));
    EXPECT_NE(shown(db), before.shown); // the row pushed after the backup is gone again
}

TEST(BackupRestore, StatementModeDetails) {
    temp_db db;
    populate(db);
    // An empty line is skipped, as a shell skips it; a last statement without a line feed runs; a
    // table "meta" is a table like any other.
    pack("s.gz", archive_bytes({{"6d657461_x", "create meta v i32\npush into meta v values 4 at 2024-01-01 00:00:00"},
                                {"71_x", "create q v i32\n\ncreate r v i32"}}));
    ASSERT_TRUE(db.ok("restore x c s.gz"));
    EXPECT_EQ(shown(db), "meta:1/4 q:0/4 r:0/4 ");
    db.reopen();
    EXPECT_EQ(shown(db), "meta:1/4 q:0/4 r:0/4 ");
    // An archive without members leaves an empty database, in either mode.
    pack("none.gz", archive_bytes({}));
    ASSERT_TRUE(db.ok("restore x c none.gz"));
    EXPECT_EQ(shown(db), "");
    ASSERT_TRUE(db.ok("create t v i32"));
    ASSERT_TRUE(db.ok("restore x b none.gz"));
    EXPECT_EQ(shown(db), "");
    EXPECT_FALSE(fs::exists("tdb/t"));
}

// A row file that no table holds holds the only copy of its rows (here those of a table the start
// set aside for a damaged begin): a restore of a table of that name is refused, naming the file, in
// either mode, before anything changes; one that does not name it leaves it alone. Restores over
// tables that are there, over an empty leftover file and after a drop whose row file the start
// removed go on as before.
TEST(BackupRestore, ARowFileOfNoTableIsNeverRestoredOver) {
    zu::test::memory_temp_folder in_memory;
    temp_db db;
    for (const char* c : {"create v a i32", "push x v a values 1 at 2026-01-01 00:00:01",
                          "push x v a values 2 at 2026-01-01 00:00:02", "create w b i64",
                          "push x w b values 5 at 2026-01-01 00:00:00", "backup x bin all.gz", "backup x cmd all_cmd.gz",
                          "push x v a values 3 at 2026-01-01 00:00:03"})
        ASSERT_TRUE(db.ok(c)) << c;
    db.close();
    // Table v's begin (its record first in the catalogue) 2026 becomes 2030.
    const size_t begin_at = 8 + 8 + 1 + 8 + 33 + 8;
    std::string meta = read_file("tdb.meta");
    meta[begin_at] ^= 0x04;
    write_file("tdb.meta", meta);
    testing::internal::CaptureStdout();
    db.open();
    std::string said = testing::internal::GetCapturedStdout();
    ASSERT_NE(said.find("table \"v\" set aside"), std::string::npos) << said;
    const std::string v_rows = read_file("tdb/v");
    ASSERT_EQ(v_rows.size(), 48u);
    snapshot(db); // the catalogue file without v from here on
    db_state before = snapshot(db);
    ASSERT_EQ(before.shown, "w:1/8 ");

    for (const char* archive : {"bin all.gz", "cmd all_cmd.gz"}) {
        SCOPED_TRACE(archive);
        testing::internal::CaptureStdout();
        EXPECT_EQ(db.refusal_of("restore x "s + archive), "file_exists");
        said = testing::internal::GetCapturedStdout();
        EXPECT_STREQ(zu::db::last_refusal().text, "tdb/v is there already");
        EXPECT_NE(said.find("restore refused: tdb/v is there already and holds rows of no table"), std::string::npos)
            << said;
        EXPECT_EQ(snapshot(db), before);
    }
    // An archive without v restores beside the file and leaves it as it is.
    ASSERT_TRUE(db.ok("backup x bin w.gz"));
    ASSERT_TRUE(db.ok("backup x cmd w_cmd.gz"));
    for (const char* archive : {"bin w.gz", "cmd w_cmd.gz"}) {
        ASSERT_TRUE(db.ok("restore x "s + archive)) << archive << ": " << zu::db::last_refusal().text;
        EXPECT_EQ(shown(db), "w:1/8 ");
        EXPECT_EQ(read_file("tdb/v"), v_rows);
    }
    // Its rows kept elsewhere, the file empty, or no file at all: the archive's v is restored, over
    // the tables that are there.
    fs::rename("tdb/v", "v.kept");
    write_file("tdb/v", "");
    ASSERT_TRUE(db.ok("restore x bin all.gz")) << zu::db::last_refusal().text;
    EXPECT_EQ(shown(db), "v:2/4 w:1/8 ");
    ASSERT_TRUE(db.ok("restore x cmd all_cmd.gz")) << zu::db::last_refusal().text;
    EXPECT_EQ(shown(db), "v:2/4 w:1/8 ");
    EXPECT_EQ(read_file("tdb/v"), v_rows.substr(0, 32));
    EXPECT_EQ(read_file("v.kept"), v_rows);

    // A drop cut off after its save leaves v's row file and the drop's note; the start removes the
    // file, and the restore makes v anew.
    ASSERT_TRUE(db.ok("drop v"));
    db.close();
    write_file("tdb/v", v_rows);
    write_file("tdb.drop", "v");
    db.open();
    ASSERT_FALSE(fs::exists("tdb/v"));
    for (const char* archive : {"bin all.gz", "cmd all_cmd.gz"}) {
        ASSERT_TRUE(db.ok("restore x "s + archive)) << archive << ": " << zu::db::last_refusal().text;
        EXPECT_EQ(shown(db), "v:2/4 w:1/8 ");
        ASSERT_TRUE(db.ok("drop v"));
    }
}

// A restore reads only an archive of its own mode: one of the other mode is refused before
// anything changes, saying which mode it needs. A "bm" archive serves both, and an archive of an
// empty database (the catalogue alone, or no member at all) restores in either mode.
TEST(BackupRestore, ArchiveOfTheOtherModeIsRefused) {
    struct mismatch {
        const char* backup;
        const char* restore;
        const char* reason;
    };
    for (mismatch m : {mismatch{"bin", "cmd", "holds no statements of table a: a bin backup restores in bin mode"},
                       mismatch{"cmd", "bin", "holds no catalogue: restore it in statement mode"}}) {
        temp_db db;
        populate(db);
        ASSERT_TRUE(db.ok("backup x "s + m.backup + " all.gz")) << m.backup;
        db_state before = snapshot(db);
        EXPECT_EQ(db.refusal_of("restore x "s + m.restore + " all.gz"), "bad_file") << m.backup;
        EXPECT_NE(std::string(zu::db::last_refusal().text).find(m.reason), std::string::npos)
            << zu::db::last_refusal().text;
        EXPECT_EQ(snapshot(db), before) << m.backup;
    }
    for (const char* backup : {"bin", "cmd", "bm"}) {
        for (const char* restore : {"bin", "cmd"}) {
            temp_db db;
            if (std::string(backup) == "bm") populate(db);
            std::string before = shown(db);
            ASSERT_TRUE(db.ok("backup x "s + backup + " all.gz"));
            ASSERT_TRUE(db.ok("create t v i32"));
            ASSERT_TRUE(db.ok("restore x "s + restore + " all.gz")) << backup << " " << restore;
            EXPECT_EQ(shown(db), before) << backup << " " << restore;
            EXPECT_FALSE(fs::exists("tdb/t")) << backup << " " << restore;
        }
    }
}

std::string captured_messages;
void capture_message(const char* text, size_t length) { captured_messages.append(text, length); }

// Small archives that unpack to members larger than the catalogue allows are refused before
// anything is touched, and no member is held whole in memory; a full disk while unpacking says so.
TEST(BackupRestore, HostileArchivesAreRefusedWithoutHoldingTheirMembers) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t v i32"));
    ASSERT_TRUE(db.ok("push into t v values 5 at 2024-05-06 10:00:00"));
    ASSERT_TRUE(db.ok("backup x bin good.gz"));
    entries real = unpack("good.gz"); // t's one row, then the catalogue
    ASSERT_EQ(real.size(), 2u);
    ASSERT_TRUE(db.ok("push into t v values 6 at 2024-05-06 10:00:01"));
    snapshot(db); // the catalogue file holds the row counts from here on
    db_state before = snapshot(db);

    const std::string push = "push into t v values 1 at 2024-05-06 10:00:00";
    auto line_of = [&](size_t bytes) { return push + std::string(bytes - push.size(), ' '); };
    constexpr size_t line_limit = (8 << 20) - 1;
    // One line is held, in a buffer of the limit: never a member.
    constexpr size_t held_limit = 9u << 20;
    entries big_catalogue(real), two_rows(real);
    big_catalogue.back().second.append(24u << 20, '\0');
    two_rows[0].second += two_rows[0].second;
    struct hostile {
        const char* label;
        std::string archive;
        const char* mode;
    };
    std::vector<hostile> cases = {
        {"a catalogue member far longer than one table needs", archive_bytes(big_catalogue), "bin"},
        {"a row member of two rows whose catalogue counts one", archive_bytes(two_rows), "bin"},
        {"a statement line of 16 MiB", archive_bytes({{real[0].first, "create t v i32\n" + line_of(16u << 20)}}), "cmd"},
        {"a statement line one byte past the limit",
         archive_bytes({{real[0].first, "create t v i32\n" + line_of(line_limit + 1)}}), "cmd"},
    };
    for (const hostile& h : cases) {
        pack("hostile.gz", h.archive);
        zu::test::reset_largest_allocation();
        EXPECT_EQ(db.refusal_of("restore x "s + h.mode + " hostile.gz"), "bad_file") << h.label;
        EXPECT_LT(zu::test::largest_allocation(), held_limit) << h.label;
        EXPECT_EQ(snapshot(db), before) << h.label;
    }
    // A line at the limit is a statement like any other.
    pack("longest.gz", archive_bytes({{real[0].first, "create t v i32\n" + line_of(line_limit)}}));
    ASSERT_TRUE(db.ok("restore x cmd longest.gz"));
    EXPECT_EQ(shown(db), "t:1/4 ");

    // The unpacked archive meets a full disk: told as such, not as a damaged archive.
    ASSERT_TRUE(db.ok("restore x bin good.gz"));
    snapshot(db);
    db_state restored = snapshot(db);
    captured_messages.clear();
    zu::set_message_sink(&capture_message);
    {
        zu::test::fault_scope full(1, zu::platform::fault_action::fail,
                                   zu::platform::fault_step_bit(zu::platform::fault_step::write));
        EXPECT_EQ(db.refusal_of("restore x bin good.gz"), "io_error");
        EXPECT_NE(std::string(zu::db::last_refusal().text).find("No space left on device"), std::string::npos)
            << zu::db::last_refusal().text;
    }
    zu::set_message_sink(nullptr);
    EXPECT_NE(captured_messages.find("No space left on device"), std::string::npos) << captured_messages;
    EXPECT_EQ(captured_messages.find("is error"), std::string::npos) << captured_messages;
    EXPECT_EQ(snapshot(db), restored);
}

} // namespace
