// Frames and replies without a network: login frame reading and the refusal of result sets that a
// reader could not decode.
#include <gtest/gtest.h>

#include <string>

#include "base/little_endian.h"
#include "engine/result_set.h"
#include "engine/wire_buffer.h"
#include "wire/wire.h"
#include "tests/server/server_harness.h"
#include "tests/support/temp_db.h"

namespace {

using namespace zu::server;

TEST(Wire, LoginFrameLengths) {
    struct login_case {
        const char* name;
        std::string payload;
        bool ok;
        std::string user, password;
    } cases[] = {
        {"user and password", server_test::login_payload("ann", "pw"), true, "ann", "pw"},
        {"both empty", server_test::login_payload("", ""), true, "", ""},
        {"extra bytes ignored", server_test::login_payload("a", "b") + "xyz", true, "a", "b"},
        {"shorter than 4", std::string("\x01\x00", 2), false, "", ""},
        {"user length past the end", std::string("\x09\x00\x00\x00" "ab", 6), false, "", ""},
        {"password length past the end", server_test::login_payload("a", "bc").substr(0, 10), false, "", ""},
        {"huge user length", std::string("\xff\xff\xff\xff\x00\x00\x00\x00", 8), false, "", ""},
    };
    for (const auto& c : cases) {
        login_frame f;
        ASSERT_EQ(login_frame_parse(c.payload.data(), c.payload.size(), f), c.ok) << c.name;
        if (!c.ok) continue;
        EXPECT_EQ(std::string(f.user, f.user_length), c.user) << c.name;
        EXPECT_EQ(std::string(f.password, f.password_length), c.password) << c.name;
    }
}

TEST(Wire, ReplyOfAResultSet) {
    zu::test::temp_db db;
    ASSERT_TRUE(db.ok("create t a i32 s string"));
    ASSERT_TRUE(db.ok("push x t a s values 1 \"\" at 2024-01-01 00:00:00"));
    zu::adt::xstring reply;

    zu::result_set none;
    ASSERT_TRUE(command_reply_build(none, reply));
    EXPECT_EQ(std::string(reply.data, reply.length), std::string("\x01\x00\x00\x00\x00", 5)) << "no columns";

    auto view = db.run("view t a s");
    ASSERT_TRUE(view.ok);
    ASSERT_TRUE(command_reply_build(view.rs, reply));
    zu::adt::xstring body;
    zu::result_set_to_wire(view.rs, body);
    EXPECT_EQ(reply.length, 5 + body.length);
    EXPECT_EQ(std::string(reply.data + 5, body.length), std::string(body.data, body.length));
    // The empty string cell ends the body with its two length bytes.
    EXPECT_EQ(std::string(reply.data + reply.length - 2, 2), std::string("\x00\x00", 2));

    // A row whose cell has another type than the first row's cannot be decoded: refused.
    zu::result_set mixed = view.rs;
    mixed.rows.push_back(mixed.rows[0]);
    mixed.rows[1].cells[1] = zu::value_cell{};
    EXPECT_FALSE(result_set_wire_consistent(mixed));
    EXPECT_FALSE(command_reply_build(mixed, reply));
}

// A view's reply written in place: the head reserved first, the body behind it, the head filled
// in last; a payload past the 32-bit length is refused (the length is only counted, not backed).
TEST(Wire, InPlaceReplyHead) {
    zu::wire_buffer out;
    ASSERT_TRUE(reply_head_reserve(out));
    ASSERT_TRUE(out.reserve_more(3));
    out.append("abc", 3);
    ASSERT_TRUE(reply_head_fill(out));
    EXPECT_EQ(std::string(out.data, out.length), std::string("\x04\x00\x00\x00\x00" "abc", 8));

    uint64_t written = out.length;
    out.length = frame_header_bytes + max_payload_length;
    EXPECT_TRUE(reply_head_fill(out)) << "the largest payload";
    EXPECT_EQ(zu::load_le32(out.data), max_payload_length);
    out.length = frame_header_bytes + max_payload_length + 1;
    EXPECT_FALSE(reply_head_fill(out)) << "one byte more";
    out.length = written;
}

} // namespace
