// Both binary requests at row class 268 (262152-byte rows) on a thread with the engine's 1 MiB stack.
#include <gtest/gtest.h>

#include <string>

#include "engine/field_types.h"
#include "platform/thread.h"
#include "tests/ops/binary_request_util.h"

namespace zu::test {
namespace {

using text = request_bytes;

// Lays out a push and an append for a table of 1020 strings before the thread starts, then runs
// both, and a small replayed push, inside the callback of run_on_thread. The append and the last
// push take their times from the table's end, so the three must run in this order. The checks then
// read the first and last fields of each row and the size of the closed file.
TEST(BinaryBigRows, PushAndAppendAtRowClass268OnA1MiBStack) {
#ifdef VORU_SANITIZED
    GTEST_SKIP() << "sanitizer frames are larger than the engine's stack budget assumes";
#endif
    constexpr int fields = 1020; // 261120 bytes of strings, the narrowest width of class 268
    temp_db db;
    std::string create = "create big";
    for (int i = 0; i < fields; i++) create += " f" + std::to_string(i) + " string";
    ASSERT_TRUE(db.ok(create));
    ASSERT_EQ(row_class_of(261120), 268u);

    // Every field named, names first.
    text push = push_head("big").u8(0).u16(fields);
    for (int i = 0; i < fields; i++) push.name("f" + std::to_string(i));
    // With 0 after the head, all the names come first and all the values follow in the same order;
    // with 1, as in the last push below, each name is followed by its value.
    for (int i = 0; i < fields; i++) push.string_value(text::text_image("p" + std::to_string(i)));
    push.at(2024, 5, 1, 10);
    // A whole payload, each slot holding "r<i>".
    text append = append_head("big").at_end(1, 1000);
    // An append carries no names, so a field is found by its offset alone: f3 starts at byte 768.
    // Each image is therefore padded to its full 256 bytes.
    for (int i = 0; i < fields; i++) {
        std::string image = text::text_image("r" + std::to_string(i));
        append.raw(image).zeros(256 - image.size());
    }
    bool done = false;
    ASSERT_TRUE(platform::run_on_thread([&] {
        ASSERT_TRUE(run_exact(db, push.b));
        ASSERT_TRUE(run_exact(db, append.b));
        // Names a single field, so f0 of this row must read as empty. Its time is 1 ns after the
        // appended row, which itself lies 1000 ns after the first: 10:00:00.000001001.
        ASSERT_TRUE(run_exact(db, push_head("big").u8(1).u16(1).name("f1019").string_value(text::text_image("z")).at_end(1, 1).b, true));
        done = true;
    }));
    ASSERT_TRUE(done);
    outcome r = db.run("view big f0 f1019");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.rs.rows.size, 3u);
    EXPECT_EQ(time_points(r.rs), (std::vector<std::string>{"2024-05-01 10:00:00", "2024-05-01 10:00:00.000001",
                                                           "2024-05-01 10:00:00.000001001"}));
    EXPECT_EQ(cell_text(r.rs.rows[0].cells[2]), "p1019");
    EXPECT_EQ(cell_text(r.rs.rows[1].cells[1]), "r0");
    EXPECT_EQ(cell_text(r.rs.rows[1].cells[2]), "r1019");
    EXPECT_EQ(cell_text(r.rs.rows[2].cells[1]), "");
    EXPECT_EQ(cell_text(r.rs.rows[2].cells[2]), "z");
    db.close();
    EXPECT_EQ(read_file("tdb/big").size(), 3u * 262152u);
}

} // namespace
} // namespace zu::test
