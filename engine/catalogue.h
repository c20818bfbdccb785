// The database object, its tables and the catalogue file.
//
// `voru` holds the catalogue: a map from table name to table, ordered by xstring::compare (signed
// bytes, deliberately: every listing and file follows that order), and the engine lock. Each table
// owns its field descriptors and its row store; every map key is a view into the name of the object
// it maps to, so an entry leaves its map before the object is freed.
//
// Catalogue file "tdb.meta" in the working folder, all integers little-endian:
//   u64 table count N, then N records in name order: u64 name length L, the name, the table_blob.
// table_blob (also inside binary table files and backup archives):
//   u64 field count F, F field records in name order, u64 row width, begin (11 bytes), end
//   (11 bytes), u64 row count; 38 bytes after the field records.
// Field record (32 + n bytes): u64 name length n, the name, size code, kind, category, 5 reserved
//   zero bytes, u64 offset in the payload, u64 field size.
//
// Everything here runs under the engine lock held exclusively, or while the engine is created or
// closed, except where a function says otherwise. Under the shared lock the catalogue and every
// table's fields stand still, but rows come and go: appends into a table take its append_lock and
// publish what they added under its state_lock, an update takes its rewrite_lock, and readers work
// from a rows_seen taken once (see `table`).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/adt_tree.h"
#include "base/brief_lock.h"
#include "base/spinning_mutex.h"
#include "base/datetime.h"
#include "base/text_view.h"
#include "base/xstring.h"
#include "store/block_file.h"
#include "store/row_redo.h"
#include "engine/engine_lock.h"
#include "engine/field_types.h"
#include "platform/files.h"

namespace zu::db {

inline constexpr char catalogue_file[] = "tdb.meta";
inline constexpr char catalogue_backup_file[] = "tdb.meta.bak";
// A save is written here first and takes the catalogue's name only once it is complete.
inline constexpr char catalogue_temp_file[] = "tdb.meta.tmp";
// A drop names its table here (in the working folder, beside the catalogue) before the save that
// takes the table out, and removes the file once the row file is gone. Found at start, it names a
// row file to remove when the catalogue, loaded whole, no longer holds that table: the drop was
// saved and then cut off.
inline constexpr char drop_marker_file[] = "tdb.drop";
// A catalogue that did not load whole is kept here (or as "tdb.meta.damaged.N"); no save writes it.
inline constexpr char catalogue_damaged_file[] = "tdb.meta.damaged";

struct field_desc {
    type_code type{};
    uint64_t offset = 0; // byte offset in the row payload
    uint64_t size = 0;   // field size in bytes
    adt::xstring name;
};

using field_map = adt::adt_map<adt::text_view, field_desc*>;

// What a reader sees of a table's rows at one point: the count, the begin and the end taken
// together, and the row file as a block_file that counts exactly those rows, so a read of it never
// reaches a row appended later or one half written.
struct rows_seen {
    store::block_file rows{-1, 0}; // fd -1 when the table has no row file open
    datetime begin{};
    datetime end{};
    uint64_t row_count() const { return rows.row_count; }
};

// The key of `t` counted in nanoseconds from `begin`: 0 for a time before it; false when it lies so
// far after (about 584 years) that the key does not fit in 64 bits.
bool time_key_from(const datetime& begin, const datetime& t, uint64_t& key);

struct table {
    store::block_file* store = nullptr; // null when no row file could be opened
    field_map fields;                   // changed through field_list_add and field_list_clear
    uint64_t width = 0;                 // sum of the field sizes; decides the row class
    // begin, end and row_count change under the exclusive engine lock, or under append_lock with
    // the store written under state_lock too: a reader under the shared lock takes them with
    // rows_seen_now, never one by one.
    datetime begin{};                   // time of the first row; zero while empty
    datetime end{};                     // time of the last row; zero while empty
    uint64_t row_count = 0;
    // The time of the first row of this empty table while that row is being appended, zero
    // otherwise: the catalogue file holds it as the begin from before the row is written
    // (save_begin_of_first_row), yet no reader sees it until the row is published with it.
    // Changes under state_lock.
    datetime first_row_begin{};
    int store_error = 0;                // errno of the failed open when there is no row store
    adt::xstring name;

    // Under the shared engine lock, appends into one table go one at a time, in order, while reads
    // of it and commands on other tables go on: an append writes past every row a reader counted
    // and only then publishes the new count. Held by push, the binary push and the raw append.
    spinning_mutex append_lock;
    // Shared by the commands that read rows ("view", "export"), exclusive for an update, which
    // writes a row in place: a reader never sees a row half old and half new. Updates take it
    // whenever it is free, not in turn: each holds it for one row's read and write. Taken before
    // append_lock where both are taken, never the other way.
    engine_lock rewrite_lock{writer_order::first_come};
    // Guards begin, end and row_count for the moment an append publishes them and a reader takes
    // them; held for a few stores, never across I/O.
    mutable brief_lock state_lock;

