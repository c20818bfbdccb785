// The redo record of a row overwritten in place, as the next start finds it: a whole record makes
// its row whole and new, with a message; one cut short or damaged anywhere is never applied.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>

#include "base/message_sink.h"
#include "platform/fault_hook.h"
#include "store/row_redo.h"
#include "tests/support/fault_injection.h"
#include "tests/support/temp_db.h"

namespace {

namespace fs = std::filesystem;
using zu::platform::fault_action;
using zu::platform::fault_step;
using zu::platform::fault_step_bit;
using zu::test::read_file;
using zu::test::write_file;

std::string messages;
void keep_message(const char* text, size_t n) { messages.append(text, n); }

constexpr uint64_t row_bytes = 24; // a i64, b double: class 2
// Magic and checksum, the name "t" with its length, the offset, the row size, the row.
constexpr uint64_t record_bytes = 8 + 8 + 1 + 8 + 8 + row_bytes;
const char update_row_1[] = "update t x a 77 b 7.25 at 2026-01-01 00:00:01";

class RowRedo : public ::testing::Test {
protected:
    void SetUp() override {
        zu::set_message_sink(&keep_message);
        ASSERT_TRUE(db.ok("create t a i64 b double"));
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(db.ok("push x t a b values " + std::to_string(i) + " 0.5 at 2026-01-01 00:00:0" + std::to_string(i)));
        db.close();
        old_rows = read_file("tdb/t");
        messages.clear();
    }
    void TearDown() override { zu::set_message_sink(nullptr); }

    // The record an update leaves when the process ends right after writing it, before its row
    // (the file holds room for the widest record behind it).
    std::string record_of(const std::string& update) {
        write_file("tdb/t", old_rows);
        fs::remove(zu::store::redo_file);
        bool killed = zu::test::run_in_child([&] {
            zu::db::voru* engine = zu::db::voru_create();
            zu::result_set rs;
            // Write 1 reserves the record file's room, write 2 is the record.
            zu::platform::arm_fault(2, fault_action::cut_write, fault_step_bit(fault_step::write), UINT64_MAX);
            zu::db::voru_execute(engine, update.data(), update.size(), rs);
        });
        EXPECT_TRUE(killed);
        EXPECT_EQ(read_file("tdb/t"), old_rows) << "the row was written before the record";
        return read_file(zu::store::redo_file).substr(0, record_bytes);
    }
    // Row i of the row file as the next start leaves it.
    std::string row_after_start(uint64_t i) {
        db.open();
        EXPECT_NE(db.db, nullptr);
        db.close();
        return read_file("tdb/t").substr(i * row_bytes, row_bytes);
    }

