/* One measurement from a DHT11 or DHT22 on one GPIO line. */
#ifndef HYGROLET_DHT_H
#define HYGROLET_DHT_H

#include "hygrolet/status.h"

#define DHT11 11
#define DHT22 22

#ifdef __cplusplus
extern "C" {
#endif

/* Opens GPIO access: the GPIO registers where they can be mapped, else the
 * kernel's GPIO character device (HYGROLET_GPIO_SOURCE and HYGROLET_GPIOCHIP
 * in the environment choose). 1 on success; 0 with one line on stderr saying
 * what was tried and why each failed. */
int initDHT(void);

/* Sends the start signal on `pin`, captures the 40-bit answer and, on
 * DHT_OK, stores the temperature (degrees Celsius) and relative humidity
 * (percent). On any other status neither output is written. Takes at least
 * 520 ms. GPIO access must have been opened by initDHT (or, for the
 * registers, by bcm2835_init). */
int readDHT(int type, int pin, float *temp_p, float *hum_p);

#ifdef __cplusplus
}
#endif

#endif
