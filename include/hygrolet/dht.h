/* One measurement from a DHT11 or DHT22 on one GPIO line. */
#ifndef HYGROLET_DHT_H
#define HYGROLET_DHT_H

#include "hygrolet/status.h"

#define DHT11 11
#define DHT22 22

#ifdef __cplusplus
extern "C" {
#endif

/* Opens GPIO access through the first capture source that opens, in the
 * order docs/internals.md gives ("Which source measures"), or the one that
 * HYGROLET_GPIO_SOURCE names (HYGROLET_GPIOCHIP and HYGROLET_REALTIME in the
 * environment choose further). 1 on success; 0 on failure,
 * and dht_init_error() says what was tried and why each failed. Prints
 * nothing. Waits for measurements in flight on other threads to end; none
 * starts meanwhile. */
int initDHT(void);

/* Why the last initDHT failed, as one line; "" if it succeeded or never ran.
 * A copy of the calling thread's own, valid until that thread calls
 * dht_init_error again. */
const char *dht_init_error(void);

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
