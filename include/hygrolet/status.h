/* Results of one measurement by readDHT, and of powerDHT.
 *
 * Zero is a reading; every other value is negative. A measurement failure
 * means the sensor may answer properly next time: the Python module reports
 * it as None. A rejected call was refused before any GPIO line was touched,
 * and the Python module raises for it. */
#ifndef HYGROLET_STATUS_H
#define HYGROLET_STATUS_H

/* Every status, once: X(constant, value, name, message), where the name is
 * a short identifier (the Python module's STATUSES give it) and the message
 * a short description. Grouped as dht_status_rejected below reads. */
#define DHT_STATUSES(X)                                                                                     \
    X(DHT_OK, 0, ok, "reading")                                                                             \
    /* Rejected calls: the arguments or the process's GPIO access are at fault. */                        \
    X(DHT_ERR_BAD_TYPE, -5, bad_type, "bad sensor type")     /* neither 11 nor 22 */                       \
    /* the GPIO line is not one of the measuring source's: 0..53 for the registers (0..27 on a Raspberry  \
       Pi 5), the chip's for the character device */                                                      \
    X(DHT_ERR_BAD_PIN, -6, bad_pin, "bad GPIO line")                                                       \
    X(DHT_ERR_NOT_MAPPED, -7, not_mapped, "GPIO registers not mapped") /* initDHT has not succeeded */      \
    X(DHT_ERR_NULL_OUTPUT, -15, null_output, "output pointer is NULL")                                     \
    /* the device node, or the lock file where there is none, cannot be opened (safely) or locked */      \
    X(DHT_ERR_LOCK_FILE, -16, lock_file, "line's lock cannot be taken")                                    \
    /* the kernel refused the line, or edge detection on it */                                             \
    X(DHT_ERR_LINE_REQUEST, -18, line_request, "kernel refused the line or its edge detection")            \
    X(DHT_ERR_DRIVER_GONE, -24, driver_gone, "kernel's dht11 device for the line is gone")                 \
    /* powerDHT: the kernel's dht11 driver owns the line, or the process keeps as many lines driven as it \
       can */                                                                                              \
    X(DHT_ERR_NOT_DRIVABLE, -26, not_drivable, "line cannot be driven")                                    \
    /* Measurement failures: the sensor may answer properly next time. */                                  \
    /* the answer ended, or a phase timed out, before 39 bits */                                           \
    X(DHT_ERR_TOO_FEW_BITS, -1, too_few_bits, "too few bits")                                              \
    /* byte 4 is not the low 8 bits of the sum of bytes 0..3 */                                            \
    X(DHT_ERR_CHECKSUM, -2, checksum, "checksum mismatch")                                                 \
    /* the line was never pulled low after the start signal */                                             \
    X(DHT_ERR_NO_ANSWER, -3, no_answer, "no answer")                                                       \
    /* a bit phase timed a low level: a glitch split a pulse */                                            \
    X(DHT_ERR_LOST_STEP, -4, lost_step, "capture lost step")                                               \
    /* timing and plausibility checks */                                                                   \
    X(DHT_ERR_TOO_SLOW, -8, too_slow, "level read too slow")                                               \
    X(DHT_ERR_UNTIMED, -9, untimed, "clock did not time the level reads")                                  \
    X(DHT_ERR_STALLED, -10, stalled, "process stalled across a bit's edges")                               \
    X(DHT_ERR_INCONSISTENT, -11, inconsistent, "phase records contradict the bits")                        \
    X(DHT_ERR_HUMIDITY_RANGE, -12, humidity_range, "humidity outside 0 to 100 %")                          \
    /* outside the sensor's range widened by 10 C */                                                       \
    X(DHT_ERR_TEMPERATURE_RANGE, -13, temperature_range, "temperature outside the sensor's range")         \
    /* another measurement held the line for longer than the wait allows */                                \
    X(DHT_ERR_LINE_BUSY, -14, line_busy, "line busy")                                                      \
    /* the kernel's GPIO character device */                                                               \
    /* the kernel dropped edge events, or merged two edges into one */                                     \
    X(DHT_ERR_EVENTS_LOST, -17, events_lost, "kernel lost edge events")                                    \
    X(DHT_ERR_AMBIGUOUS, -20, ambiguous, "kernel's edge events fit more than one frame")                   \
    /* a frame that fits the other sensor type: a DHT11 frame read as a DHT22's, or one no DHT11 sends */  \
    X(DHT_ERR_OTHER_TYPE, -19, other_type, "frame fits the other sensor type: is it a DHT11 or a DHT22?")  \
    /* on a line whose kernel stamps late now and then, a frame is given only when two captures agree */  \
    X(DHT_ERR_UNCONFIRMED, -27, unconfirmed, "kernel's edge events late: two captures did not agree")       \
    /* the kernel's own dht11 driver, on a line it owns */                                                 \
    /* too few edges, or none, within its second (ETIMEDOUT) */                                            \
    X(DHT_ERR_DRIVER_NO_ANSWER, -21, driver_no_answer, "kernel's dht11 driver got no answer, or too few edges") \
    /* a checksum, lost sync, a DHT11's tenths (EIO), or failed otherwise */                               \
    X(DHT_ERR_DRIVER_FAILED, -22, driver_failed, "kernel's dht11 driver refused the frame")                \
    /* EAGAIN */                                                                                           \
    X(DHT_ERR_DRIVER_TIMER, -23, driver_timer, "kernel's timestamps too coarse for its dht11 driver")       \
    /* its temperature and humidity came from two measurements */                                          \
    X(DHT_ERR_DRIVER_MIXED, -25, driver_mixed, "kernel's dht11 driver gave values of two measurements")

#define DHT_STATUS_ENUMERATOR(constant, value, name, message) constant = value,
enum dht_status { DHT_STATUSES(DHT_STATUS_ENUMERATOR) };
#undef DHT_STATUS_ENUMERATOR

#define DHT_PIN_MIN 0
#define DHT_PIN_MAX 53
/* The highest line number any source takes: the kernel numbers a chip's
 * lines, and a dht11 device's line, in 16 bits. */
#define DHT_LINE_MOST 65535
/* The longest one readDHT capture takes, in microseconds, from the start
 * signal to the frame's end: a caller that paces measurements adds it to the
 * sensor's interval. */
#define DHT_CAPTURE_MOST_US 530000

/* Whether `status` is one of the above. */
static inline int dht_status_known(int status) {
    return status <= DHT_OK && status >= DHT_ERR_UNCONFIRMED;
}

/* The one rule for what is an error and what is a failed measurement:
 * whether the next call would fail the same way, since the arguments or the
 * process's GPIO access are at fault, not the sensor. The Python module raises
 * these; every other status is a measurement that failed (None), which the
 * next one may not. */
static inline int dht_status_rejected(int status) {
    return status == DHT_ERR_BAD_TYPE || status == DHT_ERR_BAD_PIN ||
           status == DHT_ERR_NOT_MAPPED || status == DHT_ERR_NULL_OUTPUT ||
           status == DHT_ERR_LOCK_FILE || status == DHT_ERR_LINE_REQUEST || status == DHT_ERR_DRIVER_GONE ||
           status == DHT_ERR_NOT_DRIVABLE;
}

/* A short description of a status, for messages. */
static inline const char *dht_status_message(int status) {
#define DHT_STATUS_MESSAGE(constant, value, name, message) \
    case value: return message;
    switch (status) { DHT_STATUSES(DHT_STATUS_MESSAGE) }
#undef DHT_STATUS_MESSAGE
    return "unknown status";
}

#endif
