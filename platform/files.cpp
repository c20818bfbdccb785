/*
 * Wraps the system's file calls so that failure comes back as false, a null stream or a handle
 * that is not open. Many operations first ask the fault hook, which can make them fail; writes of
 * data ask it how many bytes may go, move those, then let it settle the result. Descriptors are
 * owned by file_handle, and a stream takes one over only after it has been made successfully.
 * Regular files can be read whole, as an ordinary stream, or as a stream bounded to the size seen
 * at opening.
 */
#include "platform/files.h"
#include "platform/access_acl.h"
#include "platform/fault_hook.h"
#include "platform/move_whole.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zu::platform {

// access follows links, so a link to nothing counts as absent here.
bool path_exists(const char* path) { return path && access(path, F_OK) == 0; }

bool folder_exists(const char* path) {
    struct stat st {};
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_plain_folder(const char* path) {
    struct stat st {};
    return path && lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Counted by the fault hook as an open step, as there is no kind of its own for folders.
bool make_folder(const char* path) { return path && !fault_now(fault_step::open) && mkdir(path, 0755) == 0; }

bool sync_file(std::FILE* f) {
    // The order matters: fflush hands the stream's buffer to the system, and only then can fsync
    // put those bytes on the disk. An injected sync failure falls between the two, with the bytes
    // already flushed.
    return f && std::fflush(f) == 0 && !fault_now(fault_step::sync) && fsync(fileno(f)) == 0;
}

bool sync_folder(const char* path) {
    if (!path || fault_now(fault_step::sync)) return false;
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

bool make_private_folder(const char* prefix, std::string& path) {
    if (!prefix || fault_now(fault_step::open)) return false;
    // mkdtemp overwrites the six X's in place, so it works on a string of our own; `path` is
    // changed only on success.
    std::string name = std::string(prefix) + "XXXXXX";
    // mkdtemp makes the folder with mode 0700 under a name nobody else can have taken.
    if (!mkdtemp(name.data())) return false;
    path = std::move(name);
    return true;
}

bool remove_tree(const char* path) {
    if (!path || fault_now(fault_step::unlink)) return false;
    // Destructors of work folders call this: running out of memory must not escape from here.
    try {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The outcome is judged by looking at the path afterwards, not by `ec`: a path that was never
    // there counts as removed. lstat is used so that a link left behind, even one to nothing,
    // still counts as something.
    struct stat st {};
    return lstat(path, &st) != 0 && errno == ENOENT;
}

bool final_link_target(const char* path, std::string& out) {
    if (!path || !*path) return false;
    out = path;
    // As many links as the system itself follows in one path before it gives up.
    constexpr int link_limit = 40;
    char target[PATH_MAX];
    // The last pass only checks where the chain ended: with 40 links, passes 0 to 39 follow them
    // and pass 40 finds no link. A chain of 41 uses up the loop and gives ELOOP.
    for (int followed = 0; followed <= link_limit; ++followed) {
        ssize_t n = readlink(out.c_str(), target, sizeof target);
        if (n < 0) return errno == EINVAL || errno == ENOENT; // no link (or nothing) stands there
        // readlink cuts a long target without saying so, so a completely filled buffer may hold
        // only part of it and is refused.
        if (static_cast<size_t>(n) == sizeof target) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::string next(target, static_cast<size_t>(n));
        size_t slash = out.rfind('/');
        // With "data/a" pointing to "b", the folder part is kept and `out` becomes "data/b". An
        // absolute target replaces the whole path, and so does any target when the path has no
        // slash.
        out = next[0] == '/' || slash == std::string::npos ? next : out.substr(0, slash + 1) + next;
    }
    errno = ELOOP;
    return false;
}

bool is_regular_path(const char* path) {
    struct stat st {};
    return path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

uint64_t longest_name(const char* folder) {
    long n = folder ? pathconf(folder, _PC_NAME_MAX) : -1;
    // pathconf gives -1 both for an error and for no fixed limit; either way NAME_MAX is the
    // answer.
    return n > 0 ? static_cast<uint64_t>(n) : NAME_MAX;
}

bool resolve_path(const char* path, std::string& out) {
    if (!path || !*path) return false;
    char resolved[PATH_MAX];
    if (realpath(path, resolved)) {
        out = resolved;
        return true;
    }
    // A link to nothing yet is where a write through it would land: resolved at its target.
    std::string followed;
    if (!final_link_target(path, followed)) return false;
    std::string whole(followed);
    size_t slash = whole.rfind('/');
    // Examples: "new" splits into "." and "new", "/new" into "/" and "new", "a/b" into "a" and
    // "b".
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : whole.substr(0, slash);
    std::string last = slash == std::string::npos ? whole : whole.substr(slash + 1);
    // The last part must be a real name: after a trailing slash it is empty, and "." or ".." would
    // name a folder rather than an entry in one. The folder itself must exist, as realpath
    // resolves it.
    if (last.empty() || last == "." || last == ".." || !realpath(folder.c_str(), resolved)) return false;
    out = resolved;
    // Only the root already ends in a slash; without this test "/new" would come out as "//new".
    if (out.back() != '/') out += '/';
    out += last;
    return true;
}

} // namespace zu::platform

namespace zu::platform {

file_handle::~file_handle() {
    if (fd_ >= 0) ::close(fd_);
}

file_handle& file_handle::operator=(file_handle&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed before the other is taken over. The test for
        // self-assignment keeps a handle from closing the very descriptor it is to keep.
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

bool file_handle::close() {
    if (fd_ < 0) return true;
    // Ownership is given up before the close, so that the destructor cannot close the same number
    // again after a failed close, when it may already belong to another file.
    int fd = release();
    return ::close(fd) == 0;
}

file_handle open_file(const char* path, open_mode mode) {
    if (!path || fault_now(fault_step::open)) return file_handle{};
    int flags = O_CLOEXEC;
    switch (mode) {
    case open_mode::read: flags |= O_RDONLY; break;
    case open_mode::read_write: flags |= O_RDWR; break;
    // O_EXCL makes the check for an existing name and the creation one step, so two processes
    // cannot both create the file.
    case open_mode::create_new: flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW; break;
    case open_mode::replace: flags |= O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW; break;
    }
    int fd;
    do {
        fd = ::open(path, flags, 0644);
    } while (fd < 0 && errno == EINTR);
    return file_handle{fd};
}

std::FILE* open_stream(const char* path, open_mode mode) {
    file_handle file = open_file(path, mode);
    if (!file.is_open()) return nullptr;
    // "r+b" also serves create_new and replace, as open_file has already created or emptied the
    // file. If fdopen fails, `file` still owns the descriptor and closes it on return.
    std::FILE* stream = fdopen(file.fd(), mode == open_mode::read ? "rb" : "r+b");
    if (stream) file.release();
    return stream;
}

std::FILE* create_stream(const char* path, const char* like) {
    if (!path || fault_now(fault_step::open)) return nullptr;
    struct stat was {};
    access_acl acl;
    // The permissions and ACL of `like` are read before anything is created, so a failure here
    // leaves no file to clean up.
    if (like && (stat(like, &was) != 0 || !read_access_acl(like, acl))) return nullptr;
    int fd;
    do {
        // Mode 0600 keeps others out from the moment the name appears until the permissions of
        // `like` have been set.
        fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, like ? 0600 : 0666);
    } while (fd < 0 && errno == EINTR);
    file_handle file{fd};
    if (!file.is_open()) return nullptr;
    bool ok = true;
    if (like) {
        // The owner before the mode, as a change of owner may clear mode bits. Only a privileged
        // process gives a file away; the owner may still set a group it belongs to.
        bool group_kept = fchown(fd, was.st_uid, was.st_gid) == 0 || fchown(fd, static_cast<uid_t>(-1), was.st_gid) == 0;
        // Only the nine permission bits are carried over; set-user-ID, set-group-ID and sticky
        // bits are left behind.
        mode_t mode = was.st_mode & 0777;
        // Kept by this user and its own group otherwise: the old group's rights would go to a
        // group the old file never let in.
        if (!group_kept) {
            // For example 0664 becomes 0604; the ACL is cut to match, as it is applied after the
            // mode and would otherwise bring the rights back.
            mode &= ~static_cast<mode_t>(070);
            drop_owning_group_rights(acl);
        }
        // The ACL last: it sets the permission bits itself, and one the file took from its
        // folder's default ACL goes, so that the new file grants exactly what the old one did.
        ok = fchmod(fd, mode) == 0 && give_access_acl(fd, acl);
    }
    std::FILE* stream = ok ? fdopen(fd, "wb") : nullptr;
    if (stream) {
        file.release();
        return stream;
    }
    // The reason is kept aside because the close and the unlink may both change errno. O_EXCL made
    // this name new, so the unlink takes away nothing that stood there before the call.
    int reason = errno;
    file.close();
    ::unlink(path);
    errno = reason;
    return nullptr;
}

bool random_name_chars(char* out, size_t n) {
    static constexpr char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    uint8_t bytes[64];
    if (!out || n > sizeof bytes) return false;
    // getrandom may deliver fewer bytes than asked or be interrupted, so the loop goes on from
    // `got` until n bytes are there.
    for (size_t got = 0; got < n;) {
        ssize_t r = ::getrandom(bytes + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    // The slight lean of 256 bytes onto 36 letters does not matter: the names only need to be
    // unlikely to meet, and each is still created exclusively.
    for (size_t i = 0; i < n; ++i) out[i] = alphabet[bytes[i] % 36];
    return true;
}

bool sync_handle(int fd) { return fd >= 0 && !fault_now(fault_step::sync) && fsync(fd) == 0; }

bool read_exact(int fd, void* out, uint64_t n) {
    return move_whole(static_cast<uint8_t*>(out), n,
                      [fd](uint8_t* at, uint64_t count, uint64_t) { return ::read(fd, at, count); });
}

bool read_exact_at(int fd, void* out, uint64_t n, uint64_t offset) {
    // The position is worked out for each call: once 30 bytes from offset 100 have arrived, the
    // next read starts at 130. pread leaves the descriptor's own offset where it was.
    return move_whole(static_cast<uint8_t*>(out), n, [fd, offset](uint8_t* at, uint64_t count, uint64_t done) {
        return ::pread(fd, at, count, static_cast<off_t>(offset + done));
    });
}

bool write_all(int fd, const void* data, uint64_t n) {
    uint64_t allowed = n;
    // An empty write is not counted as a step. Otherwise the hook may lower `allowed`: with n =
    // 100 and a failure armed with 10 cut bytes, 10 bytes are written and fault_write_done then
    // returns false with errno set.
    write_fault fault = n > 0 ? fault_write_now(allowed) : write_fault::none;
    bool ok = move_whole(static_cast<const uint8_t*>(data), allowed,
                         [fd](const uint8_t* at, uint64_t count, uint64_t) { return ::write(fd, at, count); });
    return fault == write_fault::none ? ok : fault_write_done(fault, ok);
}

bool write_all_at(int fd, const void* data, uint64_t n, uint64_t offset) {
    uint64_t allowed = n;
    // The same exchange with the hook as in write_all; only the system call differs, writing at a
    // given place without moving the descriptor's offset.
    write_fault fault = n > 0 ? fault_write_now(allowed) : write_fault::none;
    bool ok = move_whole(static_cast<const uint8_t*>(data), allowed,
                         [fd, offset](const uint8_t* at, uint64_t count, uint64_t done) {
                             return ::pwrite(fd, at, count, static_cast<off_t>(offset + done));
                         });
    return fault == write_fault::none ? ok : fault_write_done(fault, ok);
}

bool file_size(int fd, uint64_t& size) {
    struct stat st {};
    // A negative size would turn into a huge number in the unsigned result, so it is refused
    // first.
    if (fstat(fd, &st) != 0 || st.st_size < 0) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool identity_of(int fd, file_identity& out) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    // Both numbers are needed, as an inode number is unique only within one file system.
    out.device = static_cast<uint64_t>(st.st_dev);
    out.inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

bool truncate_file(int fd, uint64_t size) {
    // A size above INT64_MAX would turn negative as off_t. The step is counted as a write but asks
    // fault_now, so it fails whole and never part-way.
    if (fd < 0 || size > static_cast<uint64_t>(INT64_MAX) || fault_now(fault_step::write)) return false;
    int r;
    do {
        r = ::ftruncate(fd, static_cast<off_t>(size));
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

bool is_regular_file(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool read_whole_file(const char* path, std::unique_ptr<uint8_t[]>& bytes, uint64_t& size, uint64_t limit) {
    // Both results are emptied first and filled only at the very end, so each failure in between
    // leaves them empty.
    bytes.reset();
    size = 0;
    if (!path || fault_now(fault_step::open)) return false;
    // Opened without blocking, so that a FIFO with no writer cannot hang us before the check.
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    file_handle file{fd};
    uint64_t n = 0;
    if (!file.is_open() || !is_regular_file(fd) || !file_size(fd, n) || n > limit) return false;
    // n comes from a signed file size, so n + 1 cannot overflow. The extra byte also gives an
    // empty file a real buffer.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[n + 1]);
    // A file that shrank after its size was taken ends early and fails here; bytes added since
    // then are not read.
    if (!buffer || !read_exact(fd, buffer.get(), n)) return false;
    buffer[n] = 0;
    bytes = std::move(buffer);
    size = n;
    return true;
}

} // namespace zu::platform

namespace zu::platform {

bool remove_file(const char* path) {
    if (!path || fault_now(fault_step::unlink)) return false;
    // A name that is already gone counts as success, so removing twice does no harm.
    return ::unlink(path) == 0 || errno == ENOENT;
}

bool rename_path(const char* from, const char* to) {
    if (!from || !to || fault_now(fault_step::rename)) return false;
    return ::rename(from, to) == 0;
}

bool rename_new(const char* from, const char* to) {
    if (!from || !to || fault_now(fault_step::rename)) return false;
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 1 /* RENAME_NOREPLACE */) == 0) return true;
    // Only a kernel without the call (ENOSYS) or a file system that refuses the flag (EINVAL)
    // leads to the fallback. Any other error, EEXIST among them, is the answer.
    if (errno != ENOSYS && errno != EINVAL) return false;
#endif
    // A file system without the flag: a second name made exclusively, then the first one goes.
    if (::link(from, to) != 0) return false;
    ::unlink(from);
    return true;
}

bool list_folder(const char* path, std::vector<std::string>& names) {
    names.clear();
    DIR* d = path ? ::opendir(path) : nullptr;
    if (!d) return false;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(d);
    return true;
}

file_handle lock_folder(const char* path, bool& in_use) {
    in_use = false;
    if (!path) return file_handle{};
    // The lock belongs to this open folder and goes when it is closed, so the caller must keep the
    // returned handle for as long as it needs the lock.
    file_handle folder{::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (!folder.is_open()) return folder;
    int r;
    do {
        r = ::flock(folder.fd(), LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r == 0) return folder;
    // errno is read before the return, as `folder` is closed on the way out and that may change
    // it.
    in_use = errno == EWOULDBLOCK;
    return file_handle{};
}

bool descriptor_reserve::hold() {
    // /dev/null serves only to occupy a descriptor; nothing is read from it.
    if (!spare_.is_open()) spare_ = open_file("/dev/null", open_mode::read);
    return spare_.is_open();
}

file_handle descriptor_reserve::open(const char* path, open_mode mode) {
    file_handle f = open_file(path, mode);
    // Only EMFILE, the process's own limit, is helped by closing the spare. For any other error
    // the failed handle goes back and the spare stays held.
    if (f.is_open() || errno != EMFILE || !spare_.is_open()) return f;
    spare_.close();
    return open_file(path, mode);
}

bool link_or_copy(const char* from, const char* to) {
    // The whole operation counts as one rename step; if it comes to copying, the opens and each
    // chunk written are counted as steps of their own.
    if (!from || !to || fault_now(fault_step::rename)) return false;
    ::unlink(to);
    if (::link(from, to) == 0) return true;
    file_handle in = open_file(from, open_mode::read);
    if (!in.is_open()) return false;
    file_handle out = open_file(to, open_mode::replace);
    if (!out.is_open()) return false;
    constexpr uint64_t chunk = 64 * 1024;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[chunk]);
    bool ok = buffer != nullptr;
    while (ok) {
        ssize_t got = ::read(in.fd(), buffer.get(), chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // Zero bytes is the end of the file and success; a negative result other than an
            // interruption is a failed read.
            ok = got == 0;
            break;
        }
        ok = write_all(out.fd(), buffer.get(), static_cast<uint64_t>(got));
    }
    // The close stands first so that it runs even after a failed copy, and its own error also
    // spoils the result. A partial copy is then removed.
    ok = out.close() && ok;
    if (!ok) ::unlink(to);
    return ok;
}

void stream_closer::operator()(std::FILE* f) const {
    if (f) std::fclose(f);
}

stream_ptr open_stream(const char* path, const char* mode) {
    if (!path || !mode || fault_now(fault_step::open)) return stream_ptr{};
    return stream_ptr{std::fopen(path, mode)};
}

namespace {

// Opens for reading without blocking and keeps the descriptor only for a regular file; blocking
// reads are set again for the stream.
file_handle open_regular(const char* path, uint64_t& size) {
    if (!path || fault_now(fault_step::open)) return file_handle{};
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    file_handle file{fd};
    if (!file.is_open()) return file_handle{};
    int flags = fcntl(fd, F_GETFL);
    // O_NONBLOCK was needed only to get past the open; it is cleared here because the stream built
    // on this descriptor expects blocking reads.
    if (!is_regular_file(fd) || !file_size(fd, size) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        // Each refusal at this point gets the same errno, whichever of the checks failed.
        errno = EINVAL;
        return file_handle{};
    }
    return file;
}

// A read-only stream over the first `limit` bytes of a file, read with pread at its own offset.
struct bounded_file {
    file_handle file;
    // The file's size at the open; reading stops here even if the file has grown since.
    uint64_t limit = 0;
    // The next byte to read, kept here rather than in the descriptor; a seek may put it beyond
    // `limit`.
    uint64_t at = 0;
};

ssize_t bounded_read(void* cookie, char* out, size_t n) {
    auto* b = static_cast<bounded_file*>(cookie);
    // With `limit` 100 and `at` 90, a request for 4096 bytes is cut to 10 and the next one returns
    // 0, the end of the stream. A position past the limit leaves 0 rather than wrapping around.
    uint64_t left = b->at < b->limit ? b->limit - b->at : 0;
    if (n > left) n = static_cast<size_t>(left);
    if (n == 0) return 0;
    ssize_t got;
    do {
        got = ::pread(b->file.fd(), out, n, static_cast<off_t>(b->at));
    } while (got < 0 && errno == EINTR);
    if (got > 0) b->at += static_cast<uint64_t>(got);
    return got;
}

int bounded_seek(void* cookie, off64_t* offset, int whence) {
    auto* b = static_cast<bounded_file*>(cookie);
    // The end is `limit`, not the file's present size, so a seek to the end agrees with where
    // reading stops.
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(b->at) : static_cast<int64_t>(b->limit);
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
    int64_t to = base + *offset;
    if (to < 0) return -1;
    // The stream library expects the new position back through `offset`, so it is stored in both
    // places.
    b->at = static_cast<uint64_t>(to);
    *offset = to;
    return 0;
}

int bounded_close(void* cookie) {
    auto* b = static_cast<bounded_file*>(cookie);
    // Closed by hand first, because the destructor run by the delete could not report a failed
    // close.
    bool ok = b->file.close();
    delete b;
    return ok ? 0 : -1;
}

} // namespace

stream_ptr open_regular_stream(const char* path, uint64_t* size) {
    uint64_t n = 0;
    file_handle file = open_regular(path, n);
    if (!file.is_open()) return stream_ptr{};
    std::FILE* stream = fdopen(file.fd(), "rb");
    if (!stream) return stream_ptr{};
    // From here fclose closes the descriptor; if the handle kept it too, it would be closed twice.
    file.release();
    if (size) *size = n;
    return stream_ptr{stream};
}

stream_ptr open_bounded_stream(const char* path) {
    uint64_t n = 0;
    file_handle file = open_regular(path, n);
    if (!file.is_open()) return stream_ptr{};
    auto* cookie = new (std::nothrow) bounded_file{std::move(file), n, 0};
    if (!cookie) return stream_ptr{};
    // Without a write function the stream is read-only. Once it is made, closing it runs
    // bounded_close, which frees the cookie; if it cannot be made, the cookie is deleted here and
    // its file closes with it.
    std::FILE* stream = fopencookie(cookie, "rb", cookie_io_functions_t{bounded_read, nullptr, bounded_seek, bounded_close});
    if (!stream) delete cookie;
    return stream_ptr{stream};
}

bool read_exact(std::FILE* f, void* out, uint64_t n) { return n == 0 || (f && std::fread(out, 1, n, f) == n); }

bool write_all(std::FILE* f, const void* data, uint64_t n) {
    uint64_t allowed = n;
    if (n == 0) return true;
    if (!f) return false;
    write_fault fault = fault_write_now(allowed);
    // A write that fails whole is allowed 0 bytes and skips fwrite; fault_write_done then turns
    // the result into false.
    bool ok = allowed == 0 || std::fwrite(data, 1, allowed, f) == allowed;
    // What was written reaches the file; the stream's buffer would end with the process.
    if (fault == write_fault::cut) std::fflush(f);
    return fault == write_fault::none ? ok : fault_write_done(fault, ok);
}

bool stream_offset(std::FILE* f, uint64_t& offset) {
    // ftello counts what the stream has buffered, so this is the caller's position, not the
    // descriptor's.
    off_t at = f ? ftello(f) : -1;
    if (at < 0) return false;
    offset = static_cast<uint64_t>(at);
    return true;
}

bool stream_seek(std::FILE* f, uint64_t offset) {
    // The range is checked before the cast, as a larger offset would turn negative. A position
    // past the end of the file is accepted.
    return f && offset <= static_cast<uint64_t>(INT64_MAX) && fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool stream_skip(std::FILE* f, uint64_t n) {
    return f && n <= static_cast<uint64_t>(INT64_MAX) && fseeko(f, static_cast<off_t>(n), SEEK_CUR) == 0;
}

bool stream_seek_end(std::FILE* f) { return f && fseeko(f, 0, SEEK_END) == 0; }

bool stream_file_size(std::FILE* f, uint64_t& size) {
    // The size comes from the descriptor, so bytes still in the stream's write buffer are not in
    // it. A stream from open_bounded_stream has no descriptor and gives false.
    int fd = f ? fileno(f) : -1;
    return fd >= 0 && file_size(fd, size);
}

bool stream_bytes_left(std::FILE* f, uint64_t& left) {
    uint64_t at = 0, size = 0;
    // An offset past the end is refused, as the subtraction would wrap: at 120 in a file of 100
    // bytes the answer is false, at 100 it is 0 bytes left.
    if (!stream_offset(f, at) || !stream_file_size(f, size) || size < at) return false;
    left = size - at;
    return true;
}

} // namespace zu::platform
