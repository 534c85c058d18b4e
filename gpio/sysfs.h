/* The calls the kernel-driver source makes of sysfs, where the kernel's dht11
 * driver (drivers/iio/humidity/dht11.c) shows its devices and their device
 * tree nodes: the system calls themselves on a board (gpio/kernel/), the
 * simulated board's model of the driver in a simulator build (hygsim/), a
 * machine without the driver for the benchmarks and the fuzzer. Chosen when
 * the project is linked; the source never knows which. */
#ifndef HYGROLET_GPIO_SYSFS_H
#define HYGROLET_GPIO_SYSFS_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the file at `path` from its start, as open(2) and read(2) do, at most
 * `size` bytes: the bytes read, or -1 with errno set. Reading a driver's
 * value may take a measurement first, and fail as it does. */
ssize_t hygrolet_sysfs_read(const char *path, void *buffer, size_t size);

/* The names in the folder at `path`, each ended by '\n', into `names`, at
 * most `size` bytes: the names' count, or -1 with errno set (ENOSPC where
 * they do not fit). */
int hygrolet_sysfs_list(const char *path, char *names, size_t size);

#ifdef __cplusplus
}
#endif

#endif
