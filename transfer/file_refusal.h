// The reasons of the transfer commands for a file step that failed: stated by the caller right
// after the step, while errno still tells why (the layers below know no refusals).
#pragma once

#include <cstdio>

#include "engine/refusal.h"

namespace zu::transfer {

// A failed open of a file to read (platform::open_regular_stream, open_bounded_stream): one that
// is no regular file (a FIFO, a device, a folder) is bad_path, any other failure io_error with the
// system's reason. Always false.
bool refuse_open(const char* path);

// A path whose links (its own or its folders') lead round in a loop: bad_path, naming the path, as
// no link can be mended by trying again. Always false.
bool refuse_link_loop(adt::text_view path);

// An output path whose file would have the form of the temporary file an output writes beside its
// target (transfer/output_file.h): bad_path, naming the path. Always false.
bool refuse_temporary_name(adt::text_view path);

// The engine's io_error with the system's reason (engine/refusal.h), under the name these callers use.
using db::refuse_io;

// A read of `path` that came short: io_error when the stream reports an error, else bad_file, the
// file being cut short. Always false.
bool refuse_short_read(std::FILE* in, const char* path);

} // namespace zu::transfer
