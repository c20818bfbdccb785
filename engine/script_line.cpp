/*
 * Reads a script's statements one at a time into a single reused buffer and refuses lines that may
 * not run. start() must come before next(), whose text lasts only until the following call; next()
 * does not check usability itself.
 */
#include "engine/script_line.h"

#include <cstring>

#include "engine/refusal.h"
#include "engine/replay.h"
#include "platform/line_reader.h"

namespace zu::db {

bool script_line_usable(const char* line, uint64_t length) {
    const void* nul = length ? std::memchr(line, 0, length) : nullptr;
    if (nul) {
        auto at = static_cast<unsigned long long>(static_cast<const char*>(nul) - line);
        return refuse(refusal_code::bad_syntax, "byte %llu of the statement is a NUL byte", at + 1);
    }
    if (length > 0 && is_statement_code(line[0])) return refuse_script_statement(line, length);
    return true;
}

bool refuse_script_statement(const char* statement, uint64_t length) {
    // Stops at the first space or after 32 bytes, so a long line cannot flood the message: "drop
    // t" gives 4.
    uint64_t word = 0;
    while (word < length && word < 32 && statement[word] != ' ') ++word;
    return refuse(refusal_code::bad_file, "%.*s is no statement a script may run", int(word), statement);
}

script_lines::script_lines() : buffer_(new char[statement_line_limit + 2]) {}

void script_lines::start(std::FILE* in, uint64_t bytes) {
    in_ = in;
    left_ = bytes;
    length_ = 0;
    line_number_ = 0;
    // The first ++index_ wraps this to 0.
    index_ = UINT64_MAX;
}

script_lines::status script_lines::next() {
    for (;;) {
        ++line_number_;
        switch (platform::read_line(in_, left_, buffer_.get(), statement_line_limit, &length_)) {
        case platform::line_status::end_of_input: return status::end;
        // With no bytes left to read, a later next() cannot resume mid-line.
        case platform::line_status::failed: left_ = 0; return status::failed;
        case platform::line_status::too_long: left_ = 0; return status::too_long;
        case platform::line_status::line: break;
        }
        if (length_ == 0) continue;
        ++index_;
        return status::statement;
    }
}

} // namespace zu::db