    // The time key of t in this table: nanoseconds from begin to t, 0 for a time before begin.
    // False when t lies so far after begin (about 584 years) that the key does not fit in 64 bits;
    // such a time cannot be stored and every caller refuses it.
    bool time_key_of(const datetime& t, uint64_t& key) const;

    // True when the table has a row file open for reading and writing; it then has a row class,
    // since a row file opens only through one.
    bool has_rows_store() const { return store && store::block_file_is_open(*store); }
};

using catalogue_map = adt::adt_map<adt::text_view, table*>;

struct open_replacement; // engine/replace_journal.h

struct voru {
    catalogue_map catalogue; // changed through catalogue_add, catalogue_remove, catalogue_clear
    engine_lock lock;
    // Below the engine lock: the first row of an empty table saves the catalogue under the shared
    // lock, and two tables may do so at once; update and its redo record are one per database.
    std::mutex catalogue_save_lock;
    spinning_mutex redo_lock;
    platform::file_handle folder_lock;   // the data folder, locked against other processes
    platform::descriptor_reserve reserve; // so the catalogue can be saved with no descriptor free
    store::row_redo redo;                 // rows overwritten in place go through it
    // The load or restore under way, while one is: what its statements make, drop or load joins it.
    open_replacement* replacing = nullptr;
    // Set by the server for its clients, who may have fewer rights than the process: the file
    // names of "export", "save", "backup", "import", "load" and "restore" must then stay inside
    // the working folder and never name one of `guarded_files` (resolved paths). The local shell
    // and the library leave it off: their user already has that user's rights.
    bool confine_file_names = false;
    std::vector<std::string> guarded_files;
};

// The table's rows as they stand now, taken under its state_lock; any lock mode of the engine.
rows_seen rows_seen_now(const table& t);

// ---- the catalogue file ----

// Whole content of the file (binary read); empty when it cannot be opened or read.
adt::xstring load_file_text(const char* path);

class catalogue_witness;

// What a load of a catalogue found besides the tables it loaded.
struct catalogue_load_report {
    const catalogue_witness* previous = nullptr; // in: the previous catalogue, at start
    // in: the file the bytes came from (a backup restored): each table must then agree with its
    // rows whole (check_brought_in_table), or the load stops there, its reason stated.
    const char* brought_in_from = nullptr;
    bool damaged = false;       // a record disagreed with its row file in a way no crash explains
    std::vector<std::string> row_files_made; // tables whose missing row files were made, empty
    std::vector<std::string> set_aside; // tables not loaded for their times; their row files stay
};

// Adds the tables of a catalogue file's bytes to the catalogue, each with its row file reopened.
// Every read stays within the bytes given, and records are read to the end of the bytes whatever
// the count says. A damaged record is skipped with a message naming its table, and the load goes
// on: a record with a bad value (a field type, a size that is not its type's, a field past the
// row width, a width that is not the sum of the field sizes) is stepped over by its own lengths;
// where those lengths are damaged, the load goes on at the next place from which a sound record
// starts whose name sorts after the last one read. A name already present ("uk failed!table ... is
// exists!") and a name that is no valid file name (so no file outside the data folder is ever
// opened) are skipped as well. Each record is checked against its row file (check_row_file): the
// file's count and last row's time are taken where they disagree, and a table whose begin time
// disagrees with its rows, whose last row's time is past the calendar, or whose row file is
// missing while it counts rows, is set aside. A
// skipped or set-aside record leaves no table behind, and its row file, if any, stays on the disk
// untouched. Bytes brought in from a file (report->brought_in_from) are held to what a loaded
// table file is: the first table that disagrees with its row file stops the load, false with the
// reason stated, and tables added before it stay in the catalogue. True only when every record
// loaded and the count matched; `report`, when given, receives the rest.
bool load_catalogue(voru& db, const adt::xstring& bytes, catalogue_load_report* report = nullptr);

// The catalogue file's bytes.
adt::xstring serialize_catalogue(const voru& db);

// Writes "tdb.meta": the bytes go to "tdb.meta.tmp" (made anew, never through a link), are synced
// to the disk and checked, the current "tdb.meta" becomes "tdb.meta.bak" and the new file takes its
// name in one rename. Works with every other descriptor in use (db.reserve). A failure prints
// "save failed\n", states the reason (io_error naming the step of "tdb.meta.tmp" that failed and
// why, or out_of_memory), returns false and leaves "tdb.meta" as it was.
bool save_catalogue(voru& db);

// Before the first row of an empty table is appended at `at`: the catalogue is saved with `at` as
// the table's begin (and no rows), because the row's key counts from the begin and must never
// reach the disk without it. Every save of the catalogue writes that begin until the row is
// published (publish_appended_row) or forgotten, while readers still see the table empty, begin
// and end zero. False, nothing pending, when the save fails; the row must then not be appended. A
// table with rows needs no save and gets true at once. Called with the table's append_lock held.
bool save_begin_of_first_row(voru& db, table& t, const datetime& at);

// After a first row that was not appended: nothing is pending any more. An empty table whose begin
// reached the catalogue loads as empty, so the file may keep it.
void forget_begin_of_first_row(table& t);

// After a row appended at `at` is whole in the row file: it is counted and the end becomes `at`
// (the begin too for the `first` row of the file), in one step under the state_lock, so a reader
// sees the row with its times or neither.
void publish_appended_row(table& t, const datetime& at, bool first);

// Prints why a table has no row file open: "table "t": its row file tdb/t cannot be opened: ...".
// At start; a command on the table gives the same text as its reason.
void report_unopened_row_file(const table& t);

// ---- tables ----

// The table's table_blob.
adt::xstring table_serialize(const table& t);

// Fills a new table (its name set, no fields) from the blob at `blob`, reading at most `available`
// bytes, and opens its row file. Returns the bytes the blob took, or 0 for a damaged blob (the
// table then holds no fields). The stored width is kept even when the row file cannot be opened;
// the table then has no row store, and operations on it fail.
uint64_t table_deserialize(table& t, const uint8_t* blob, uint64_t available);

// The name of the first field the blob at `blob` (at most `available` bytes) lists twice; none
// when each is listed once or the blob does not read. A table read from such a blob keeps the first
// record of the name, so only the blob tells.
std::optional<adt::xstring> blob_field_listed_twice(const uint8_t* blob, uint64_t available);

// Reads the catalogue record at `bytes` (u64 name length, the name, the table_blob), reading at
// most `available` bytes, with the checks a catalogue load makes of each record: a name that is a
// valid file name and a blob whose values hold. Fills a new table `t` (named, no row file opened)
// and returns the record's bytes, or 0 when it is no such record.
uint64_t catalogue_record_read(table& t, const uint8_t* bytes, uint64_t available);

// Frees every field descriptor, the field map, the name and the table; the row store is not
// touched (free it with table_free_store first).
void table_free(table* t);

// Owning pointer for a table under construction: frees it with table_free (not its row store).
struct table_deleter {
    void operator()(table* t) const { table_free(t); }
};
using table_ptr = std::unique_ptr<table, table_deleter>;

// Row class of the table's width (row_class_count or more when none).
uint64_t table_row_class(const table& t);

// "tdb/" + name into `path`; false, leaving nothing to open or remove, when the name is no valid
// file name.
bool row_file_path(adt::text_view name, adt::xstring& path);

// Frees the table's row store (closing its row file) and nulls it; nothing when there is none.
void table_free_store(table& t);

// ---- membership ----
// The catalogue and each table's field list change only through these, which keep the map's count
// with its tree. A map's keys view the names of the objects they map to, so an object leaves its
// map before it is freed.

// Adds t under its name; false, changing nothing, when a table of that name is there already.
bool catalogue_add(voru& db, table* t);
// Takes the table of that name out of the catalogue without freeing it; the table, or null when
// there is none.
table* catalogue_remove(voru& db, adt::text_view name);
// Empties the catalogue without freeing the tables.
void catalogue_clear(voru& db);

// Adds a field descriptor under its name; false, changing nothing, when the name is taken (the
// caller still owns the descriptor then).
bool field_list_add(field_map& fields, field_desc* f);
// Frees every field descriptor and empties the list.
void field_list_clear(field_map& fields);

// Looks a table up by name; null when absent.
table* find_table(const voru& db, adt::text_view name);

// The table a command reads or writes rows of: null, with the command refused, when no table has
// the name (no_such_table) or its row file is not open (io_error, naming the file and why).
table* find_table_with_rows(const voru& db, adt::text_view name);

// Opens (making it when missing) the row file of a table without one, by the table's name and
// width. False, with the reason kept in store_error (0: no row class holds the width) for the
// commands that then fail on the table.
bool open_row_file(table& t);

// The reason of a command on a table whose row file is not open: io_error, "table "t": its row
// file tdb/t cannot be opened: <why>". Returns false.
bool refuse_unopened_row_file(const table& t);

// ---- engine life ----

// Creates the engine in the working folder: when the data folder "tdb" is missing it is created and
// the catalogue starts empty; otherwise what a crash left half-done is rolled back or removed
// (recover_data_folder) and "tdb.meta" is loaded when present, each record checked against its row
// file ("tdb.meta.bak" serves only as a witness there: no table is loaded from it), and every row
// file that no record names is named (engine/row_file_check.h). A "tdb.meta" that does not load
// whole, or that disagrees with the row files where no crash explains it, is copied to
// "tdb.meta.damaged" (or the first free "tdb.meta.damaged.N"), which no later save touches. The
// data folder stays locked against other
// processes until voru_close. Null when memory runs out, or, with a message naming the folder, when
// another process has it open, or when a half-done replacement could not be rolled back (its files
// are kept for the next start). No command may run before it returns.
voru* voru_create();

// Saves the catalogue, closes and frees every table's row file in name order, frees the tables,
// the catalogue and the engine. No command may run any more. Null is ignored.
void voru_close(voru* db);

} // namespace zu::db
