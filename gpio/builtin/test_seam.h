// The seam through which tests hand the built-in layer a memory page in place
// of the GPIO block that bcm2835_init would map, or a folder in place of
// /proc/device-tree and /dev.
#ifndef HYGROLET_GPIO_BUILTIN_TEST_SEAM_H
#define HYGROLET_GPIO_BUILTIN_TEST_SEAM_H

#include "gpio/builtin/gpio_block.h"

namespace builtin_gpio {

// From now on the five calls work on `block` (a MAP_FAILED base: on
// nothing). The caller keeps ownership; a mapping made by bcm2835_init is
// released first.
void use_block(const Block &block);

// Where bcm2835_init looks for the board and its devices from now on.
void use_device_paths(const DevicePaths &paths);

}  // namespace builtin_gpio

#endif
