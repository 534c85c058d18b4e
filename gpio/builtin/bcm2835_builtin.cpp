// The GPIO library calls, answered by the module's own register layer.
#include <stdio.h>
#include <sys/mman.h>

#include <string>

#include "gpio/gpio.h"
#include "gpio/builtin/gpio_block.h"
#include "gpio/builtin/layer.h"
#include "gpio/builtin/registers.h"

namespace {

volatile uint32_t *gpio = static_cast<volatile uint32_t *>(MAP_FAILED);
bool mapped_here = false;  // whether `gpio` is a mapping of ours to release

}  // namespace

namespace builtin_gpio {

void use_block(volatile uint32_t *block) {
    if (mapped_here) unmap_gpio_block(gpio);
    gpio = block;
    mapped_here = false;
}

}  // namespace builtin_gpio

extern "C" {

int bcm2835_init(void) {
    // Initialising again maps afresh; the old mapping goes first.
    builtin_gpio::use_block(static_cast<volatile uint32_t *>(MAP_FAILED));
    std::string why;
    volatile uint32_t *block = builtin_gpio::map_gpio_block(builtin_gpio::Sources(), &why);
    if (block == MAP_FAILED) {
        fprintf(stderr, "bcm2835_init: %s\n", why.c_str());
        return 0;
    }
    gpio = block;
    mapped_here = true;
    return 1;
}

uint32_t *bcm2835_regbase(uint8_t regbase) {
    if (regbase != BCM2835_REGBASE_GPIO) return static_cast<uint32_t *>(MAP_FAILED);
    return const_cast<uint32_t *>(gpio);
}

void bcm2835_gpio_fsel(uint8_t pin, uint8_t mode) { builtin_gpio::select_function(gpio, pin, mode); }

void bcm2835_gpio_write(uint8_t pin, uint8_t on) { builtin_gpio::write_level(gpio, pin, on); }

uint8_t bcm2835_gpio_lev(uint8_t pin) { return builtin_gpio::read_level(gpio, pin); }

}
