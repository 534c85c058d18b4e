// The board facts of a program that plays the GPIO registers itself (the
// benchmarks and the fuzzer): a BCM2835's lines, always opened, and no
// device node, so that lines are locked with lock files. The registers'
// page and its level reads are the program's own.
#include "gpio/gpio.h"

extern "C" {

int bcm2835_init(void) { return 1; }

const char *hygrolet_gpio_init_error(void) { return ""; }

int hygrolet_gpio_lines(void) { return BCM2835_GPIO_LINES; }

const char *hygrolet_gpio_device(void) { return ""; }

}  // extern "C"
