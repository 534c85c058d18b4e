// A machine without the kernel's GPIO character device: every chip call
// fails as open() does where there is no /dev/gpiochipN.
#include <errno.h>

#include "gpio/chip.h"

extern "C" {

int hygrolet_chip_open(const char *) {
    errno = ENOENT;
    return -1;
}

int hygrolet_chip_ioctl(int, unsigned long, void *) {
    errno = EBADF;
    return -1;
}

int hygrolet_chip_poll(int, int) {
    errno = EBADF;
    return -1;
}

ssize_t hygrolet_chip_read(int, void *, size_t) {
    errno = EBADF;
    return -1;
}

int hygrolet_chip_close(int) {
    errno = EBADF;
    return -1;
}

}
