// Overwriting one stored row in place so that a killed process leaves it all old or all new.
//
// One positioned write of a wide row can be cut off part-way (a kill lands between two pages of
// it), leaving a row part old and part new. So an overwrite goes in three steps:
//   1. the redo record "tdb.redo" (in the working folder, beside the catalogue) receives the row
//      file's table name, the row's byte offset and the whole new row, behind a checksum;
//   2. the row is written over the old one;
//   3. the record is cleared (its magic and checksum zeroed), so it can never be applied again
//      later, over rows that other commands have changed since.
// At start (replay_row_redo) a whole record is written again over its row and removed; a record cut
// short fails its checksum, never reached its row and is discarded.
//
// Should step 2 fail part-way and the old row then not go back either, the row stays torn and the
// record is its only whole copy: it is pending. It is then kept (at close too) until its row is
// written: by redo_complete, which the engine calls before every command that may change rows, or by
// the next start.
//
// Record, integers little-endian: "qrd1", u32 CRC-32 of every byte after it, u64 name length, the
// name, u64 byte offset, u64 row bytes R, the R bytes of the row. The checksum stands in front and
// is cleared with the magic, so a record cut short over an older one can pass for neither.
//
// Like the row file itself (store/block_file.h) the steps are not synced: the record's bytes (stored
// into a shared mapping of its file) and the row's (written) belong to the system at once and
// reach the files in order through a kill of the process; a power cut may still lose them. No lock
// is taken: callers hold the engine lock exclusively, or the database's redo lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/text_view.h"
#include "base/xstring.h"
#include "platform/mapped_file.h"
#include "store/block_file.h"

namespace zu::store {

// The record's file, in the working folder.
inline constexpr char redo_file[] = "tdb.redo";

// One per database: the record file, opened and mapped by the first overwrite (a store into the
// mapping costs no system call, so a narrow row's update stays about as fast as its one write),
// and the prepared record.
struct row_redo {
    platform::mapped_file file;
    adt::xstring record;
    uint64_t offset = 0;    // of the prepared row in its row file
    uint32_t row_bytes = 0;
    // The record is whole in its file and its row torn (see above); `row_file` is the file the row
    // lies in (all zero when that could not be told), so the record is never written into another
    // file that took its name since.
    // Atomic: an append looks at it without the redo lock, which only an update takes.
    std::atomic<bool> pending{false};
    adt::xstring pending_record; // its bytes, as the file holds them
    platform::file_identity row_file;
};

// Starts a record for the row_bytes-byte row at byte `offset` of the row file of table `name`, with
// `row` as its image, and gives the image back for the caller to change (valid until the next call
// on `redo`). Throws std::bad_alloc when memory runs out.
uint8_t* redo_prepare(row_redo& redo, adt::text_view name, uint64_t offset, const uint8_t* row, uint32_t row_bytes);

// Puts the prepared image in place of the row in `bf` (the prepared name's row file), in the three
// steps above. `old_row` holds the row's bytes before: when the row cannot be written they are put
// back and the record cleared, so a false result leaves the old row (true: the new one); when they
// cannot be put back either, the record is left pending. errno tells why a step failed. Call
// redo_complete first: a record still pending must not be written over.
bool redo_overwrite(row_redo& redo, block_file& bf, const uint8_t* old_row);

// Completes a pending record: writes its row over the torn one and clears the record, with a
// message naming the table and the row. A record whose row file has gone from its name, or been
// replaced or cut short since, is cleared unapplied, with a message. True when nothing is pending
// (at once when nothing was); false, the record still pending, when the row cannot be written
// (errno tells why).
bool redo_complete(row_redo& redo);

// Clears a pending record unapplied, with the same message: its row lies in a file about to leave
// its name for good (a failed load removes the file it made and puts the old one back). The record
// names its file only by the table's name, so a start after a kill would write it into the old one.
void redo_drop_pending(row_redo& redo);

// The table and the row index of the pending record, for reasons.
adt::text_view redo_pending_table(const row_redo& redo);
uint64_t redo_pending_row(const row_redo& redo);

// At start, before any row file is opened and before unfinished replacements are rolled back (the
// record's row may be a replacement's new file, which the roll-back then removes). A whole record
// is written over its row, synced and removed, with a message naming the table and the row; one
// cut short, damaged or cleared is removed (a damaged one with a message). A record naming a row
// file that is gone or too short for the row is removed with a message. False, the record kept,
// when it could be neither applied nor read: the database must not be opened then.
bool replay_row_redo();

// At close: completes a pending record where it can, then closes the record file and removes it,
// unless the record is still pending: the next start completes it then.
void close_row_redo(row_redo& redo);

} // namespace zu::store
