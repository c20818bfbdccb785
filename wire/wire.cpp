/*
 * Builds and reads the protocol's frames, with integers stored little-endian. A reply is built in
 * one of two ways: command_reply_build encodes a result set into a string, while
 * reply_head_reserve and reply_head_fill bracket an encoding written straight into a wire buffer.
 * Both put the head first and fill in its length last, because the payload size is known only once
 * the encoding is there.
 */
#include "wire/wire.h"

#include <cstring>

#include "base/little_endian.h"

namespace zu::server {

const char success_reply[status_reply_bytes] = {1, 0, 0, 0, reply_success};
const char failure_reply[status_reply_bytes] = {1, 0, 0, 0, reply_failure};

bool login_frame_parse(const char* payload, uint64_t n, login_frame& out) {
    if (n < 4) return false;
    // Held in 64 bits so that the sums below cannot wrap: a length of 0xFFFFFFFF plus 8 would be 7
    // in 32 bits and pass the check.
    uint64_t user_length = load_le32(payload);
    // The 8 covers both length words, so the second one is known to lie inside the payload before
    // it is read.
    if (n < user_length + 8) return false;
    uint64_t password_length = load_le32(payload + 4 + user_length);
    if (n < user_length + 8 + password_length) return false;
    out.user = payload + 4;
    out.user_length = static_cast<uint32_t>(user_length);
    out.password = payload + 8 + user_length;
    out.password_length = static_cast<uint32_t>(password_length);
    return true;
}

namespace {

void append_u32(xstring& out, uint32_t v) {
    char bytes[4];
    store_le32(bytes, v);
    out.append_bytes(bytes, 4);
}

} // namespace

void login_frame_append(xstring& out, const char* user, uint32_t user_length, const char* password,
                        uint32_t password_length) {
    append_u32(out, 8 + user_length + password_length);
    append_u32(out, user_length);
    out.append_bytes(user, user_length);
    append_u32(out, password_length);
    out.append_bytes(password, password_length);
}

void command_frame_append(xstring& out, const char* request, uint32_t length) {
    append_u32(out, length);
    out.append_bytes(request, length);
}

void exit_frame_append(xstring& out) { append_u32(out, exit_frame_length); }

bool result_set_wire_consistent(const result_set& rs) {
    uint64_t columns = rs.columns.size;
    if (columns == 0 || rs.rows.size == 0) return true;
    const result_row& first = rs.rows[0];
    // Checked before the loop, since each row's cells are compared with first.cells at the same
    // index.
    if (first.cells.size != columns) return false;
    for (uint64_t r = 0; r < rs.rows.size; ++r) {
        const result_row& row = rs.rows[r];
        if (row.cells.size != columns) return false;
        for (uint64_t c = 0; c < columns; ++c) {
            const type_code& a = row.cells[c].type;
            const type_code& b = first.cells[c].type;
            if (a.size != b.size || a.kind != b.kind || a.category != b.category) return false;
        }
    }
    return true;
}

bool command_reply_build(const result_set& rs, xstring& out) {
    if (!result_set_wire_consistent(rs)) return false;
    out.resize(status_reply_bytes);
    out.data[4] = static_cast<char>(reply_success);
    result_set_to_wire(rs, out);
    // The status byte counts as payload: 12 bytes of encoding make out 17 bytes long and the
    // payload 13.
    uint64_t payload = out.length - frame_header_bytes;
    if (payload > max_payload_length) return false;
    store_le32(out.data, static_cast<uint32_t>(payload));
    return true;
}

bool reply_head_reserve(wire_buffer& out) {
    if (!out.reserve_more(status_reply_bytes)) return false;
    out.append(success_reply, status_reply_bytes);
    return true;
}

bool reply_head_fill(wire_buffer& out) {
    // A buffer without its head would make the unsigned subtraction below wrap.
    if (out.length < status_reply_bytes) return false;
    uint64_t payload = out.length - frame_header_bytes;
    if (payload > max_payload_length) return false;
    store_le32(out.data, static_cast<uint32_t>(payload));
    out.data[4] = static_cast<char>(reply_success);
    return true;
}

} // namespace zu::server
