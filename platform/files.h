// Files and folders. Paths use "/" as separator.
#pragma once

#include <cstdio>

namespace zu::platform {

inline constexpr char path_separator = '/';

// True when something exists at the path (file or folder).
bool path_exists(const char* path);
// True when the path is an existing folder.
bool folder_exists(const char* path);
// Creates one folder (mode 0755 before the umask); false when it cannot be made or exists.
bool make_folder(const char* path);

// Flushes the stream and has the system put the file's bytes on the disk, so that a power cut
// after it returns loses none of them; false when either step fails.
bool sync_file(std::FILE* f);
// Puts a folder's entries (new names, renames) on the disk; false when it cannot.
bool sync_folder(const char* path);

} // namespace zu::platform
