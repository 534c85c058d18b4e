// Register accesses as the peripherals want them: fenced on both sides, so
// that an access is not reordered with other memory accesses, nor with
// accesses to another peripheral (the BCM2835 datasheet's advice, 1.3; the
// RP1 sits behind PCIe, where the same holds). Every level read therefore
// costs the same, which the measurement's poll counts depend on.
#ifndef HYGROLET_GPIO_BUILTIN_FENCED_H
#define HYGROLET_GPIO_BUILTIN_FENCED_H

#include <stdint.h>

namespace builtin_gpio {

inline uint32_t read_register(volatile uint32_t *reg) {
    __sync_synchronize();
    const uint32_t value = *reg;
    __sync_synchronize();
    return value;
}

inline void write_register(volatile uint32_t *reg, uint32_t value) {
    __sync_synchronize();
    *reg = value;
    __sync_synchronize();
}

}  // namespace builtin_gpio

#endif
