/*
 * Finds the word and bit for a line in the BCM2835 layout and reads or writes it through the
 * fenced accessors. Each function checks the line number first, since a larger one would index
 * past the registers.
 */
#include "gpio/builtin/bcm2835_registers.h"

#include "gpio/builtin/fenced.h"

namespace builtin_gpio::bcm2835 {

namespace {

constexpr unsigned kFselBits = 3;
constexpr uint32_t kFselMask = (1u << kFselBits) - 1;
constexpr unsigned kFselLinesPerWord = 10;

bool on_chip(uint8_t line) { return line < kLines; }

}  // namespace

void select_function(volatile uint32_t *block, uint8_t line, uint8_t mode) {
    if (!on_chip(line)) return;
    volatile uint32_t *reg = block + kGpfsel0 + line / kFselLinesPerWord;
    const unsigned shift = (line % kFselLinesPerWord) * kFselBits;
    const uint32_t others = read_register(reg) & ~(kFselMask << shift);
    write_register(reg, others | (uint32_t(mode & kFselMask) << shift));
}

void write_level(volatile uint32_t *block, uint8_t line, uint8_t on) {
    if (!on_chip(line)) return;
    // Set and clear registers act only on the lines whose bit is 1.
    write_register(block + (on ? kGpset0 : kGpclr0) + line / 32, 1u << (line % 32));
}

uint8_t read_level(volatile uint32_t *block, uint8_t line) {
    if (!on_chip(line)) return 0;
    return (read_register(block + kGplev0 + line / 32) >> (line % 32)) & 1;
}

}  // namespace builtin_gpio::bcm2835
