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

// Prints what a whole reply frame (length field included) says: "execute failed" with the time;
// the table and "execute successful" with the time; for a body that does not decode, a message
// naming the fault and no table; for a status byte other than 0 and 1, a message that the reply
// was not understood.
void reply_print(const char* frame, int32_t elapsed_us);

// Receives the reply to the command just sent, over as many receives as it takes, and prints it.
// A reply whose block cannot be had is read and dropped with a message, and counts as handled.
// False when the connection failed or the reply can never end (a message is printed; the caller
// closes the socket).
bool client_read_reply(int socket);

} // namespace zu::client
