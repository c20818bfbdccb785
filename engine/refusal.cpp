#include "engine/refusal.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace zu::db {

namespace {

// Per thread: the server's workers run commands side by side, and each reads its own reason.
thread_local refusal current;

// Formats into a reason-sized buffer, cut when longer; empty when the format fails.
void format_text(char (&text)[sizeof current.text], const char* format, va_list args) {
    if (std::vsnprintf(text, sizeof text, format, args) < 0) text[0] = '\0';
}

} // namespace

const char* refusal_code_name(refusal_code code) {
    switch (code) {
    case refusal_code::none: return "none";
    case refusal_code::failed: return "failed";
    case refusal_code::unknown_command: return "unknown_command";
    case refusal_code::bad_syntax: return "bad_syntax";
    case refusal_code::no_such_table: return "no_such_table";
    case refusal_code::table_exists: return "table_exists";
    case refusal_code::no_such_field: return "no_such_field";
    case refusal_code::bad_value: return "bad_value";
    case refusal_code::out_of_order_time: return "out_of_order_time";
    case refusal_code::no_row_at_time: return "no_row_at_time";
    case refusal_code::file_exists: return "file_exists";
    case refusal_code::bad_path: return "bad_path";
    case refusal_code::bad_file: return "bad_file";
    case refusal_code::io_error: return "io_error";
    case refusal_code::out_of_memory: return "out_of_memory";
    }
    return "failed";
}

bool refuse(refusal_code code, const char* format, ...) {
    if (current.code != refusal_code::none) return false;
    current.code = code;
    va_list args;
    va_start(args, format);
    format_text(current.text, format, args);
    va_end(args);
    // Names and statements come from the request: a control byte among them must not break the
    // one line the shell prints and the server logs.
    for (char* c = current.text; *c; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) *c = '?';
    return false;
}

bool refuse_at(refusal_code code, const char* fallback, const char* place, ...) {
    char where[sizeof current.text];
    va_list args;
    va_start(args, place);
    format_text(where, place, args);
    va_end(args);
    if (current.code == refusal_code::none) return refuse(code, "%s: %s", where, fallback);
    size_t w = std::strlen(where), t = std::strlen(current.text);
    bool placed = std::strncmp(current.text, where, w) == 0 && current.text[w] == ':';
    if (placed || w + 2 + t >= sizeof current.text) return false;
    std::memmove(current.text + w + 2, current.text, t + 1);
    std::memcpy(current.text, where, w);
    current.text[w] = ':';
    current.text[w + 1] = ' ';
    return false;
}

bool refuse_io(const char* what, ...) {
    int error = errno; // before anything below can change it
    char text[sizeof current.text];
    va_list args;
    va_start(args, what);
    format_text(text, what, args);
    va_end(args);
    if (error == 0) return refuse(refusal_code::io_error, "%s", text);
    return refuse(refusal_code::io_error, "%s: %s", text, std::strerror(error));
}

bool refuse_no_table(adt::text_view name) {
    return refuse(refusal_code::no_such_table, "no table named %.*s", int(name.length), name.text);
}

const refusal& last_refusal() { return current; }

void refusal_clear() { current.code = refusal_code::none; }

} // namespace zu::db
