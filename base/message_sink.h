// The engine's diagnostics ("save failed", a damaged catalogue, a refused file, ...) go through one
// sink. By default they are written to standard output, as a console program shows them; a program
// without a console (the server run detached or as a service) points the sink at its log instead.
#pragma once

#include <cstddef>

namespace zu {

// Receives one finished message: the bytes as formatted, usually ending in a newline; not
// NUL-terminated. May be called from any thread that runs a command; it must be thread-safe.
using message_sink_fn = void (*)(const char* text, size_t length);

// Replaces the sink; null restores standard output. Set it before commands run.
void set_message_sink(message_sink_fn sink);

// Formats like printf ("%.*s" for counted texts) and hands the text to the sink. Long messages are
// cut at a few KiB.
[[gnu::format(printf, 1, 2)]] void message(const char* format, ...);

} // namespace zu
