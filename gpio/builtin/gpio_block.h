// Finding and mapping the GPIO block of a BCM2835-family chip.
#ifndef HYGROLET_BUILTIN_GPIO_BLOCK_H
#define HYGROLET_BUILTIN_GPIO_BLOCK_H

#include <stdint.h>

#include <string>

namespace builtin_gpio {

// Where the kernel exposes the block and describes the board.
struct Sources {
    std::string gpiomem = "/dev/gpiomem";  // the GPIO block alone, for the gpio group
    std::string mem = "/dev/mem";          // all physical memory, for root
    std::string device_tree = "/proc/device-tree";
};

// Maps the GPIO block, on a board whose device tree names a BCM2835-family
// SoC only: through the GPIO-only device, else as root through physical
// memory at the base the device tree gives. Returns the block, or MAP_FAILED
// with the reason in `why`; on any other machine nothing is opened.
volatile uint32_t *map_gpio_block(const Sources &sources, std::string *why);

void unmap_gpio_block(volatile uint32_t *block);

// Whether a device tree `compatible` property (NUL-separated strings) names
// a BCM2835, BCM2836, BCM2837 or BCM2711.
bool names_bcm2835_family(const std::string &compatible);

// The physical address of the GPIO block, translated from its bus address
// through the soc node's `ranges` property: entries of big-endian cells, a
// one-cell bus address, a `parent_cells`-cell CPU address and a one-cell
// size. False if no entry covers the block.
bool gpio_block_address(const std::string &ranges, unsigned parent_cells, uint64_t *address);

}  // namespace builtin_gpio

#endif
