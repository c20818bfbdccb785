// Files and folders. Paths use "/" as separator.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace zu::platform {

inline constexpr char path_separator = '/';

// True when something exists at the path (file or folder).
bool path_exists(const char* path);
// True when the path is an existing folder.
bool folder_exists(const char* path);
// True when the path itself is a folder (a link to one is not).
bool is_plain_folder(const char* path);
// Creates one folder (mode 0755 before the umask); false when it cannot be made or exists.
bool make_folder(const char* path);

// Flushes the stream and has the system put the file's bytes on the disk, so that a power cut
// after it returns loses none of them; false when either step fails.
bool sync_file(std::FILE* f);
// Puts a folder's entries (new names, renames) on the disk; false when it cannot.
bool sync_folder(const char* path);

// Creates a new folder that only this user can enter, named `prefix` followed by six random
// characters (the prefix may hold folders); `path` receives its name. False when none was made.
bool make_private_folder(const char* prefix, std::string& path);
// Removes a file, or a folder with everything below it; links inside are removed, never followed.
// True when nothing is left at the path.
bool remove_tree(const char* path);
// The absolute path with every link resolved; for a path that does not exist yet (a link to
// nothing included, followed to where it points), its folder resolved and its last part appended
// as given. False when the folder does not exist.
bool resolve_path(const char* path, std::string& out);
// The path with its last part followed while it is a link, so that `out` names what a write
// through the path would reach: no link, existing or not. A link's relative target counts from
// the link's folder. False when a link cannot be read or the links form a loop (errno tells).
bool final_link_target(const char* path, std::string& out);
// True when a regular file stands at the path (a link followed).
bool is_regular_path(const char* path);
// The longest file name (one part of a path, in bytes) the file system of `folder` takes; 255 when
// it cannot be told.
uint64_t longest_name(const char* folder);

// An open file descriptor that closes itself. Move-only.
class file_handle {
public:
    file_handle() = default;
    explicit file_handle(int fd) : fd_(fd) {}
    ~file_handle();
    file_handle(file_handle&& other) noexcept : fd_(other.release()) {}
    file_handle& operator=(file_handle&& other) noexcept;
    file_handle(const file_handle&) = delete;
    file_handle& operator=(const file_handle&) = delete;

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Gives up ownership without closing.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now; false when the close reports an error (a delayed write failure).
    bool close();

private:
    int fd_ = -1;
};

enum class open_mode {
    read,        // existing file, read only
    read_write,  // existing file, read and write
    create_new,  // a new file, read and write; fails when anything (a link included) is at the path
    replace,     // read and write, created or cut to empty; a link at the path is not followed
};

// Opens with close-on-exec; a file handle that is not open on failure (errno tells why).
file_handle open_file(const char* path, open_mode mode);

// open_file as a C stream ("rb" for read, "r+b" for the other modes); null on failure. The
// stream owns the descriptor.
std::FILE* open_stream(const char* path, open_mode mode);
// Has the system put the open file's bytes on the disk.
bool sync_handle(int fd);

// Makes a new file at `path` (nothing may stand there, not even a link) and opens it for writing
// as a C stream; null on failure (errno tells why). Without `like` it has the mode every new file
// gets (0666 less the umask). With it, the file that is to replace `like` is made readable by this
// user alone, then takes the owner and group of `like` where the process may set them, its
// permissions (read, write and execute of owner, group and others) and its access ACL, before
// anything is written to it: it grants nobody more than `like` did. Where the group cannot be
// kept, the file's own group (this user's) gets no rights at all. When the permissions or the ACL
// cannot be set nothing is left at `path`.
std::FILE* create_stream(const char* path, const char* like);
// Fills out[0..n) with random letters and digits (a-z, 0-9) for a file name no one can foresee;
// n is at most 64. False when the system gives no random bytes.
bool random_name_chars(char* out, size_t n);

// Exactly n bytes from the current offset or from `offset`; false on an error or an early end.
bool read_exact(int fd, void* out, uint64_t n);
bool read_exact_at(int fd, void* out, uint64_t n, uint64_t offset);
// All n bytes, retrying short writes; false on any error (a full disk, a file-size limit).
bool write_all(int fd, const void* data, uint64_t n);
bool write_all_at(int fd, const void* data, uint64_t n, uint64_t offset);
// Size in bytes of an open file; false when it cannot be told.
bool file_size(int fd, uint64_t& size);
// Which file a descriptor reaches: two descriptors with equal identities reach one file, whatever
// names it had when each was opened.
struct file_identity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const file_identity&) const = default;
};
bool identity_of(int fd, file_identity& out);
// Cuts the open file to `size` bytes (or extends it with zeros); false when it cannot.
bool truncate_file(int fd, uint64_t size);
// True when the open file is a regular file (not a folder, FIFO, device or socket).
bool is_regular_file(int fd);

