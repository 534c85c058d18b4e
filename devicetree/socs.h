// The Raspberry Pis' SoCs as their device trees name them, once: the board's
// chip, its GPIO controller's node, the label the kernel gives that
// controller's gpiochip (drivers/pinctrl/bcm/pinctrl-bcm2835.c, and the RP1's
// driver), whose registers a process may map, and where the ARM sees the
// peripherals: the BCM2835's and BCM2711's peripherals datasheets; the
// BCM2836 and BCM2837 moved the BCM2835's 16 MB to 0x3F000000.
#ifndef HYGROLET_DEVICETREE_SOCS_H
#define HYGROLET_DEVICETREE_SOCS_H

#include <stdint.h>

namespace devicetree {

// Which register layout the chip's GPIO block has, if ours to map.
enum class GpioBlock {
    None,     // another chip's: the kernel's drivers alone
    Bcm2835,  // the BCM2835's, at a place in the peripheral windows
    Rp1,      // the RP1's, behind PCIe, through its GPIO-only device
};

struct Window {
    uint64_t from, to;
};

struct Soc {
    const char *compatible;       // the board's: "brcm,bcm2711"
    const char *gpio_compatible;  // its GPIO controller's node
    const char *gpio_label;       // the kernel's label of that controller's gpiochip
    GpioBlock block;
    Window windows[2];            // the ARM's view of the peripherals, for a BCM2835 block
};

constexpr Soc kSocs[] = {
    {"brcm,bcm2835", "brcm,bcm2835-gpio", "pinctrl-bcm2835", GpioBlock::Bcm2835, {{0x20000000, 0x21000000}, {}}},
    {"brcm,bcm2836", "brcm,bcm2835-gpio", "pinctrl-bcm2835", GpioBlock::Bcm2835, {{0x3F000000, 0x40000000}, {}}},
    {"brcm,bcm2837", "brcm,bcm2835-gpio", "pinctrl-bcm2835", GpioBlock::Bcm2835, {{0x3F000000, 0x40000000}, {}}},
    {"brcm,bcm2711", "brcm,bcm2711-gpio", "pinctrl-bcm2711", GpioBlock::Bcm2835,
     {{0xFC000000, 0xFF800000}, {0x47C000000, 0x480000000}}},
    // The BCM2711's set-top sibling: the same controller's driver, no Pi.
    {"brcm,bcm7211", "brcm,bcm7211-gpio", "pinctrl-bcm2711", GpioBlock::None, {}},
    // The Raspberry Pi 5, Pi 500 and Compute Module 5: their lines are the RP1's.
    {"brcm,bcm2712", "raspberrypi,rp1-gpio", "pinctrl-rp1", GpioBlock::Rp1, {}},
};

}  // namespace devicetree

#endif
