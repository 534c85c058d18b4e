// The BCM2835 GPIO registers, as the chip's peripherals datasheet describes
// them (chapter 6, General Purpose I/O). BCM2836, BCM2837 and BCM2711 keep the
// same layout within the GPIO block.
#ifndef HYGROLET_GPIO_BUILTIN_BCM2835_REGISTERS_H
#define HYGROLET_GPIO_BUILTIN_BCM2835_REGISTERS_H

#include <stddef.h>
#include <stdint.h>

#include "gpio/gpio.h"

namespace builtin_gpio::bcm2835 {

constexpr int kLines = BCM2835_GPIO_LINES;
constexpr size_t kBlockBytes = 4096;

// Word offsets from the start of the GPIO block.
constexpr unsigned kGpfsel0 = 0x00 / 4;  // GPFSEL0-5: function select, 3 bits a line, 10 lines a word
constexpr unsigned kGpset0 = 0x1C / 4;   // GPSET0-1: writing 1 drives a line's output high
constexpr unsigned kGpclr0 = 0x28 / 4;   // GPCLR0-1: writing 1 drives a line's output low
constexpr unsigned kGplev0 = 0x34 / 4;   // GPLEV0-1: the level on each line

// Sets the function of one line (0 input, 1 output, 2-7 the alternate
// functions), leaving every other line's function as it was. Lines outside
// 0-53 are ignored.
void select_function(volatile uint32_t *block, uint8_t line, uint8_t mode);

// Drives an output line high or low. Lines outside 0-53 are ignored.
void write_level(volatile uint32_t *block, uint8_t line, uint8_t on);

// The line's level: 1 high, 0 low. Lines outside 0-53 read 0.
uint8_t read_level(volatile uint32_t *block, uint8_t line);

}  // namespace builtin_gpio::bcm2835

#endif
