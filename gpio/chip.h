/* The calls the character-device source makes of the kernel's GPIO character
 * device (/dev/gpiochipN, uapi v2 in <linux/gpio.h>): the system calls
 * themselves on a board (gpio/kernel/), the simulated board's model of the
 * kernel in a simulator build (hygsim/). Chosen when the project is linked;
 * the source never knows which. Each returns what the system call returns,
 * with errno set on failure. */
#ifndef HYGROLET_GPIO_CHIP_H
#define HYGROLET_GPIO_CHIP_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* open(path, O_RDWR | O_CLOEXEC) */
int hygrolet_chip_open(const char *path);
/* ioctl(fd, request, arg): the chip's and a line request's ioctls */
int hygrolet_chip_ioctl(int fd, unsigned long request, void *arg);
/* poll() for POLLIN on a line request: 1 readable, 0 timed out, -1 error */
int hygrolet_chip_poll(int fd, int timeout_ms);
/* read(fd, buffer, bytes): a line request's edge events */
ssize_t hygrolet_chip_read(int fd, void *buffer, size_t bytes);
/* close(fd): a line request's release gives the line back */
int hygrolet_chip_close(int fd);

#ifdef __cplusplus
}
#endif

#endif
