// The steps "save" and "export" share around their output file: the refusal of an unknown format
// word, opening, and committing or abandoning, each with the command's messages.
#pragma once

#include "engine/tokenizer.h"
#include "transfer/output_file.h"

namespace zu::transfer {

// An output that is already there: "exists file named <file>", and the reason file_exists.
// Always false.
bool report_exists(adt::text_view file);

// An unknown format (or mode) word is refused before the path is looked at, so a replaced file
// stays whole and an existing file does not hide the word that is wrong. The reason names the
// word: "no <kind> named <word>". Always false.
bool refuse_unknown_format(const char* kind, const command_token& word);

// Opens `out` for `path` (output_open). A path in the data folder or on the catalogue's files is
// refused, with a message; a path taken without the replace flag is reported as "exists file named
// <file>"; false, with nothing touched, when the output cannot be opened.
bool open_command_output(output_file& out, const char* path, bool replace, const command_token& file);

// Commits `out` when `written` (the whole output went to its stream), abandons it otherwise.
// Anything but a complete output at the path is reported as "table <table> <verb> failed.".
bool finish_command_output(output_file& out, bool written, const command_token& table, const char* verb);

} // namespace zu::transfer
