// Finding and mapping the GPIO block: a BCM2835-family chip's, or the RP1's
// on a Raspberry Pi 5.
#ifndef HYGROLET_GPIO_BUILTIN_GPIO_BLOCK_H
#define HYGROLET_GPIO_BUILTIN_GPIO_BLOCK_H

#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>

#include <string>
#include <vector>

namespace builtin_gpio {

// Which register layout a board's GPIO block has.
enum class Family { None, Bcm2835, Rp1 };

struct Block {
    volatile uint32_t *base = static_cast<volatile uint32_t *>(MAP_FAILED);
    Family family = Family::None;
    std::string device;  // the device node it was mapped through
};

// Where the kernel exposes the block and describes the board.
struct DevicePaths {
    std::string gpiomem = "/dev/gpiomem";    // a BCM2835-family GPIO block, for the gpio group
    std::string gpiomem0 = "/dev/gpiomem0";  // the RP1's GPIO block, for the gpio group
    std::string mem = "/dev/mem";            // all physical memory, for root
    // The device tree, the first of these that has it: where sysfs shows
    // it, which a service's sandbox that hides other processes' /proc
    // (ProcSubset=pid) leaves in place; /proc's link to it; and where a
    // container that masks /sys/firmware is given a copy (a Home Assistant
    // app asks for it with `devicetree: true`).
    std::vector<std::string> device_trees = {"/sys/firmware/devicetree/base", "/proc/device-tree", "/device-tree"};
};

// Maps the GPIO block of a board whose device tree names a chip we know only:
// a BCM2835-family block through the GPIO-only device, else as root through
// physical memory at the base the device tree gives; the RP1's through its
// GPIO-only device alone. Returns the block, or one whose base is MAP_FAILED
// with the reason in `why`; on any other machine nothing is opened.
Block map_gpio_block(const DevicePaths &paths, std::string *why);

void unmap_gpio_block(const Block &block);

// The family a device tree `compatible` property (NUL-separated strings)
// names: BCM2835, BCM2836, BCM2837 or BCM2711; BCM2712 (whose GPIO lines
// are the RP1's); or none.
Family family_of(const std::string &compatible);

// Bytes of the block, and lines the user may drive, for a family.
size_t block_bytes(Family family);
int user_lines(Family family);

// How many 32-bit cells make each field of a `ranges` entry: the soc node's
// #address-cells (the bus address) and #size-cells, and the root's
// #address-cells (the CPU address). Each is 1 or 2.
struct Cells {
    unsigned bus = 1, parent = 1, size = 1;
};

// The physical address of the BCM2835-family GPIO block, translated from its
// bus address through the soc node's `ranges` property: entries of
// big-endian cells, as `cells` says. False if the property is not whole
// entries, if no entry covers the block, or if the translation overflows.
bool gpio_block_address(const std::string &ranges, Cells cells, uint64_t *address);

// Whether `bytes` at physical `address` lie inside the peripheral window of
// the chip that a device tree `compatible` property names (BCM2835: 0x20000000,
// BCM2836 and BCM2837: 0x3F000000, 16 MB each; BCM2711: 0xFC000000 to
// 0xFF800000, or 0x47C000000 to 0x480000000 in its 35-bit mode).
bool in_peripheral_window(const std::string &compatible, uint64_t address, size_t bytes);

}  // namespace builtin_gpio

#endif
