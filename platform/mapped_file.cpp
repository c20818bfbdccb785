#include "platform/mapped_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>

#include "platform/fault_hook.h"

namespace zu::platform {

bool mapped_file::open(const char* path, uint64_t size) {
    close();
    if (size == 0) return false;
    file_handle file = open_file(path, open_mode::replace);
    if (!file.is_open()) return false;
    // A store into a hole that the disk has no room for would end the process (SIGBUS): the
    // blocks are taken now, where a full disk is a failure like any other.
    if (fault_now(fault_step::write)) return false;
    int reason = posix_fallocate(file.fd(), 0, static_cast<off_t>(size));
    if (reason != 0) {
        errno = reason;
        return false;
    }
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file.fd(), 0);
    if (p == MAP_FAILED) return false;
    bytes_ = static_cast<uint8_t*>(p);
    size_ = size;
    file_ = std::move(file);
    return true;
}

void mapped_file::close() {
    if (bytes_) munmap(bytes_, size_);
    bytes_ = nullptr;
    size_ = 0;
    file_.close();
}

bool mapped_file::write(uint64_t offset, const void* data, uint64_t n) {
    if (!bytes_ || offset > size_ || n > size_ - offset) return false;
    uint64_t allowed = n;
    write_fault fault = n > 0 ? fault_write_now(allowed) : write_fault::none;
    if (allowed) std::memcpy(bytes_ + offset, data, allowed);
    return fault_write_done(fault, true);
}

} // namespace zu::platform
