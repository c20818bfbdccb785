#include "base/message_sink.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace zu {

namespace {

void to_standard_output(const char* text, size_t length) {
    std::fwrite(text, 1, length, stdout);
    std::fflush(stdout);
}

std::atomic<message_sink_fn> current_sink{to_standard_output};

} // namespace

void set_message_sink(message_sink_fn sink) { current_sink.store(sink ? sink : to_standard_output); }

void message(const char* format, ...) {
    // Formatted on the stack: a message must not fail for want of memory.
    // Room for a refusal's whole text (4608 bytes) and the words around it.
    char text[8192];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    size_t length = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
    current_sink.load()(text, length);
}

} // namespace zu
