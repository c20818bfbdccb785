// Random and mutated command texts and catalogue files: the engine answers, never crashes. Run under
// the sanitizers to catch out-of-bounds reads; the iteration counts stay modest.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/catalogue.h"
#include "tests/support/temp_db.h"

namespace {

namespace fs = std::filesystem;
using zu::test::temp_db;

// Every table in the catalogue walks in order, agrees with the count and has a row file path.
void check_catalogue(temp_db& db) {
    uint64_t n = 0;
    const zu::db::table* previous = nullptr;
    for (auto* node = db.db->catalogue.first(); node; node = zu::db::catalogue_map::next(node)) {
        const zu::db::table* t = node->value;
        // ASSERT_EQ on two char pointers compares addresses, so the key must point at the table's
        // own name and not at an equal copy.
        ASSERT_EQ(node->key.text, t->name.data);
        // Strictly less, so a name stored twice fails here just as a wrong order does.
        if (previous) {
            ASSERT_LT(zu::adt::xstring::compare(previous->name, t->name.data, t->name.length), 0);
        }
        previous = t;
        ++n;
    }
    ASSERT_EQ(n, db.db->catalogue.count);
    zu::test::outcome shown = db.run("show x");
    ASSERT_TRUE(shown.ok);
    ASSERT_EQ(shown.rs.rows.size, n);
}

// Command words, types and names are mixed with awkward pieces: path-like names, unfinished quotes
// and an escape above the last Unicode code point, 0x10FFFF. The NUL entry needs its explicit
// length, since a plain literal would give an empty string.
const std::vector<std::string> vocabulary = {
    "create", "drop", "truncate", "show", "field_of", "push", "view", "update", "save", "load", "export",
    "import", "backup", "restore", "t", "u", "CON", "..", "a/b", "x", "i32", "u08", "string", "datetime",
    "date", "time", "double", "dog", "\"", "\"a b\"", "\"\\x41\"", "\"\\U0011FFFF\"", "\\", "at", "values",
    "+1s", ">5ns", "\\3D", "*", "max", "btw", "", " ", "\t", std::string("\0", 1), "\xC3\xA9",
};

// A well-formed table command, so that mutations start from texts that reach deep into handlers.
std::string shaped_command(std::mt19937_64& rng) {
    static const char* names[] = {"t", "u", "v", "\"a b\"", "w"};
    static const char* types[] = {"i08", "u16", "i32", "u64", "float", "double", "string", "date", "time",
                                  "datetime"};
    // So few names make drop, truncate and field_of often hit a table that an earlier create made.
    std::string name = names[rng() % 5];
    switch (rng() % 5) {
    case 0: {
        std::string command = "create " + name;
        // One to four fields drawn from f0 to f4, so a create can name the same field twice, as in
        // "create t f2 i32 f2 date".
        for (int f = 1 + rng() % 4; f > 0; --f)
            command += " f" + std::to_string(rng() % 5) + " " + types[rng() % 10];
        return command;
    }
    case 1: return "drop " + name;
    case 2: return "truncate " + name;
    case 3: return "field_of " + name;
    default: return "show x";
    }
}

// Half the texts are shaped commands, a quarter of which get one byte replaced; the rest are
// strings of vocabulary words.
std::string random_command(std::mt19937_64& rng) {
    if (rng() % 2 == 0) {
        std::string command = shaped_command(rng);
        if (rng() % 4 == 0) command[rng() % command.size()] = static_cast<char>(rng());
        return command;
    }
    std::string command;
    // Zero words leave the text empty, which is why the mutation below checks for that before
    // taking a remainder by the size.
    size_t words = rng() % 8;
    for (size_t i = 0; i < words; ++i) {
        if (i) command += rng() % 10 == 0 ? "  " : " ";
        command += vocabulary[rng() % vocabulary.size()];
    }
    // Mutate a few bytes now and then.
    if (!command.empty() && rng() % 3 == 0) {
        // k starts at 0 to 3 and runs down to 0, so one to four bytes change.
        for (int k = rng() % 4; k >= 0; --k) command[rng() % command.size()] = static_cast<char>(rng());
    }
    if (rng() % 20 == 0) command.insert(0, 1, static_cast<char>(rng() % 0x16));
    return command;
}

TEST(Fuzz, RandomCommandsKeepTheCatalogueSound) {
    temp_db db;
    std::mt19937_64 rng(20240611);
    for (int i = 0; i < 3000; ++i) {
        std::string command = random_command(rng);
        zu::test::outcome r = db.run(command);
        // A filled result set keeps one cell per column in every row.
        for (uint64_t row = 0; row < r.rs.rows.size; ++row)
            ASSERT_EQ(r.rs.rows[row].cells.size, r.rs.columns.size) << command;
        if (i % 100 == 0) {
            check_catalogue(db);
            if (::testing::Test::HasFatalFailure()) return;
        }
        // Falls after commands 1000, 2000 and 3000, so the check after the loop sees a catalogue
        // that has just been reopened.
        if (i % 1000 == 999) db.reopen();
    }
    check_catalogue(db);
}

TEST(Fuzz, MutatedCatalogueFilesLoadSafely) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32 b string c datetime"));
    ASSERT_TRUE(db.ok("create u x u08"));
    ASSERT_TRUE(db.ok("create v p double q date r time s i64"));
    db.close();
    const std::string good = zu::test::read_file("tdb.meta");
    std::mt19937_64 rng(77);
    for (int i = 0; i < 300; ++i) {
        // Each round damages a fresh copy, so faults do not pile up from round to round.
        std::string bytes = good;
        switch (rng() % 4) {
        case 0: // flip a few bytes
            for (int k = rng() % 6; k >= 0; --k) bytes[rng() % bytes.size()] = static_cast<char>(rng());
            break;
        case 1: // cut
            // The new size is below the old one, so at least one byte goes and the file may end up
            // empty.
            bytes.resize(rng() % bytes.size());
            break;
        case 2: // a huge length or count somewhere
            {
                // Leaves room for all eight bytes written from here. Read low byte first they make
                // 0x7FFFFFFFFFFFFFFF, the largest signed 64-bit value.
                size_t at = rng() % (bytes.size() - 8);
                for (int k = 0; k < 8; ++k) bytes[at + k] = static_cast<char>(k < 7 ? 0xFF : 0x7F);
            }
            break;
        default: // random bytes after a plausible count
            // 8 to 207 bytes: a low-byte-first count of 0 to 3, then noise where the tables would
            // be.
            bytes.resize(8 + rng() % 200);
            bytes[0] = static_cast<char>(rng() % 4);
            for (size_t k = 1; k < 8; ++k) bytes[k] = 0;
            for (size_t k = 8; k < bytes.size(); ++k) bytes[k] = static_cast<char>(rng());
            break;
        }
        zu::test::write_file("tdb.meta", bytes);
        db.open();
        // However damaged the file is, opening must still yield a database.
        ASSERT_NE(db.db, nullptr);
        check_catalogue(db);
        if (::testing::Test::HasFatalFailure()) return;
        for (auto* node = db.db->catalogue.first(); node; node = zu::db::catalogue_map::next(node)) {
            std::string name(node->value->name.c_str(), node->value->name.length);
            // The answer is ignored: a table that came out of a damaged file only has to survive
            // having its fields read.
            db.run("field_of \"" + name + "\"");
        }
        db.close();
    }
}

} // namespace
