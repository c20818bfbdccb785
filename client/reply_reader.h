// Reading the server's reply to one command and printing it: the table with the time the command
// took, or the failure line.
//
// A reply is one frame: u32 little-endian payload length N, then N bytes whose first is the status
// (0 success, 1 failure) and whose rest is, on success, the encoded result set. It may arrive over
// any number of receives; the caller gathers them in an accumulator that starts empty for each
// command and calls client_read_reply until the reply has been handled.
#pragma once

#include <cstdint>

#include "base/xstring.h"

namespace zu::client {

// Size of the process's one receive buffer; every receive of the client lands at its start.
inline constexpr uint64_t reply_buffer_bytes = 1u << 20;

// The receive buffer, allocated on first use and kept until the process ends.
char* reply_buffer();

// Steady-clock nanoseconds taken just before the current command was sent.
extern uint64_t command_start_ns;
uint64_t steady_now_ns();

enum class reply_state {
    incomplete, // fewer than the length field and N payload bytes so far
    whole,      // a whole frame is at the start of the bytes
    unusable,   // the length field holds all ones, which is no length: the frame can never end
};

reply_state reply_frame_state(const char* bytes, uint64_t n);

// Prints what a whole reply frame (length field included, any bytes after it ignored) says:
// "execute failed" with the time; the table and "execute successful" with the time; for a body
// that does not decode, a message naming the fault and no table; for a status byte other than 0
// and 1, a message that the reply was not understood.
void reply_print(const char* frame, int32_t elapsed_us);

// Performs one receive on the socket into the receive buffer, appends it to *accumulator and, when
// the reply is then whole, prints it and empties the accumulator (bytes past the frame are dropped).
// Once the length field is in, the accumulator takes room for the whole frame at once, so a reply
// is held once; when that room cannot be had, the rest of the reply is read and dropped, a message
// says so, and the reply counts as handled. Returns above 0 when a reply was handled, 0 when more
// bytes are needed, below 0 when the connection failed or the reply can never end (a message is
// printed; the caller closes the socket).
int client_read_reply(int socket, adt::string::xstring* accumulator);

} // namespace zu::client
