#include "engine/script_line.h"

#include <cstring>

#include "engine/refusal.h"

namespace zu::db {

bool script_line_usable(const char* line, uint64_t length) {
    const void* nul = length ? std::memchr(line, 0, length) : nullptr;
    if (!nul) return true;
    auto at = static_cast<unsigned long long>(static_cast<const char*>(nul) - line);
    return refuse(refusal_code::bad_syntax, "byte %llu of the statement is a NUL byte", at + 1);
}

} // namespace zu::db