    zu::test::temp_db db;
    std::string old_rows;
};

TEST_F(RowRedo, AWholeRecordMakesATornRowWholeAndNewAndIsNamed) {
    std::string record = record_of(update_row_1);
    std::string new_row = record.substr(record_bytes - row_bytes);
    ASSERT_NE(new_row, old_rows.substr(row_bytes, row_bytes));
    // The row cut off part-way: its first half new, the rest old.
    std::string torn = old_rows;
    torn.replace(row_bytes, 12, new_row.substr(0, 12));
    write_file("tdb/t", torn);

    EXPECT_EQ(row_after_start(1), new_row);
    EXPECT_NE(messages.find("table \"t\": an update of row 1 cut off by the end of the process was completed from tdb.redo"),
              std::string::npos)
        << messages;
    EXPECT_FALSE(fs::exists(zu::store::redo_file));
    std::string rows = read_file("tdb/t");
    EXPECT_EQ(rows.substr(0, row_bytes), old_rows.substr(0, row_bytes));
    EXPECT_EQ(rows.substr(2 * row_bytes), old_rows.substr(2 * row_bytes));
}

// Every prefix of a record, written over a cleared record of another update (as the file holds it
// between updates), and every record with one byte changed: the row is never touched.
TEST_F(RowRedo, ARecordCutShortOrDamagedIsDiscardedUnapplied) {
    std::string older = record_of("update t x a 5 b 1.5 at 2026-01-01 00:00:02");
    older.replace(0, 8, 8, '\0'); // cleared as a finished update leaves it
    std::string record = record_of(update_row_1);
    ASSERT_GT(older.size(), 0u);
    auto expect_discarded = [&](const std::string& file, const std::string& where) {
        write_file("tdb/t", old_rows);
        write_file(zu::store::redo_file, file);
        messages.clear();
        db.open();
        ASSERT_NE(db.db, nullptr) << where;
        db.close();
        EXPECT_EQ(read_file("tdb/t"), old_rows) << where;
        EXPECT_FALSE(fs::exists(zu::store::redo_file)) << where;
        EXPECT_EQ(messages.find("completed"), std::string::npos) << where << ": " << messages;
    };
    for (uint64_t n = 0; n < record.size(); ++n) {
        std::string file = older;
        file.replace(0, n, record.substr(0, n));
        expect_discarded(file, "cut after " + std::to_string(n) + " bytes");
        if (n > 0) {
            EXPECT_NE(messages.find("tdb.redo holds an update record cut short"), std::string::npos) << n << messages;
        }
    }
    for (uint64_t at = 0; at < record.size(); ++at) {
        std::string file = record;
        file[at] = static_cast<char>(file[at] ^ 0x10);
        expect_discarded(file, "byte " + std::to_string(at) + " changed");
    }
    // A cleared record is what every finished update leaves: nothing to tell.
    expect_discarded(older, "cleared");
    EXPECT_EQ(messages, "");
}

TEST_F(RowRedo, ARecordWhoseRowFileIsGoneOrShorterIsDiscardedWithAMessage) {
    std::string record = record_of(update_row_1);
    write_file("tdb/t", old_rows.substr(0, row_bytes));
    EXPECT_EQ(row_after_start(0), old_rows.substr(0, row_bytes));
    EXPECT_NE(messages.find("table \"t\": tdb.redo holds an update of row 1, which its row file tdb/t does not hold; discarded"),
              std::string::npos)
        << messages;
    EXPECT_FALSE(fs::exists(zu::store::redo_file));
}

// A record that cannot be applied is kept, and the database is not opened on rows it would leave
// torn; the next start completes it.
TEST_F(RowRedo, ARecordThatCannotBeAppliedKeepsTheDatabaseClosed) {
    std::string record = record_of(update_row_1);
    {
        zu::test::fault_scope fault(1, fault_action::fail, fault_step_bit(fault_step::write));
        db.open();
    }
    EXPECT_EQ(db.db, nullptr);
    EXPECT_EQ(read_file(zu::store::redo_file).substr(0, record_bytes), record);
    EXPECT_NE(messages.find("the update of row 1 held in tdb.redo cannot be completed"), std::string::npos) << messages;
    EXPECT_EQ(row_after_start(1), record.substr(record_bytes - row_bytes));
}

// An update run by a script load, whose row write fails part-way and whose put-back fails too,
// fails the load: the load puts the old table back, and the record, whose row lay in the new
// table's file, is dropped, never written into the old table's file that took its name again.
TEST_F(RowRedo, ARecordWhoseRowFileWasReplacedSinceIsDroppedUnapplied) {
    write_file("s.sm", "create t a i64 b double\npush into t a b values 5 5.5 at 2026-02-01 00:00:00\n"
                       "update t x a 9 b 9.5 at 2026-02-01 00:00:00");
    db.open();
    ASSERT_TRUE(db.ok("load t x cmd s.sm"));
    db.close();
    const std::string loaded = read_file("tdb/t");
    bool dropped = false;
    for (uint64_t n = 1;; ++n) {
        write_file("tdb/t", old_rows);
        db.open();
        ASSERT_NE(db.db, nullptr);
        ASSERT_TRUE(db.ok("drop t"));
        ASSERT_TRUE(db.ok("create t a i64 b double"));
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(db.ok("push x t a b values " + std::to_string(i) + " 0.5 at 2026-01-01 00:00:0" + std::to_string(i)));
        ASSERT_EQ(read_file("tdb/t"), old_rows);
        messages.clear();
        bool fired;
        {
            zu::test::fault_scope fault(n, fault_action::fail, fault_step_bit(fault_step::write), 12, 2);
            db.run("load t x cmd s.sm");
            fired = fault.fired();
        }
        db.reopen(); // what the next start makes of it
        db.close();
        std::string rows = read_file("tdb/t");
        EXPECT_TRUE(rows == old_rows || rows == loaded) << "writes " << n << " and " << n + 1 << " failing";
        EXPECT_FALSE(fs::exists(zu::store::redo_file)) << n;
        dropped |= messages.find("table \"t\": the update of row 0 held in tdb.redo is dropped: its row file tdb/t "
                                 "was replaced or cut since") != std::string::npos;
        if (!fired) break;
    }
    EXPECT_TRUE(dropped);
}

} // namespace
