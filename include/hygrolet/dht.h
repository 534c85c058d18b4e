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

/* Drives `pin` as an output, high when `on` is nonzero, low otherwise, for a
 * sensor whose supply (VCC) is wired to it: low, then high again after a
 * while, powers a sensor that stopped answering off and on. The line stays
 * driven, and locked against other processes' measurements, until the
 * process ends. DHT_OK, or a rejected status (dht_status_rejected):
 * DHT_ERR_BAD_PIN, DHT_ERR_NOT_MAPPED, DHT_ERR_LOCK_FILE,
 * DHT_ERR_LINE_REQUEST, DHT_ERR_NOT_DRIVABLE (a line the kernel's dht11
 * driver owns); or DHT_ERR_LINE_BUSY, another process held the line for
 * longer than the wait allows. Powered on, a sensor must be left alone for
 * 1 s (both sensors' datasheets; the Python module's POWER_ON_WAIT) before
 * readDHT asks it. */
int powerDHT(int pin, int on);

/* What measures `pin`, for people: "registers", "chardev (/dev/gpiochip0)"
 * (with the chip's path), "kernel dht11 driver (iio:device0)" for a line the
 * kernel's dht11 driver owns; "" before a successful initDHT, and for a line
 * the measuring source lacks. A copy of the calling thread's own, valid until
 * that thread calls dht_line_source again. */
const char *dht_line_source(int pin);

/* The lines, from 0, that readDHT and powerDHT take on the source initDHT
 * opened: a Raspberry Pi 5's header has 28 of its controller's 54, another
 * board's controller may have hundreds. 0 before a successful initDHT. */
int dht_source_lines(void);

/* 1 when the kernel's dht11 driver owns `pin` (a device tree overlay gave it
 * the line): the driver decodes the frame itself, as a DHT11's or a DHT22's,
 * and no other source may drive the line. 0 otherwise, and before a
 * successful initDHT. */
int dht_line_claimed(int pin);

/* The lines one process may keep driven through powerDHT; one more is
 * refused as DHT_ERR_NOT_DRIVABLE. */
int dht_most_driven_lines(void);

#ifdef __cplusplus
}
#endif

#endif
