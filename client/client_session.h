// One whole client session: connect, log in, then the prompt loop until "exit" or the end of input.
#pragma once

#include "client/client_args.h"

namespace zu::client {

// Connects to settings.address:settings.port, logs in and runs the prompt loop on standard input
// and output. Returns 0 after "exit" and the end of input; 1 when the login fails (refused, or no
// readable answer); -1 when the connection cannot be made. The password in settings is overwritten once the login frame is out.
//
// After the connection is lost the socket is closed and never used again: command lines are
// refused with a message, the built-ins still work and "exit" still ends with 0.
int client_session(client_settings& settings);

} // namespace zu::client