// Reads a whole regular file of at most `limit` bytes into a fresh buffer (one spare zero byte
// behind the data). A folder, FIFO or device is refused without reading from it. The caller owns
// `bytes`; on false, `bytes` and `size` are left empty.
bool read_whole_file(const char* path, std::unique_ptr<uint8_t[]>& bytes, uint64_t& size,
                     uint64_t limit = UINT64_MAX);

// Removes the name at `path` (a link itself, never what it points to); true when nothing is left
// there.
bool remove_file(const char* path);
// Renames `from` to `to` in one step, replacing whatever was at `to`; false when it cannot (errno
// tells why).
bool rename_path(const char* from, const char* to);
// The same, but only while nothing stands at `to` (errno EEXIST otherwise): a file made there
// meanwhile is never replaced.
bool rename_new(const char* from, const char* to);
// The names in a folder, "." and ".." left out; false when it cannot be read.
bool list_folder(const char* path, std::vector<std::string>& names);

// Opens the folder and takes an exclusive lock on it, held while the handle stays open; no wait.
// A handle that is not open on failure; `in_use` then tells whether another process holds the
// lock (rather than the folder being missing or unreadable).
file_handle lock_folder(const char* path, bool& in_use);

// One descriptor held back, so that a file that must be written (the catalogue at close) can
// still be opened after the process has used up every other descriptor.
class descriptor_reserve {
public:
    // Takes the spare descriptor when none is held; false when even that fails.
    bool hold();
    // open_file; when that fails for want of descriptors, gives up the spare and tries once more.
    // Call hold() again once the file is closed.
    file_handle open(const char* path, open_mode mode);

private:
    file_handle spare_;
};

// Makes `to` another name of the file at `from` (a hard link), or a copy of it where the file
// system has no links; whatever was at `to` goes first. False when neither can be made.
bool link_or_copy(const char* from, const char* to);

// ---- C streams ----
// Where buffered reading or writing is the right tool (exports, imports, table files) a C stream
// is used through these, so every read, write and position is checked the same way.

// Closes the stream it holds (a close error is lost: close by hand where it matters).
struct stream_closer {
    void operator()(std::FILE* f) const;
};
using stream_ptr = std::unique_ptr<std::FILE, stream_closer>;

// Opens with fopen's mode string; null on failure.
stream_ptr open_stream(const char* path, const char* mode);

// Opens a regular file for reading. The path is opened without blocking and checked before any
// read, so a FIFO, a device or a folder is refused at once (null, errno EINVAL for those) and never
// hangs the caller. `size` receives the file's size at the open.
stream_ptr open_regular_stream(const char* path, uint64_t* size = nullptr);
// As open_regular_stream, and the stream ends at the size the file had when it was opened: a file
// that grows while it is read (a table's own row file read into that table) ends where it ended.
// The stream has no file descriptor (fileno gives -1); it reads, tells and seeks.
stream_ptr open_bounded_stream(const char* path);

// Exactly n bytes from the stream; false on an error or an early end (0 bytes always succeed).
bool read_exact(std::FILE* f, void* out, uint64_t n);
// All n bytes to the stream (buffered: the caller still checks its flush and close).
bool write_all(std::FILE* f, const void* data, uint64_t n);
// The stream's offset in 64 bits; false when it cannot be told (a pipe).
bool stream_offset(std::FILE* f, uint64_t& offset);
// Places the stream at `offset` from the start, or `n` bytes further on; false when it cannot.
bool stream_seek(std::FILE* f, uint64_t offset);
bool stream_skip(std::FILE* f, uint64_t n);
bool stream_seek_end(std::FILE* f);
// Size of the file under the stream; false when it cannot be told.
bool stream_file_size(std::FILE* f, uint64_t& size);
// Bytes from the stream's offset to the end of its file; false when either cannot be told.
bool stream_bytes_left(std::FILE* f, uint64_t& left);

} // namespace zu::platform
