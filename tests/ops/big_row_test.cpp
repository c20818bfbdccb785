// The widest rows (row class 268, 262152 bytes) on a thread with the engine's 1 MiB stack.
#include <gtest/gtest.h>

#include <string>

#include "engine/field_types.h"
#include "platform/thread.h"
#include "tests/ops/ops_test_util.h"

namespace zu::test {
namespace {

// Builds one table of 1020 string fields on the test's own thread, then pushes, views, updates and
// aggregates its rows inside the callback given to run_on_thread, so those requests run within
// that thread's stack. Each cell's text names its row and field, as in v3_500, so a misplaced slot
// would show in the views. After the close, the size of the row file proves that five whole rows
// were written.
TEST(BigRows, PushViewAndUpdateAtRowClass268OnA1MiBStack) {
#ifdef VORU_SANITIZED
    GTEST_SKIP() << "sanitizer frames are larger than the engine's stack budget assumes";
#endif
    temp_db db;
    // 1020 string fields: 261120 bytes, the narrowest width of class 268.
    std::string create = "create big", names, values;
    for (int i = 0; i < 1020; i++) {
        create += " f" + std::to_string(i) + " string";
        names += " f" + std::to_string(i);
    }
    ASSERT_TRUE(db.ok(create));
    ASSERT_EQ(row_class_of(261120), 268u);

    // A failed ASSERT in the callback returns from the callback alone, so this flag is what tells
    // the test that every step was reached.
    bool done = false;
    ASSERT_TRUE(platform::run_on_thread([&] {
        for (int row = 0; row < 5; row++) {
            std::string vals;
            for (int i = 0; i < 1020; i++) vals += " v" + std::to_string(row) + "_" + std::to_string(i);
            ASSERT_TRUE(db.ok("push x big" + names + " values" + vals + " at 2024-05-01 10:00:0" + std::to_string(row)));
        }
        outcome r = db.run("view big f0 f1019");
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.rs.rows.size, 5u);
        EXPECT_EQ(cell_text(r.rs.rows[4].cells[2]), "v4_1019");
        r = db.run("view big f7 max 3"); // thinned with step 2: rows 0 and 2
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.rs.rows.size, 2u);
        EXPECT_EQ(cell_text(r.rs.rows[1].cells[1]), "v2_7");
        // The fields are named out of table order. The view after it also reads f500, which must
        // still hold v3_500: an update leaves the fields it does not name.
        ASSERT_TRUE(db.ok("update big x f1019 changed f0 also at 2024-05-01 10:00:03"));
        r = db.run("view big f0 f500 f1019 btw 2024-05-01 10:00:03 2024-05-01 10:00:03");
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.rs.rows.size, 1u);
        EXPECT_EQ(cell_text(r.rs.rows[0].cells[1]), "also");
        EXPECT_EQ(cell_text(r.rs.rows[0].cells[2]), "v3_500");
        EXPECT_EQ(cell_text(r.rs.rows[0].cells[3]), "changed");
        r = db.run("view big f1@max");
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(cell_text(r.rs.rows[0].cells[1]), "v4_1");
        done = true;
    }));
    EXPECT_TRUE(done);
    db.close();
    // Still five rows: the update rewrote its row in place and added none.
    EXPECT_EQ(read_file("tdb/big").size(), 5u * 262152u);
}

} // namespace
} // namespace zu::test
