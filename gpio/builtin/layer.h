// The built-in layer's hold on the GPIO block. bcm2835_init maps the device;
// tests and benchmarks hand the layer a memory page instead.
#ifndef HYGROLET_BUILTIN_LAYER_H
#define HYGROLET_BUILTIN_LAYER_H

#include <stdint.h>

namespace builtin_gpio {

// From now on the five calls work on `block` (MAP_FAILED: on nothing). The
// caller keeps ownership; a mapping made by bcm2835_init is released first.
void use_block(volatile uint32_t *block);

}  // namespace builtin_gpio

#endif
