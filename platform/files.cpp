#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zu::platform {

bool path_exists(const char* path) { return path && access(path, F_OK) == 0; }

bool folder_exists(const char* path) {
    struct stat st {};
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool make_folder(const char* path) { return path && mkdir(path, 0755) == 0; }

bool sync_file(std::FILE* f) { return f && std::fflush(f) == 0 && fsync(fileno(f)) == 0; }

bool sync_folder(const char* path) {
    if (!path) return false;
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

} // namespace zu::platform
