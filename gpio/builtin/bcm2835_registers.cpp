#include "gpio/builtin/bcm2835_registers.h"

#include "gpio/builtin/fenced.h"

namespace builtin_gpio::bcm2835 {

namespace {

constexpr unsigned kFselBits = 3;
constexpr uint32_t kFselMask = (1u << kFselBits) - 1;
constexpr unsigned kFselLinesPerWord = 10;

bool on_chip(uint8_t pin) { return pin < kLines; }

}  // namespace

void select_function(volatile uint32_t *block, uint8_t pin, uint8_t mode) {
    if (!on_chip(pin)) return;
    volatile uint32_t *reg = block + kGpfsel0 + pin / kFselLinesPerWord;
    const unsigned shift = (pin % kFselLinesPerWord) * kFselBits;
    const uint32_t others = read_register(reg) & ~(kFselMask << shift);
    write_register(reg, others | (uint32_t(mode & kFselMask) << shift));
}

void write_level(volatile uint32_t *block, uint8_t pin, uint8_t on) {
    if (!on_chip(pin)) return;
    // Set and clear registers act only on the lines whose bit is 1.
    write_register(block + (on ? kGpset0 : kGpclr0) + pin / 32, 1u << (pin % 32));
}

uint8_t read_level(volatile uint32_t *block, uint8_t pin) {
    if (!on_chip(pin)) return 0;
    return (read_register(block + kGplev0 + pin / 32) >> (pin % 32)) & 1;
}

}  // namespace builtin_gpio::bcm2835
