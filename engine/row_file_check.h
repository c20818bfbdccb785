// At start: each table's catalogue record checked against its row file, and the row files that no
// record names.
//
// Rows reach the row file at once, while a table's count, begin and end reach "tdb.meta" only at
// the next save; so a crash can leave a file with rows after the last save (or emptied by a
// truncate, or ending in a torn row), and that is no damage: the file's count and last row give the
// table. Anything else that disagrees is damage, and a damaged byte of "tdb.meta" must never move a
// table's rows in time, empty it or hide it without a message naming it. The row file is only read.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/catalogue.h"

namespace zu::db {

// The previous catalogue, "tdb.meta.bak", as a witness at start: for each table its fields, width
// and begin, which stay as they are while the table has rows, and which a damaged byte of
// "tdb.meta" cannot have changed there too.
class catalogue_witness {
public:
    // Reads "tdb.meta.bak" (as far as its records read whole); nothing when it is missing.
    void read();
    // The fields, width and begin held for a table of that name, as table_blob_head gives them;
    // null when the previous catalogue has no such table.
    const std::string* head_of(const adt::xstring& name) const;

private:
    std::map<std::string, std::string> heads_;
};

// The table's table_blob up to and with its begin: fields, width and begin.
std::string table_blob_head(const table& t);

enum class row_file_verdict {
    agrees,    // the record and its row file agree
    caught_up, // the file holds what a crash after the last save left: its count and end are taken
    mended,    // only the count or the end disagreed: the file's are taken; the record is damaged
    set_aside, // the begin disagrees with the rows, or the last row is past the calendar: not loaded
    unread,    // the row file could not be read: the record is taken as it stands, nothing mended
};

// Before t's row file is opened: a missing file, when the record counts rows, sets the table aside
// (an empty file made in its place would hide rows kept under another name, the true name of a
// damaged one say). One missing for a table without rows is left for the open to make
// (`caught_up`): a create cut off before its row file leaves that.
row_file_verdict check_row_file_there(const table& t);

// Compares table `t`, as read from "tdb.meta" with its row file open, with that file: its size
// against the count, the first row's key (0: the first row is at the begin), and the end against
// the begin plus the key of the last row the record counts. A last row whose time is past the
// calendar (ns_after_in_calendar) sets the table aside. Where the end disagrees and `previous`
// does not confirm the begin (by holding the same begin for the table), the begin cannot be told
// from the end, and the table is set aside; so is one whose fields differ from those `previous`
// holds with the same begin. Mends t's count and end in memory; every
// outcome but `agrees` is named in a message with the table and what disagrees. A table without an
// open row file is not compared (`agrees`). For a table brought in from a file, `disagreement` is
// given: no message is told, and it receives what disagrees first (empty when the verdict is
// `agrees`), for the refusal of the file.
row_file_verdict check_row_file(table& t, const catalogue_witness& previous, std::string* disagreement = nullptr);

// A table brought in from a file (a table file loaded, the catalogue of a backup restored), its row
// file open: checked as check_row_file checks it at start. What the start would mend or set aside is
// refused (bad_file, "<source> is damaged: table <t>: <what disagrees>"), a row file that cannot be
// read is io_error; nothing is told. `t` may have been mended in memory when false; the caller drops it then.
bool check_brought_in_table(table& t, const char* source);

// Names in a message every file of the data folder that no table of the catalogue and none of
// `set_aside` names (their rows are some table's, lost from a damaged or cut-short "tdb.meta"),
// with its size; each is left as it is. Returns how many were named.
uint64_t name_orphan_row_files(const voru& db, const std::vector<std::string>& set_aside);

// Names the tables whose missing row files the start made empty, once row files of no table were
// found beside them: a damaged name is the likely cause.
void name_row_files_made(const std::vector<std::string>& made);

} // namespace zu::db
