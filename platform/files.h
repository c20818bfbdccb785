// Files and folders. Paths use "/" as separator.
#pragma once

namespace zu::platform {

inline constexpr char path_separator = '/';

// True when something exists at the path (file or folder).
bool path_exists(const char* path);
// True when the path is an existing folder.
bool folder_exists(const char* path);
// Creates one folder (mode 0755 before the umask); false when it cannot be made or exists.
bool make_folder(const char* path);

} // namespace zu::platform
