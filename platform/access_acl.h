// The access ACL of a file: the extended attribute "system.posix_acl_access", which the kernel
// keeps beside the permission bits and reads as it is written. A file that replaces another takes
// it unchanged, so that the replacement grants nobody more than the old file did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zu::platform {

struct access_acl {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0; // 0: the file has none (or its file system keeps none)
};

// Reads the access ACL of the file at `path` (a link followed). False, with errno, when it cannot
// be read; a file without one, or on a file system without ACLs, reads as none.
bool read_access_acl(const char* path, access_acl& out);

// Gives the open file exactly `acl`: none removes one the file took from its folder's default ACL.
// False, with errno, when the file keeps a different one.
bool give_access_acl(int fd, const access_acl& acl);

// Takes every right from the entry of the file's owning group (for a file whose group changed).
void drop_owning_group_rights(access_acl& acl);

} // namespace zu::platform
