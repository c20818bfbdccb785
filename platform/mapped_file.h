// A small file mapped into memory, shared, for a record that must reach the file before the next
// write of another file and without a system call per change (the row redo record).
//
// A store into the mapping belongs to the system at once: it reaches the file through a kill of
// the process, as the bytes of a write call do (not through a power cut: nothing is synced). The
// file's blocks are reserved when it is opened, so a store never meets a full disk.
#pragma once

#include <cstdint>

#include "platform/files.h"

namespace zu::platform {

class mapped_file {
public:
    mapped_file() = default;
    ~mapped_file() { close(); }
    mapped_file(const mapped_file&) = delete;
    mapped_file& operator=(const mapped_file&) = delete;

    // Makes the file at `path` anew (never through a link) with `size` zero bytes, its blocks
    // reserved, and maps it. False, nothing mapped, when a step fails (errno tells why); the file
    // may then stay behind.
    bool open(const char* path, uint64_t size);
    // Unmaps and closes; nothing when not open.
    void close();
    bool is_open() const { return bytes_ != nullptr; }

    // Copies n bytes to `offset` (offset + n within the size). A write step for the fault hook,
    // which can fail it (false, nothing copied) or cut it short and end the process.
    bool write(uint64_t offset, const void* data, uint64_t n);

private:
    file_handle file_;
    uint8_t* bytes_ = nullptr;
    uint64_t size_ = 0;
};

} // namespace zu::platform
