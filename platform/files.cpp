#include "platform/files.h"

#include <sys/stat.h>
#include <unistd.h>

namespace zu::platform {

bool path_exists(const char* path) { return path && access(path, F_OK) == 0; }

bool folder_exists(const char* path) {
    struct stat st {};
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool make_folder(const char* path) { return path && mkdir(path, 0755) == 0; }

} // namespace zu::platform
