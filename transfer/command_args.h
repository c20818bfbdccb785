// Small readers of command tokens shared by "save", "load", "import" and "export".
#pragma once

#include <cstring>

#include "base/xstring.h"
#include "engine/refusal.h"
#include "engine/tokenizer.h"
#include "transfer/own_files.h"

namespace zu::transfer {

// The token as a NUL-terminated path. False for an empty path, for one holding a NUL byte (a
// quoted token can carry one), which would name a different file than the command shows, and for
// one that the engine's confinement refuses (file_name_allowed); each refused as bad_path.
inline bool path_of(const db::voru& db, const command_token& token, adt::xstring& path) {
    if (token.length == 0) return db::refuse(db::refusal_code::bad_path, "the file name is empty");
    if (std::memchr(token.text, '\0', token.length))
        return db::refuse(db::refusal_code::bad_path, "a file name holding a NUL byte would name another file");
    path.assign_bytes(token.text, token.length);
    return file_name_allowed(db, path.c_str());
}

// Byte i of the token, or 0 past its end.
inline char token_char(const command_token& token, uint64_t i) { return i < token.length ? token.text[i] : '\0'; }

} // namespace zu::transfer
