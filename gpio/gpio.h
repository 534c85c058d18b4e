/* The GPIO calls the measurement makes, with libbcm2835's names and C
 * signatures. Which implementation answers them is chosen when the project is
 * configured: libbcm2835 itself, the module's built-in register layer, or the
 * simulated board used by the tests. Nothing else of the library is used. */
#ifndef HYGROLET_GPIO_GPIO_H
#define HYGROLET_GPIO_GPIO_H

#include <stdint.h>
#include <sys/mman.h> /* MAP_FAILED: what bcm2835_regbase returns for an unmapped block */

#ifdef HYGROLET_GPIO_LIBBCM2835
/* The library's own header: the declarations below must agree with it. */
#include <bcm2835.h>
#else
enum { BCM2835_REGBASE_GPIO = 2 };
#endif

#ifdef __cplusplus
extern "C" {
#endif

int bcm2835_init(void);
uint32_t *bcm2835_regbase(uint8_t regbase);
void bcm2835_gpio_fsel(uint8_t pin, uint8_t mode);
void bcm2835_gpio_write(uint8_t pin, uint8_t on);
uint8_t bcm2835_gpio_lev(uint8_t pin);

#ifdef __cplusplus
}
#endif

/* Function-select codes and levels, as the chip defines them. */
enum { GPIO_FSEL_INPUT = 0, GPIO_FSEL_OUTPUT = 1 };
enum { GPIO_LOW = 0, GPIO_HIGH = 1 };

/* The BCM2835's GPIO lines, 0 to 53. */
#define BCM2835_GPIO_LINES 54
/* The RP1's bank 0, lines 0 to 27: the Raspberry Pi 5's header. */
#define RP1_BANK0_LINES 28

/* How many lines, from 0, this board lets the user drive: the BCM2835's 54,
 * or RP1_BANK0_LINES on a Raspberry Pi 5. Not a libbcm2835 call: the module's
 * own layers answer it, and with libbcm2835 the board is a BCM2835. */
/* Why the last bcm2835_init failed, in a few words; libbcm2835 prints its own
 * reasons. Not a libbcm2835 call either. */
/* The device node through which the GPIO block was mapped, for locking a
 * line across processes: only a process that may open it read-write, and so
 * drive the lines, can hold a line. "" where the layer has no device node at
 * all; NULL where it does not say (libbcm2835: the routine looks for
 * /dev/gpiomem, then /dev/mem). */
#ifdef HYGROLET_GPIO_LIBBCM2835
static inline int hygrolet_gpio_lines(void) { return BCM2835_GPIO_LINES; }
static inline const char *hygrolet_gpio_init_error(void) { return "libbcm2835's bcm2835_init failed"; }
static inline const char *hygrolet_gpio_device(void) { return NULL; }
#else
#ifdef __cplusplus
extern "C" {
#endif
int hygrolet_gpio_lines(void);
const char *hygrolet_gpio_init_error(void);
const char *hygrolet_gpio_device(void);
#ifdef __cplusplus
}
#endif
#endif

#endif
