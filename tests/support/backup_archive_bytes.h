// The members of a backup file, for tests that read or craft one: unpacked and packed with the
// engine's own gzip reader and writer around the archive bytes of tests/support/archive_bytes.h.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "codec/gzip_file.h"
#include "tests/support/archive_bytes.h"
#include "tests/support/file_bytes.h"

namespace zu::test {

// The members of the backup file at `path`; `scratch` names a file to unpack into, removed after.
inline archive_entries unpack_backup(const std::string& path, const std::string& scratch = "unpacked.tar") {
    std::filesystem::remove(scratch);
    EXPECT_TRUE(codec::gzip_unpack_to(path.c_str(), scratch.c_str()));
    std::string a = read_file(scratch);
    std::filesystem::remove(scratch);
    EXPECT_EQ(a.substr(0, 6), "QTARV1");
    size_t consumed = 0;
    archive_entries out = archive_entries_of(a, consumed);
    EXPECT_EQ(consumed, a.size());
    return out;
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
