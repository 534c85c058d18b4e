/* Results of one measurement by readDHT.
 *
 * Zero is a reading; every other value is negative. The first four are
 * measurement failures: the sensor may answer properly next time, so the
 * Python module reports them as None. The last three reject the call itself
 * before any GPIO line is touched, and the Python module raises for them. */
#ifndef HYGROLET_STATUS_H
#define HYGROLET_STATUS_H

enum dht_status {
    DHT_OK = 0,
    DHT_ERR_TOO_FEW_BITS = -1,  /* the answer ended, or a phase timed out, before 39 bits */
    DHT_ERR_CHECKSUM = -2,      /* byte 4 is not the low 8 bits of the sum of bytes 0..3 */
    DHT_ERR_NO_ANSWER = -3,     /* the line was never pulled low after the start signal */
    DHT_ERR_LOST_STEP = -4,     /* a bit phase timed a low level: a glitch split a pulse */
    DHT_ERR_BAD_TYPE = -5,      /* the sensor type is neither 11 nor 22 */
    DHT_ERR_BAD_PIN = -6,       /* the GPIO line is outside 0..53 */
    DHT_ERR_NOT_MAPPED = -7     /* the GPIO registers are not mapped: bcm2835_init has not succeeded */
};

#define DHT_PIN_MIN 0
#define DHT_PIN_MAX 53

#endif
