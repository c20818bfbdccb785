// Reading the server's reply to one command and printing it: the table with the time the command
// took, or the failure line.
//
// A reply is one frame (client/reply_frame.h) whose first payload byte is the status (0 success,
// 1 failure) and whose rest is, on success, the encoded result set.
#pragma once

#include <cstdint>

namespace zu::client {

// Steady-clock nanoseconds taken just before the current command was sent.
extern uint64_t command_start_ns;
uint64_t steady_now_ns();

// Prints what a whole reply frame (length field included) says: the table and "execute
// successful" with the time. Anything short of a table shown whole ends with "execute failed" and
// the time, as a failure reply does: a body that does not decode or a table that memory cannot
// show (a message naming the fault first), a status byte other than 0 and 1 (a message that the
// reply was not understood).
void reply_print(const char* frame, int32_t elapsed_us);

// Receives the reply to the command just sent, over as many receives as it takes, and prints it.
// A reply whose block cannot be had is read and dropped with a message and the failure line, and
// counts as handled. False when the connection failed or the reply can never end (a message is
// printed, and the failure line for a reply that can never end; the caller closes the socket).
bool client_read_reply(int socket);

} // namespace zu::client
