// Rows and table descriptions brought in from files, through the real local shell: a raw import
// takes no row whose time passes the last one a table can hold, as the raw append takes none, a
// "restore" of a bin backup refuses what a "load" of a table file refuses, for the same reason, and
// the start sets aside a table that the same check refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "tests/shell/shell_runner.h"
#include "tests/support/backup_archive_bytes.h"

namespace {

using shell_test::make_work_dir;
using shell_test::read_file;
using shell_test::reason_of;
using shell_test::replies;
using shell_test::succeeded;
using shell_test::write_file;

constexpr uint64_t ns_per_second = 1000000000;

// `row` (a stored row: the key, then the payload) with its key set to `key`.
std::string with_key(std::string row, uint64_t key) {
    zu::store_le64(row.data(), key);
    return row;
}

// The row of "show all" that lists table t.
std::string shown_t(const std::string& reply) {
    size_t at = reply.find("| t ");
    return at == std::string::npos ? "(no table t) " + reply : reply.substr(at, reply.find('\n', at) - at);
}

// Rows up to the last time there is are taken, the first past it is refused naming it, and the
// table stays whole: it is viewed, and its statement backup restores.
TEST(ShellBroughtIn, ARawImportRowPastTheLastTimeIsRefusedAndTheRowsBeforeItStay) {
    std::string dir = make_work_dir("raw_past_last");
    std::vector<std::string> made = replies(dir, {"create t a i08", "push x t a values 1 at 65535-12-31 23:59:58"});
    ASSERT_TRUE(succeeded(made[1])) << made[1];
    const std::string row = read_file(dir + "/tdb/t"); // its one row, at key 0
    ASSERT_GT(row.size(), 8u);
    // Keys from the begin, 65535-12-31 23:59:58: the last two seconds of the calendar, then past it.
    write_file(dir + "/r.raw", with_key(row, ns_per_second) + with_key(row, 2 * ns_per_second - 1) +
                                   with_key(row, 2 * ns_per_second) + with_key(row, 1000 * ns_per_second));
    std::vector<std::string> out = replies(dir, {"import t x rawrows r.raw", "show all", "view t *",
                                                 "backup x cmd c.gz", "drop t", "restore x cmd c.gz", "show all"});
    EXPECT_EQ(reason_of(out[0]), "bad_value: row 3 of r.raw: its time is past 65535-12-31 23:59:59.999999999, the "
                                 "last one a table can hold");
    const std::string kept = "| t    | 65535-12-31 23:59:58 | 65535-12-31 23:59:59.999999999 | 3     | 1     |";
    EXPECT_EQ(shown_t(out[1]), kept);
    EXPECT_TRUE(succeeded(out[2])) << out[2];
    EXPECT_NE(out[2].find("| 65535-12-31 23:59:59.999999999 | 1 |"), std::string::npos) << out[2];
    EXPECT_TRUE(succeeded(out[3])) << out[3];
    EXPECT_TRUE(succeeded(out[5])) << out[5];
    EXPECT_EQ(shown_t(out[6]), kept);
}

// Table t, two rows five seconds apart, saved alone and in a bin backup.
struct saved_table {
    std::string dir;
    std::string file;   // t.bin
    std::string backup; // the members of b.gz: t's rows, then the catalogue
    zu::test::archive_entries members;
    uint64_t row_bytes = 0;
};

saved_table save_both(const std::string& label, const std::string& first, const std::string& second) {
    saved_table s;
    s.dir = make_work_dir(label);
    std::vector<std::string> out = replies(s.dir, {"create t a i32", "push x t a values 1 at " + first,
                                                   "push x t a values 2 at " + second, "save t x bin t.bin",
                                                   "backup x bin b.gz"});
    for (const std::string& reply : out) EXPECT_TRUE(succeeded(reply)) << reply;
    s.file = read_file(s.dir + "/t.bin");
    s.members = zu::test::unpack_backup(s.dir + "/b.gz", s.dir + "/unpacked.tar");
    EXPECT_EQ(s.members.size(), 2u);
    s.row_bytes = read_file(s.dir + "/tdb/t").size() / 2;
    return s;
}

// A description ends in its end (11 bytes) and its row count (8); its rows follow it.
constexpr size_t end_bytes = 11;
constexpr size_t count_bytes = 8;

// The description's end written as year, month, day, hour, minute, second (no nanoseconds).
std::string time_bytes(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second) {
    std::string b(end_bytes, '\0');
    zu::store_le16(b.data(), year);
    b[2] = static_cast<char>(month);
    b[3] = static_cast<char>(day);
    b[4] = static_cast<char>(hour);
    b[5] = static_cast<char>(minute);
    b[6] = static_cast<char>(second);
    return b;
}

struct damage {
    const char* name;
    std::string end;     // the description's end, replacing the saved one
    uint64_t last_key;   // the last row's key; 0 keeps it
    std::string what;    // what disagrees, as both refusals name it
};

// The table file and the backup with the same damage: the end of t's description (in the file
// before its rows, in the catalogue member at its end) and its last row's key.
void apply(saved_table& s, const damage& d, std::string& file, std::string& archive) {
    file = s.file;
    zu::test::archive_entries members = s.members;
    std::string& rows = members[0].second;
    std::string& catalogue = members[1].second;
    file.replace(file.size() - 2 * s.row_bytes - count_bytes - end_bytes, end_bytes, d.end);
    catalogue.replace(catalogue.size() - count_bytes - end_bytes, end_bytes, d.end);
    if (d.last_key != 0) {
        std::string key(8, '\0');
        zu::store_le64(key.data(), d.last_key);
        file.replace(file.size() - s.row_bytes, 8, key);
        rows.replace(rows.size() - s.row_bytes, 8, key);
    }
    archive = zu::test::archive_bytes(members);
}

void expect_refused_alike(saved_table& s, const damage& d) {
    SCOPED_TRACE(d.name);
    std::string file, archive;
    apply(s, d, file, archive);
    write_file(s.dir + "/bad.bin", file);
    zu::test::pack_backup(s.dir + "/bad.gz", archive, s.dir + "/packing.tar");
    std::vector<std::string> out = replies(s.dir, {"show all", "load t x bin bad.bin", "restore x bin bad.gz", "show all"});
    EXPECT_EQ(reason_of(out[1]), "bad_file: bad.bin is damaged: table t: " + d.what);
    EXPECT_EQ(reason_of(out[2]), "bad_file: bad.gz is damaged: table t: " + d.what);
    EXPECT_EQ(shell_test::mask_times(out[3]), shell_test::mask_times(out[0]));
}

// An end that is no calendar time, or a valid one off by a second, is refused by "load" and
// "restore" alike; the database stays as it was. The file and the backup as written load and
// restore.
TEST(ShellBroughtIn, LoadAndRestoreRefuseAlikeAnEndThatDisagreesWithTheRows) {
    saved_table s = save_both("end_disagrees", "2026-01-01 00:00:00", "2026-01-01 00:00:05");
    const damage cases[] = {
        {"month 13", time_bytes(2026, 13, 1, 0, 0, 5), 0, "its end 2026-13-01 00:00:05 disagrees with its rows"},
        {"minute 99", time_bytes(2026, 1, 1, 0, 99, 5), 0, "its end 2026-01-01 00:99:05 disagrees with its rows"},
        {"zero", std::string(end_bytes, '\0'), 0, "its end 0000-00-00 00:00:00 disagrees with its rows"},
        {"one second later", time_bytes(2026, 1, 1, 0, 0, 6), 0,
         "its begin 2026-01-01 00:00:00 and end 2026-01-01 00:00:06 disagree with its rows (the begin and the last "
         "row's key give 2026-01-01 00:00:05)"},
    };
    for (const damage& d : cases) expect_refused_alike(s, d);
    std::vector<std::string> out = replies(s.dir, {"load t x bin t.bin", "restore x bin b.gz", "show all"});
    EXPECT_TRUE(succeeded(out[0])) << out[0];
    EXPECT_TRUE(succeeded(out[1])) << out[1];
    EXPECT_EQ(shown_t(out[2]), "| t    | 2026-01-01 00:00:00 | 2026-01-01 00:00:05 | 2     | 4     |");
}

// A last row whose key passes the last time there is, its end written as the wrapped time a raw
// import once gave it, is refused as such by both; the rows up to the last time are taken.
TEST(ShellBroughtIn, LoadAndRestoreRefuseARowPastTheLastTime) {
    saved_table s = save_both("key_past_last", "65535-12-31 23:59:58", "65535-12-31 23:59:59.999999999");
    expect_refused_alike(s, {"1000 s after the begin", time_bytes(0, 1, 1, 0, 16, 38), 1000 * ns_per_second,
                             "its last row's time is past 65535-12-31 23:59:59.999999999, the last one a table can "
                             "hold"});
    std::vector<std::string> out = replies(s.dir, {"load t x bin t.bin", "restore x bin b.gz", "show all"});
    EXPECT_TRUE(succeeded(out[0])) << out[0];
    EXPECT_TRUE(succeeded(out[1])) << out[1];
    EXPECT_EQ(shown_t(out[2]), "| t    | 65535-12-31 23:59:58 | 65535-12-31 23:59:59.999999999 | 2     | 4     |");
}

// What the shell prints before its first prompt: its version line, what the start says, and the
// lines of a missing init.tdb.
std::string start_lines(const std::string& dir) {
    std::string out = shell_test::run_piped(dir, "exit\n").output;
    return out.substr(0, out.find("qlx_voru_local:>"));
}

const std::string banner =
    "qlx_voru_local version: 0.2.2-27@linux-x86_64 by qlx_voru developers, mail: qlx_voru@localhost. code: tesk.\n";
const std::string no_script = "unable to open file init.tdb\nload init.tdb failed\n";

// A folder as an earlier build's raw import left it, or one damaged so: t's last row past the last
// time there is. The start sets t aside, naming it, as the rest of what load and restore refuse, so
// no push goes out of time order and no save or backup writes what its load or restore refuses;
// the row file stays as it was.
TEST(ShellBroughtIn, TheStartSetsAsideATableWhoseLastRowIsPastTheLastTime) {
    struct {
        const char* name;
        uint64_t last_key; // from the begin, 65535-12-31 23:59:58
        std::string end;   // in tdb.meta
    } cases[] = {
        {"the end the wrapped time", 3 * ns_per_second, time_bytes(0, 1, 1, 0, 0, 1)},
        {"the end no calendar time", 2 * ns_per_second, time_bytes(65535, 12, 31, 23, 59, 60)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = make_work_dir("start_past_last");
        std::vector<std::string> made = replies(dir, {"create t a i32", "push x t a values 1 at 65535-12-31 23:59:58",
                                                      "push x t a values 2 at 65535-12-31 23:59:59"});
        for (const std::string& reply : made) ASSERT_TRUE(succeeded(reply)) << reply;
        std::string rows = read_file(dir + "/tdb/t");
        const size_t row_bytes = rows.size() / 2;
        rows.replace(row_bytes, row_bytes, with_key(rows.substr(row_bytes), c.last_key));
        write_file(dir + "/tdb/t", rows);
        std::string meta = read_file(dir + "/tdb.meta");
        meta.replace(meta.size() - count_bytes - end_bytes, end_bytes, c.end);
        write_file(dir + "/tdb.meta", meta);

        EXPECT_EQ(start_lines(dir),
                  banner +
                      "table \"t\" set aside: its last row's time is past 65535-12-31 23:59:59.999999999, the last "
                      "one a table can hold; it is not loaded, and its row file tdb/t stays as it is\n"
                      "the damaged tdb.meta is kept as tdb.meta.damaged\n" +
                      no_script);
        EXPECT_EQ(read_file(dir + "/tdb.meta.damaged"), meta);
        std::vector<std::string> out =
            replies(dir, {"show all", "push x t a values 99 at 65535-12-31 23:59:59", "save t x bin t.bin",
                          "save t x cmd t.sm", "backup x bin b.gz", "backup x cmd c.gz", "restore x bin b.gz",
                          "restore x cmd c.gz", "create t a i32"});
        EXPECT_EQ(shown_t(out[0]).substr(0, 12), "(no table t)");
        EXPECT_EQ(out[0].find("0000-"), std::string::npos) << out[0];
        for (size_t i : {1, 2, 3}) EXPECT_EQ(reason_of(out[i]), "no_such_table: no table named t");
        for (size_t i : {4, 5, 6, 7}) EXPECT_TRUE(succeeded(out[i])) << out[i];
        EXPECT_EQ(reason_of(out[8]), "file_exists: tdb/t is there already");
        EXPECT_EQ(read_file(dir + "/tdb/t"), rows);
    }
}

// What lies up to the last time there is opens as it stands, and the start says nothing: an empty
// table, one whose begin reached the catalogue before its first row did, and one whose last row is
// at the last time.
TEST(ShellBroughtIn, TheStartTakesInSilenceTablesUpToTheLastTime) {
    std::string dir = make_work_dir("start_up_to_last");
    std::vector<std::string> made =
        replies(dir, {"create e a i32", "create n a i32", "create t a i32", "push x t a values 1 at 65535-12-31 23:59:58",
                      "push x t a values 2 at 65535-12-31 23:59:59.999999999"});
    for (const std::string& reply : made) ASSERT_TRUE(succeeded(reply)) << reply;
    // n's record, the second, its begin where a push cut off before its row would have saved it.
    // A record here: name length (8), name (1), field count (8), the field (33), width (8), begin.
    constexpr size_t record_bytes = 88;
    constexpr size_t begin_in_record = 8 + 1 + 8 + 33 + 8;
    std::string meta = read_file(dir + "/tdb.meta");
    ASSERT_EQ(meta[8 + record_bytes + 8], 'n');
    const std::string begin = time_bytes(65535, 12, 31, 23, 59, 59);
    meta.replace(8 + record_bytes + begin_in_record, begin.size(), begin);
    write_file(dir + "/tdb.meta", meta);

    EXPECT_EQ(start_lines(dir), banner + no_script);
    EXPECT_FALSE(shell_test::file_exists(dir + "/tdb.meta.damaged"));
    std::vector<std::string> out = replies(dir, {"show all"});
    EXPECT_EQ(shown_t(out[0]), "| t    | 65535-12-31 23:59:58 | 65535-12-31 23:59:59.999999999 | 2     | 4     |");
}

} // namespace
