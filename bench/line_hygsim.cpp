// The simulated board, its DHT22 sending a whole frame on line 4, with sleeps
// that only move its clock.
#include "bench/line_fixture.h"
#include "gpio/gpio.h"
#include "sim/hygsim/hygsim.h"
#include "src/dht_limits.h"

int prepare_line() {
    hygsim_reset();
    hygsim_set("real_sleep", 0);
    bcm2835_init();
    return 4;
}

void start_signal(int line) {
    bcm2835_gpio_fsel(uint8_t(line), GPIO_FSEL_OUTPUT);
    bcm2835_gpio_write(uint8_t(line), GPIO_HIGH);
    hygsim_wait(dht::kStartHighUs * 1000);
    bcm2835_gpio_write(uint8_t(line), GPIO_LOW);
    hygsim_wait(dht::kStartLowUs * 1000);
    bcm2835_gpio_fsel(uint8_t(line), GPIO_FSEL_INPUT);
}

int64_t level_reads() { return hygsim_level_reads(); }
