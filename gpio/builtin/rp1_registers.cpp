#include "gpio/builtin/rp1_registers.h"

#include "gpio/builtin/fenced.h"
#include "gpio/gpio.h"

namespace builtin_gpio::rp1 {

namespace {

volatile uint32_t *at(volatile uint32_t *block, size_t offset) { return block + offset / 4; }

bool on_bank0(uint8_t line) { return line < kLines; }

}  // namespace

void select_function(volatile uint32_t *block, uint8_t line, uint8_t mode) {
    if (!on_bank0(line)) return;
    const uint32_t bit = 1u << line;
    if (mode != GPIO_FSEL_OUTPUT) {
        // Stop driving first, so that the line never drives in its old function.
        write_register(at(block, kSysRio0 + kClrAlias + kRioOe), bit);
    }
    // The line's own CTRL register: no other line shares it.
    volatile uint32_t *ctrl = at(block, ctrl_offset(line));
    write_register(ctrl, (read_register(ctrl) & ~kFuncselMask) | kFuncselSysRio);
    write_register(at(block, pad_offset(line) + kSetAlias), kPadInputEnable);
    if (mode == GPIO_FSEL_OUTPUT) {
        write_register(at(block, pad_offset(line) + kClrAlias), kPadOutputDisable);
        write_register(at(block, kSysRio0 + kSetAlias + kRioOe), bit);
    }
}

void write_level(volatile uint32_t *block, uint8_t line, uint8_t on) {
    if (!on_bank0(line)) return;
    write_register(at(block, kSysRio0 + (on ? kSetAlias : kClrAlias) + kRioOut), 1u << line);
}

uint8_t read_level(volatile uint32_t *block, uint8_t line) {
    if (!on_bank0(line)) return 0;
    return (read_register(at(block, kSysRio0 + kRioSyncIn)) >> line) & 1;
}

}  // namespace builtin_gpio::rp1
