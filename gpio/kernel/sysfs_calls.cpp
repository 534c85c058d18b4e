// The sysfs calls answered by the kernel itself.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "gpio/sysfs.h"

extern "C" {

ssize_t hygrolet_sysfs_read(const char *path, void *buffer, size_t size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const ssize_t got = read(fd, buffer, size);
    const int error = errno;
    close(fd);
    errno = error;
    return got;
}

int hygrolet_sysfs_list(const char *path, char *names, size_t size) {
    DIR *dir = opendir(path);
    if (!dir) return -1;
    int count = 0;
    size_t used = 0;
    for (const dirent *entry; (entry = readdir(dir)) != nullptr;) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        const size_t length = strlen(entry->d_name);
        if (used + length + 1 > size) {
            closedir(dir);
            errno = ENOSPC;
            return -1;
        }
        memcpy(names + used, entry->d_name, length);
        names[used + length] = '\n';
        used += length + 1;
        ++count;
    }
    closedir(dir);
    return count;
}

}
