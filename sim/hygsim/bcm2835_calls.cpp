// The GPIO library calls, and the module's question of how many lines the
// board has, answered by the simulated board.
#include "gpio/gpio.h"
#include "sim/hygsim/board.h"

using hygsim::Board;

extern "C" {

int bcm2835_init(void) { return Board::instance().init(); }

uint32_t *bcm2835_regbase(uint8_t regbase) { return Board::instance().regbase(regbase); }

void bcm2835_gpio_fsel(uint8_t line, uint8_t mode) { Board::instance().fsel(line, mode); }

void bcm2835_gpio_write(uint8_t line, uint8_t on) { Board::instance().write(line, on); }

uint8_t bcm2835_gpio_lev(uint8_t line) { return Board::instance().lev(line); }

int hygrolet_gpio_lines(void) { return Board::instance().user_lines; }

const char *hygrolet_gpio_init_error(void) { return "the simulated board refuses (init_fails)"; }

const char *hygrolet_gpio_device(void) { return Board::instance().device_node(); }

}
