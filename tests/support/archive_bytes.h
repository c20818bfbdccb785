// The bytes of a backup archive (QTARV1, before its gzip layer), for tests: built from members and
// cut back into them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/little_endian.h"

namespace zu::test {

// Members in archive order: the member's name, then its bytes.
using archive_entries = std::vector<std::pair<std::string, std::string>>;

inline std::string archive_bytes(const archive_entries& members) {
    std::string a = "QTARV1" + std::string(4, '\0');
    store_le32(a.data() + 6, static_cast<uint32_t>(members.size()));
    for (const auto& [name, data] : members) {
        a += static_cast<char>(name.size());
        a += name;
        char size[8];
        store_le64(size, data.size());
        a.append(size, 8);
        a += data;
    }
    return a;
}

// The members of archive bytes; `consumed` gets the bytes they took, which is the whole archive
// when it holds nothing else.
inline archive_entries archive_entries_of(const std::string& a, size_t& consumed) {
    archive_entries out;
    consumed = 0;
    if (a.size() < 10 || a.compare(0, 6, "QTARV1") != 0) return out;
    uint32_t count = load_le32(a.data() + 6);
    size_t at = 10;
    for (uint32_t i = 0; i < count && at + 9 <= a.size(); ++i) {
        size_t n = static_cast<uint8_t>(a[at]);
        if (at + 9 + n > a.size()) break;
        uint64_t size = load_le64(a.data() + at + 1 + n);
        if (size > a.size() - (at + 9 + n)) break;
        out.emplace_back(a.substr(at + 1, n), a.substr(at + 9 + n, size));
        at += 9 + n + size;
    }
    consumed = at;
    return out;
}

} // namespace zu::test
