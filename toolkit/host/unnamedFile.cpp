#include "toolkit/host/unnamedFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

int createUnnamed(int folder) {
#ifdef O_TMPFILE
    // Without O_EXCL, so that linkUnnamed may name it.
    return openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#else
    (void)folder;
    return -1;
#endif
}

bool linkUnnamed(int fd, int folder, const char* name) {
    // Through /proc: linkat's AT_EMPTY_PATH would need a privilege.
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    return linkat(AT_FDCWD, proc.c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0;
}
