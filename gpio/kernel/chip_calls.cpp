// The character-device calls answered by the kernel itself.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "gpio/chip.h"

extern "C" {

int hygrolet_chip_open(const char *path) { return open(path, O_RDWR | O_CLOEXEC); }

int hygrolet_chip_ioctl(int fd, unsigned long request, void *arg) { return ioctl(fd, request, arg); }

int hygrolet_chip_poll(int fd, int timeout_ms) {
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms);
}

ssize_t hygrolet_chip_read(int fd, void *buffer, size_t bytes) { return read(fd, buffer, bytes); }

int hygrolet_chip_close(int fd) { return close(fd); }

}
