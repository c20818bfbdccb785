// A line of a statement script (init.tdb, a script that "load" or "import" reads, the statements
// of a restored backup) is run as the same text typed at a shell would be: whole or not at all.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

namespace zu::db {

// The longest statement line a script may hold, wherever it is read. Room for the statements of
// every table a typed line can create: its field names (a typed line of up to 1 MiB, each byte
// written back as at most four), a whole row of values (at most five bytes of text per byte of the
// widest row) and the words around them. "save" and "backup" refuse a table whose statements
// would be longer rather than write what no load or restore reads back.
inline constexpr uint64_t statement_line_limit = (uint64_t(8) << 20) - 1;

// True when the line may run as a statement. A line holding a NUL byte is refused (bad_syntax,
// naming the byte, counted from 1), as a shell refuses such a typed line: no script the programs
// write holds one, since a statement writes every string in its escaped form. So is a line whose
// first byte is no text byte (bad_file, as any statement a script may not run): replay would take
// that byte for the code of a stored statement and run the rest unchecked.
bool script_line_usable(const char* line, uint64_t length);

// Refuses the statement as one no script may run (bad_file), naming its first word. Returns false.
bool refuse_script_statement(const char* statement, uint64_t length);

// The statements of a script, read line by line (platform/line_reader.h) from an open stream that
// stays the caller's. Empty lines are skipped, as a shell skips them; every other line is a
// statement, and one longer than statement_line_limit stops the reading.
class script_lines {
public:
    enum class status { statement, end, too_long, failed };

    script_lines();
    // Starts on `in`, reading no more than `bytes` bytes of it; counts start again.
    void start(std::FILE* in, uint64_t bytes = UINT64_MAX);
    // The next statement; too_long and failed end the reading.
    status next();

    const char* text() const { return buffer_.get(); }
    uint64_t length() const { return length_; }
    // The line of the statement (or of the line too long) in the file, from 1, blank lines counted.
    uint64_t line_number() const { return line_number_; }
    // The statement's place among the statements, from 0.
    uint64_t index() const { return index_; }

private:
    std::unique_ptr<char[]> buffer_;
    std::FILE* in_ = nullptr;
    uint64_t left_ = 0;
    uint64_t length_ = 0;
    uint64_t line_number_ = 0;
    uint64_t index_ = UINT64_MAX;
};

} // namespace zu::db
