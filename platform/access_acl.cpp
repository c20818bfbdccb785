#include "platform/access_acl.h"

#include "platform/fault_hook.h"

#include <cerrno>
#include <new>

#include <sys/xattr.h>

namespace zu::platform {

namespace {

constexpr char acl_attribute[] = "system.posix_acl_access";

// The attribute is a 4-byte version, then entries of a 2-byte tag, 2-byte rights and 4-byte id,
// each little-endian; the tag of the owning group's entry is 4.
constexpr size_t acl_header_bytes = 4;
constexpr size_t acl_entry_bytes = 8;
constexpr uint8_t owning_group_tag = 0x04;

bool no_acl_there(int error) { return error == ENODATA || error == ENOTSUP; }

} // namespace

bool read_access_acl(const char* path, access_acl& out) {
    out.bytes.reset();
    out.size = 0;
    // The size is asked first; a change between the two calls (ERANGE) is asked again.
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t n = ::getxattr(path, acl_attribute, nullptr, 0);
        if (n < 0) return no_acl_there(errno);
        if (n == 0) return true;
        std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[static_cast<size_t>(n)]);
        if (!bytes) {
            errno = ENOMEM;
            return false;
        }
        ssize_t got = ::getxattr(path, acl_attribute, bytes.get(), static_cast<size_t>(n));
        if (got >= 0) {
            out.bytes = std::move(bytes);
            out.size = static_cast<size_t>(got);
            return true;
        }
        if (no_acl_there(errno)) return true;
        if (errno != ERANGE) return false;
    }
    return false;
}

bool give_access_acl(int fd, const access_acl& acl) {
    // Setting the ACL changes the file as a write does, and fails as one can.
    if (fault_now(fault_step::write)) return false;
    if (acl.size > 0) return ::fsetxattr(fd, acl_attribute, acl.bytes.get(), acl.size, 0) == 0;
    return ::fremovexattr(fd, acl_attribute) == 0 || no_acl_there(errno);
}

void drop_owning_group_rights(access_acl& acl) {
    for (size_t at = acl_header_bytes; at + acl_entry_bytes <= acl.size; at += acl_entry_bytes) {
        uint8_t* entry = acl.bytes.get() + at;
        if (entry[0] == owning_group_tag && entry[1] == 0) entry[2] = entry[3] = 0;
    }
}

} // namespace zu::platform
