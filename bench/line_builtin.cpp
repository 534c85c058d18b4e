// The built-in layer's register code over memory in place of the GPIO block:
// the BCM2835's, or the RP1's when built with BENCH_RP1. Nothing drives the
// memory, so the line is held low. The five calls are answered here so that
// each level read can be counted and can move the virtual clock on by the
// reference cost: the routine then times its reads as 240 ns each and keeps
// its limits at their reference counts.
#include <stdint.h>
#include <sys/mman.h>

#include <vector>

#include "bench/line_fixture.h"
#include "clock/units.h"
#include "gpio/builtin/bcm2835_registers.h"
#include "gpio/builtin/rp1_registers.h"
#include "gpio/gpio.h"
#include "sim/virtual_clock/virtual_clock.h"
#include "src/decode/polled_limits.h"

namespace {
#ifdef BENCH_RP1
namespace registers = builtin_gpio::rp1;
#else
namespace registers = builtin_gpio::bcm2835;
#endif
std::vector<uint32_t> block(registers::kBlockBytes / 4);
constexpr int kLine = 4;
int64_t reads = 0;
}  // namespace

extern "C" {

uint32_t *bcm2835_regbase(uint8_t regbase) {
    return regbase == BCM2835_REGBASE_GPIO ? block.data() : static_cast<uint32_t *>(MAP_FAILED);
}

void bcm2835_gpio_fsel(uint8_t pin, uint8_t mode) { registers::select_function(block.data(), pin, mode); }

void bcm2835_gpio_write(uint8_t pin, uint8_t on) { registers::write_level(block.data(), pin, on); }

uint8_t bcm2835_gpio_lev(uint8_t pin) {
    ++reads;
    virtual_clock_advance(dht::kReferenceReadNs);
    return registers::read_level(block.data(), pin);
}

}

int prepare_line() { return kLine; }

void start_signal(int line) {
    bcm2835_gpio_fsel(uint8_t(line), GPIO_FSEL_OUTPUT);
    bcm2835_gpio_write(uint8_t(line), GPIO_HIGH);
    hygrolet_sleep_until(hygrolet_now_ns() + dht::kStartHighUs * units::kNsPerUs);
    bcm2835_gpio_write(uint8_t(line), GPIO_LOW);
    hygrolet_sleep_until(hygrolet_now_ns() + dht::kStartLowUs * units::kNsPerUs);
    bcm2835_gpio_fsel(uint8_t(line), GPIO_FSEL_INPUT);
}

int64_t level_reads() { return reads; }
