/* One measurement from a DHT11 or DHT22 on one GPIO line of a BCM2835. */
#ifndef HYGROLET_DHT_H
#define HYGROLET_DHT_H

#include "hygrolet/status.h"

#define DHT11 11
#define DHT22 22

#ifdef __cplusplus
extern "C" {
#endif

/* Sends the start signal on `pin`, captures the 40-bit answer and, on
 * DHT_OK, stores the temperature (degrees Celsius) and relative humidity
 * (percent). On any other status neither output is written. Takes at least
 * 520 ms. The GPIO registers must have been mapped by bcm2835_init. */
int readDHT(int type, int pin, float *temp_p, float *hum_p);

#ifdef __cplusplus
}
#endif

#endif
