// The GPIO library calls, answered by the module's own register layer: the
// BCM2835 family's registers, or the RP1's on a Raspberry Pi 5.
#include <sys/mman.h>

#include <string>

#include "gpio/builtin/bcm2835_registers.h"
#include "gpio/builtin/gpio_block.h"
#include "gpio/builtin/test_seam.h"
#include "gpio/builtin/rp1_registers.h"
#include "gpio/gpio.h"

namespace {

// Holds one GPIO block for the whole process and sends each library call to the register code of
// that block's family. bcm2835_init replaces the block and records why it could not; the calls
// after it work on whatever block is current. With family None, mode changes and writes do nothing
// and levels read 0.
builtin_gpio::Block gpio;
bool mapped_here = false;  // whether `gpio` is a mapping of ours to release
builtin_gpio::DevicePaths paths;
std::string init_error = "bcm2835_init has not run";

using builtin_gpio::Family;

}  // namespace

namespace builtin_gpio {

// Unmapping comes first because it needs the old block's address and family. A block passed in
// here is not released later: mapped_here stays false until bcm2835_init maps one itself.
void use_block(const Block &block) {
    if (mapped_here) unmap_gpio_block(gpio);
    gpio = block;
    mapped_here = false;
}

void use_device_paths(const DevicePaths &where) { paths = where; }

}  // namespace builtin_gpio

extern "C" {

int bcm2835_init(void) {
    // Initialising again maps afresh; the old mapping goes first.
    builtin_gpio::use_block(builtin_gpio::Block());
    const builtin_gpio::Block block = builtin_gpio::map_gpio_block(paths, &init_error);
    // On failure `gpio` remains the empty block set above, and init_error already holds the
    // reason.
    if (block.base == MAP_FAILED) return 0;
    init_error.clear();
    gpio = block;
    mapped_here = true;
    return 1;
}

// Only the GPIO base is offered; any other block gives MAP_FAILED. The cast drops volatile to fit
// the library's signature.
uint32_t *bcm2835_regbase(uint8_t regbase) {
    if (regbase != BCM2835_REGBASE_GPIO) return static_cast<uint32_t *>(MAP_FAILED);
    return const_cast<uint32_t *>(gpio.base);
}

void bcm2835_gpio_fsel(uint8_t pin, uint8_t mode) {
    switch (gpio.family) {
    case Family::Bcm2835: builtin_gpio::bcm2835::select_function(gpio.base, pin, mode); break;
    case Family::Rp1: builtin_gpio::rp1::select_function(gpio.base, pin, mode); break;
    case Family::None: break;
    }
}

void bcm2835_gpio_write(uint8_t pin, uint8_t on) {
    switch (gpio.family) {
    case Family::Bcm2835: builtin_gpio::bcm2835::write_level(gpio.base, pin, on); break;
    case Family::Rp1: builtin_gpio::rp1::write_level(gpio.base, pin, on); break;
    case Family::None: break;
    }
}

uint8_t bcm2835_gpio_lev(uint8_t pin) {
    switch (gpio.family) {
    case Family::Bcm2835: return builtin_gpio::bcm2835::read_level(gpio.base, pin);
    case Family::Rp1: return builtin_gpio::rp1::read_level(gpio.base, pin);
    case Family::None: break;
    }
    return 0;
}

int hygrolet_gpio_lines(void) { return builtin_gpio::user_lines(gpio.family); }

// Points into init_error, so a later bcm2835_init can invalidate it; copy the text to keep it.
const char *hygrolet_gpio_init_error(void) { return init_error.c_str(); }

const char *hygrolet_gpio_device(void) { return gpio.device.c_str(); }

}
