// The RP1's GPIO bank 0, as the RP1 peripherals datasheet describes it (3.3,
// GPIO; the Linux kernel's pinctrl-rp1 driver uses the same offsets). On the
// Raspberry Pi 5 these are the header's GPIO 0-27; banks 1 and 2 run the
// board's own functions. Offsets are within /dev/gpiomem0, which maps the
// GPIO block from bus address 0x1f000d0000.
#ifndef HYGROLET_GPIO_BUILTIN_RP1_REGISTERS_H
#define HYGROLET_GPIO_BUILTIN_RP1_REGISTERS_H

#include <stddef.h>
#include <stdint.h>

#include "gpio/gpio.h"

namespace builtin_gpio::rp1 {

constexpr int kLines = RP1_BANK0_LINES;
constexpr size_t kBlockBytes = 0x30000;

// Byte offsets of the blocks.
constexpr size_t kIoBank0 = 0x00000;    // for line n: STATUS at n * 8, CTRL at n * 8 + 4
constexpr size_t kSysRio0 = 0x10000;    // software-controlled GPIO
constexpr size_t kPadsBank0 = 0x20000;  // for line n: its pad at 4 + n * 4
// RIO and pads registers have aliases that act only on the bits written as 1.
constexpr size_t kXorAlias = 0x1000, kSetAlias = 0x2000, kClrAlias = 0x3000;

// Within IO_BANK0: a line's CTRL register, and its function select field.
constexpr size_t kCtrl = 4;
constexpr uint32_t kFuncselMask = 0x1F;
constexpr uint32_t kFuncselSysRio = 5;
// Within SYS_RIO0: one bit a line.
constexpr size_t kRioOut = 0x00, kRioOe = 0x04, kRioSyncIn = 0x08;
// A pad's bits.
constexpr uint32_t kPadInputEnable = 1u << 6;
constexpr uint32_t kPadOutputDisable = 1u << 7;

constexpr size_t ctrl_offset(int line) { return kIoBank0 + size_t(line) * 8 + kCtrl; }
constexpr size_t pad_offset(int line) { return kPadsBank0 + 4 + size_t(line) * 4; }

// Makes a line a software-controlled input (mode 0) or output (mode 1): its
// function is SYS_RIO, its pad's input enabled, its output enable cleared or
// set. Lines outside 0-27 are ignored.
void select_function(volatile uint32_t *block, uint8_t line, uint8_t mode);

// Drives an output line high or low. Lines outside 0-27 are ignored.
void write_level(volatile uint32_t *block, uint8_t line, uint8_t on);

// The line's synchronised input level: 1 high, 0 low. Lines outside 0-27 read 0.
uint8_t read_level(volatile uint32_t *block, uint8_t line);

}  // namespace builtin_gpio::rp1

#endif
