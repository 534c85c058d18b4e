// A machine without the kernel's dht11 driver, nor sysfs to show it.
#include <errno.h>

#include "gpio/sysfs.h"

extern "C" {

ssize_t hygrolet_sysfs_read(const char *, void *, size_t) {
    errno = ENOENT;
    return -1;
}

int hygrolet_sysfs_list(const char *, char *, size_t) {
    errno = ENOENT;
    return -1;
}

}
