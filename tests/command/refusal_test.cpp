// The reason a refused command leaves beside its false result: its code for each common refusal,
// its text, and that it belongs to the last command alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "command/command_entry.h"
#include "platform/fault_hook.h"
#include "tests/support/fault_injection.h"
#include "tests/support/temp_db.h"

namespace {

using zu::test::temp_db;

// Reads the reason of the latest command, so it has to be called before another command replaces
// that reason.
std::string reason_text() { return zu::db::last_refusal().text; }

// The cases share one database and run in order. They rely on each refused command leaving table t
// with its single row and no table u behind; a case that succeeded would change what later ones
// meet.
TEST(Refusal, EachCommonRefusalNamesItsCause) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    // The time of this row decides several cases: a push on 2024-01-01 comes before it, an update
    // at 03:04:06 misses it by one second, and an update at 03:04:05 finds it, so there the
    // unknown field c is what refuses.
    ASSERT_TRUE(db.ok("push into t a values 1 at 2024-01-02 03:04:05"));
    // The export and save cases need this file in place, or they would write it instead of being
    // refused with file_exists.
    zu::test::write_file("taken.csv", "x");
    struct {
        const char* command;
        const char* code;
        const char* text; // the reason's text holds this
    } cases[] = {
        {"nonsense", "unknown_command", "no command starts with 'n'"},
        {"create t a i32", "table_exists", "table t exists"},
        {"create u a", "bad_syntax", "usage: create"},
        {"create u a i32 b", "bad_syntax", "a field without its type"},
        {"create u a nosuchtype", "bad_syntax", "no type named nosuchtype"},
        {"create u a i32 a u08", "bad_syntax", "field a named twice"},
        {"drop nosuch", "no_such_table", "no table named nosuch"},
        {"drop t u", "bad_syntax", "usage: drop"},
        {"truncate nosuch", "no_such_table", "no table named nosuch"},
        {"field_of nosuch", "no_such_table", "no table named nosuch"},
        {"push into nosuch a values 1", "no_such_table", "no table named nosuch"},
        {"push into t a values x1", "bad_value", "a takes no value x1"},
        {"push into t c values 1", "no_such_field", "no field named c"},
        {"push into t a values 2 at 2024-01-01 00:00:00", "out_of_order_time", "before the last row of t"},
        {"push into t a values 2 at 2024-13-01 00:00:00", "bad_value", "no date and time"},
        {"update t set a 5 at 2024-01-02 03:04:06", "no_row_at_time", "no row of t at that time"},
        {"update t set c 5 at 2024-01-02 03:04:05", "no_such_field", "no field named c"},
        {"view t a btw 2025-01-01 00:00:00 2025-01-02 00:00:00", "no_row_at_time", "no row of t in that range"},
        {"view t a@end", "bad_syntax", "no aggregate named @end"},
        {"drop \"a\\nb\"", "no_such_table", "no table named a?b"}, // one line, whatever the name holds
        {"update nosuch set a 5 at 2024-01-02 03:04:05", "no_such_table", "no table named nosuch"},
        {"view nosuch a", "no_such_table", "no table named nosuch"},
        {"view t c", "no_such_field", "no field named c"},
        {"export t to csv taken.csv", "file_exists", "taken.csv is there already"},
        {"save t to binary taken.csv", "file_exists", "taken.csv is there already"},
        {"export t to csv tdb/t", "bad_path", "would replace the database's own files"},
        {"load t from binary missing.bin", "bad_path", "no file named missing.bin"},
        {"import t from csv missing.csv", "bad_path", "no file named missing.csv"},
        {"load t from nomode x.bin", "bad_syntax", "no mode named nomode"},
        {"save t to nomode new.out", "bad_syntax", "no mode named nomode"},
        {"export t to xml new.xml", "bad_syntax", "no format named xml"},
        {"backup x", "bad_syntax", "usage: backup"},
        {"restore from binary missing.tar.gz", "bad_path", "no file named missing.tar.gz"},
    };
    // No command runs between the two checks, so the code and the text describe the same refusal.
    // The text is searched for a part, which leaves the words around it free.
    for (const auto& c : cases) {
        EXPECT_EQ(db.refusal_of(c.command), c.code) << c.command;
        EXPECT_NE(reason_text().find(c.text), std::string::npos) << c.command << ": " << reason_text();
    }
}

TEST(Refusal, TheReasonBelongsToTheLastCommandOnly) {
    temp_db db;
    EXPECT_EQ(db.refusal_of("drop nosuch"), "no_such_table");
    // A success clears it; an empty command still says why.
    ASSERT_TRUE(db.ok("create t a i32"));
    // After a success the code is none, so the no_such_table of the drop above does not linger.
    EXPECT_EQ(zu::db::last_refusal().code, zu::db::refusal_code::none);
    EXPECT_EQ(db.refusal_of(""), "bad_syntax");
    // A reserved code has no handler to say why: the entry says so itself.
    EXPECT_EQ(db.refusal_of(std::string("\x05", 1)), "unknown_command");
    zu::result_set rs;
    // With a null first argument the call returns false and leaves the general code failed. The 6
    // is the byte length of the command text.
    EXPECT_FALSE(zu::db::voru_execute(nullptr, "show x", 6, rs));
    EXPECT_EQ(zu::db::last_refusal().code, zu::db::refusal_code::failed);
}

