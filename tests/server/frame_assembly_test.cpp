// Cutting received bytes into frames, without a network: every way a frame can arrive in pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/frame_assembly.h"
#include "wire/wire.h"
#include "tests/server/server_harness.h"

namespace {

using namespace zu::server;
using server_test::frame;
using server_test::login_payload;

const std::string exit_bytes("\xFF\xFF\xFF\xFF", 4);

// Feeds the stream in pieces ending at the given offsets the way a connection does: bytes are
// accumulated, and each whole frame is served and dropped in turn, what came behind it kept as the
// start of the next. Returns the payloads served, then "<exit>" or "<oversized>" when the stream
// ends the connection.
std::vector<std::string> assemble(const std::string& stream, const std::vector<size_t>& ends, uint32_t limit) {
    std::vector<std::string> out;
    std::string acc;
    size_t from = 0;
    for (size_t end : ends) {
        acc += stream.substr(from, end - from);
        from = end;
        for (;;) {
            frame_cut cut = frame_cut_of(acc.data(), acc.size(), limit);
            if (cut.status == frame_status::exit) return out.push_back("<exit>"), out;
            if (cut.status == frame_status::oversized) return out.push_back("<oversized>"), out;
            if (cut.status != frame_status::whole) break;
            EXPECT_GE(acc.size(), frame_header_bytes + cut.payload_length);
            out.push_back(acc.substr(frame_header_bytes, cut.payload_length));
            acc.erase(0, frame_header_bytes + cut.payload_length);
        }
    }
    return out;
}

TEST(FrameAssembly, EverySplitGivesTheSameFrames) {
    std::string login = login_payload("ann", "secret");
    struct stream_case {
        const char* name;
        std::string bytes;
        uint32_t limit;
        std::vector<std::string> served;
    } cases[] = {
        {"login frame", frame(login), max_login_payload_length, {login}},
        {"command frame", frame("show all"), max_payload_length, {"show all"}},
        {"empty command frame", frame(""), max_payload_length, {""}},
        {"exit frame", exit_bytes, max_payload_length, {"<exit>"}},
        {"exit before login", exit_bytes, max_login_payload_length, {"<exit>"}},
        {"oversized login, no payload sent", frame(std::string(max_login_payload_length + 1, 'p')).substr(0, 4),
         max_login_payload_length, {"<oversized>"}},
        {"oversized login", frame(std::string(max_login_payload_length + 1, 'p')), max_login_payload_length,
         {"<oversized>"}},
        {"largest login", frame(std::string(max_login_payload_length, 'p')), max_login_payload_length,
         {std::string(max_login_payload_length, 'p')}},
    };
    for (const auto& c : cases) {
        const std::string& s = c.bytes;
        EXPECT_EQ(assemble(s, {s.size()}, c.limit), c.served) << c.name << ", in one piece";
        for (size_t cut = 1; cut < s.size(); ++cut)
            EXPECT_EQ(assemble(s, {cut, s.size()}, c.limit), c.served) << c.name << ", cut at " << cut;
        std::vector<size_t> bytewise;
        for (size_t end = 1; end <= s.size(); ++end) bytewise.push_back(end);
        EXPECT_EQ(assemble(s, bytewise, c.limit), c.served) << c.name << ", byte by byte";
    }
}

TEST(FrameAssembly, WhatEachPrefixHolds) {
    std::string show = frame("show all"); // 4 + 8 bytes
    for (size_t n = 0; n <= show.size(); ++n) {
        frame_cut cut = frame_cut_of(show.data(), n, max_payload_length);
        frame_status want = n < 4 ? frame_status::partial_header
                            : n < show.size() ? frame_status::partial_payload
                                              : frame_status::whole;
        EXPECT_EQ(cut.status, want) << n;
        if (n >= 4) {
            EXPECT_EQ(cut.payload_length, 8u) << n;
        }
    }
    // The length field is little-endian, and a length above the limit is refused at once.
    std::string big("\x01\x10\x00\x00", 4); // 4097
    EXPECT_EQ(frame_cut_of(big.data(), 4, 4097).status, frame_status::partial_payload);
    EXPECT_EQ(frame_cut_of(big.data(), 4, 4096).status, frame_status::oversized);
    EXPECT_EQ(frame_cut_of(big.data(), 4, 4096).payload_length, 4097u);
    // The largest length that is not the exit frame.
    std::string largest("\xFE\xFF\xFF\xFF", 4);
    EXPECT_EQ(frame_cut_of(largest.data(), 4, max_payload_length).status, frame_status::partial_payload);
}

TEST(FrameAssembly, TwoFramesInOneRead) {
    // A client may send its next frame before the reply: the first frame's cut ends at its own
    // payload, and the bytes behind it are the next frame, however the stream is cut.
    std::string first = frame("show all"), second = frame("select * from t");
    std::string both = first + second;
    frame_cut cut = frame_cut_of(both.data(), both.size(), max_payload_length);
    EXPECT_EQ(cut.status, frame_status::whole);
    EXPECT_EQ(cut.payload_length, 8u);
    const std::vector<std::string> served{"show all", "select * from t"};
    EXPECT_EQ(assemble(both, {both.size()}, max_payload_length), served);
    for (size_t cut_at = 1; cut_at < both.size(); ++cut_at)
        EXPECT_EQ(assemble(both, {cut_at, both.size()}, max_payload_length), served) << cut_at;
    // An exit frame behind a command in one read ends the connection after the command.
    std::string then_exit = first + exit_bytes;
    EXPECT_EQ(assemble(then_exit, {then_exit.size()}, max_payload_length),
              (std::vector<std::string>{"show all", "<exit>"}));
}

} // namespace
