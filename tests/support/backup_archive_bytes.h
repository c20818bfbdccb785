// The members of a backup file, for tests that read or craft one: unpacked and packed with the
// engine's own gzip reader and writer, the QTARV1 archive taken apart and put together by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/little_endian.h"
#include "codec/gzip_file.h"
#include "tests/support/file_bytes.h"

namespace zu::test {

// Member names and bytes, in archive order.
using archive_entries = std::vector<std::pair<std::string, std::string>>;

// The members of the backup file at `path`; `scratch` names a file to unpack into, removed after.
inline archive_entries unpack_backup(const std::string& path, const std::string& scratch = "unpacked.tar") {
    std::filesystem::remove(scratch);
    EXPECT_TRUE(codec::gzip_unpack_to(path.c_str(), scratch.c_str()));
    std::string a = read_file(scratch);
    std::filesystem::remove(scratch);
    archive_entries out;
    EXPECT_EQ(a.substr(0, 6), "QTARV1");
    if (a.size() < 10) return out;
    uint32_t count = load_le32(a.data() + 6);
    size_t at = 10;
    for (uint32_t i = 0; i < count && at < a.size(); ++i) {
        size_t n = static_cast<uint8_t>(a[at]);
        std::string name = a.substr(at + 1, n);
        uint64_t size = load_le64(a.data() + at + 1 + n);
        out.emplace_back(name, a.substr(at + 9 + n, size));
        at += 9 + n + size;
    }
    EXPECT_EQ(at, a.size());
    return out;
}

// The QTARV1 archive of `members`.
inline std::string archive_bytes(const archive_entries& members) {
    std::string a = std::string("QTARV1") + std::string(4, '\0');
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

// Writes a backup file at `path` holding the archive bytes; `scratch` names a file to pack from,
// removed after.
inline void pack_backup(const std::string& path, const std::string& archive, const std::string& scratch = "packing.tar") {
    write_file(scratch, archive);
    std::filesystem::remove(scratch + ".gz");
    ASSERT_TRUE(codec::gzip_pack_at(scratch.c_str(), 0));
    std::filesystem::remove(scratch);
    std::filesystem::rename(scratch + ".gz", path);
}

} // namespace zu::test