TEST(Refusal, ATableWithoutItsRowFileIsAnIoErrorNamingTheFile) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    ASSERT_TRUE(db.ok("push x t a values 1 at 2024-01-01 00:00:00"));
    // The row file is swapped while the database is closed, so the commands after the reopening
    // meet the directory and not the file used for the push.
    db.close();
    std::filesystem::remove("tdb/t");
    std::filesystem::create_directory("tdb/t"); // no row file can be opened in its place
    db.open();
    // The import needs a source file that exists; without one it could be refused as bad_path
    // before the table's row file matters.
    zu::test::write_file("in.csv", "2024-01-03 00:00:00,4\n");
    const std::string named = "table \"t\": its row file tdb/t cannot be opened: Is a directory";
    for (const char* command : {"view t a", "push x t a values 2 at 2024-01-02 00:00:00",
                                "update t set a 3 at 2024-01-01 00:00:00", "export t to csv t.csv",
                                "save t to binary t.bin", "import t from csv in.csv",
                                // Truncate makes the row file anew, and says so when it cannot.
                                "truncate t"}) {
        EXPECT_EQ(db.refusal_of(command), "io_error") << command;
        EXPECT_EQ(reason_text(), named) << command;
    }
    // Binary requests look the table up the same way.
    std::string append("\x08\x01\x00t", 4);
    // The first part is given its length of 4 because it holds a zero byte, where a plain C string
    // would end. Twelve zero bytes bring the request to 16.
    append.append(8 + 4, '\0');
    EXPECT_EQ(db.refusal_of(append), "io_error");
    EXPECT_EQ(reason_text(), named);
}

// A failed file step names the file, or the table, and the system's error; nothing changes.
TEST(Refusal, AFailedFileStepNamesWhatFailed) {
    using zu::platform::fault_step;
    // The cases share one table, and each expects the row at 2024-01-01 to have survived the
    // failures before it. As the texts show, an injected write failure reads as a full device and
    // an injected open failure as an input/output error.
    struct {
        const char* command;
        fault_step step;
        uint64_t nth; // this step of its kind in the command fails
        const char* text;
    } cases[] = {
        {"push x t a values 2 at 2024-01-02 00:00:00", fault_step::write, 1, "the row cannot be written to t: No space left on device"},
        // An update takes the blocks of its record first, then stores the record, then writes the row.
        {"update t set a 5 at 2024-01-01 00:00:00", fault_step::write, 1, "the update record tdb.redo cannot be made: No space left on device"},
        {"update t set a 5 at 2024-01-01 00:00:00", fault_step::write, 3, "the row of t cannot be written: No space left on device"},
        {"truncate t", fault_step::write, 1, "the row file of t cannot be cut: No space left on device"},
        {"drop t", fault_step::open, 1, "tdb.drop cannot be written: Input/output error"},
    };
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    ASSERT_TRUE(db.ok("push x t a values 1 at 2024-01-01 00:00:00"));
    for (const auto& c : cases) {
        std::string code;
        {
            // The fault lives only in this block, so it cannot disturb the comparisons below or
            // the next case. The mask limits the count to one kind of step: with write and 3, two
            // writes of the update pass and the third fails.
            zu::test::fault_scope fault(c.nth, zu::platform::fault_action::fail, zu::platform::fault_step_bit(c.step));
            code = db.refusal_of(c.command);
            // Shows that the command reached the chosen step. If it made fewer steps of that kind,
            // the fault would stay unused and the case would prove nothing.
            EXPECT_TRUE(fault.fired()) << c.command;
        }
        EXPECT_EQ(code, "io_error") << c.command;
        EXPECT_EQ(reason_text(), c.text) << c.command;
    }
    // After the failed push, updates, truncate and drop, the table still answers with one row
    // whose a is 1, neither 5 nor 2.
    zu::test::outcome r = db.run("view t a");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.rs.rows.size, 1u);
    EXPECT_EQ(zu::test::cell_u64(r.rs.rows[0].cells[1]), 1u);
}

TEST(Refusal, AnAllocationFailureIsOutOfMemory) {
    temp_db db;
    std::string code;
    {
        // The first allocation step inside the command fails. The scope closes before the code is
        // compared, so the comparison runs without the fault.
        zu::test::fault_scope fault(1, zu::platform::fault_action::fail,
                                    zu::platform::fault_step_bit(zu::platform::fault_step::allocate));
        code = db.refusal_of("create t a i32");
        ASSERT_TRUE(fault.fired());
    }
    EXPECT_EQ(code, "out_of_memory");
}

} // namespace
