// Reports to the system's service manager through its notify socket (the datagram socket named by
// the NOTIFY_SOCKET environment variable: a path, or an abstract name written with a leading "@").
// Messages are lines of KEY=VALUE: "READY=1", "STOPPING=1", "STATUS=...".
#pragma once

#include <cstddef>

namespace zu::platform {

// True when the process was started by a service manager that listens for reports.
bool service_notify_available();
// Sends one report; false when there is no notify socket or the send fails.
bool service_notify_send(const char* text, size_t length);

} // namespace zu::platform
