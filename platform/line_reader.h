// Lines of statements from a stream: the one reader behind typed lines, init.tdb, the scripts
// "load" and "import" run and the statement members of a backup, so that a line ends, and is too
// long, by the same rule wherever it is read.
#pragma once

#include <cstdint>
#include <cstdio>

namespace zu::platform {

enum class line_status {
    line,         // a whole line is in the buffer, NUL-terminated, without its end
    too_long,     // the line held more than the limit; it was read to its end and thrown away
    end_of_input, // nothing more to read: the end of the stream, or of the bytes allowed
    failed,       // the stream reported a read error
};

// Reads one line of `in` into `buffer`, which holds limit + 2 bytes. A line ends at a line feed;
// a carriage return right before it is part of that end (CR LF), while any other byte, a lone
// carriage return or a NUL included, is part of the line. A last line without a line feed is a
// line. No more than `left` bytes are read, and `left` goes down by those taken, so a stream that
// holds more than the lines (an archive member) is read no further. *length gets the line's bytes,
// 0 for an empty line; the stream must be read by the calling thread alone.
line_status read_line(std::FILE* in, uint64_t& left, char* buffer, uint64_t limit, uint64_t* length);

} // namespace zu::platform
