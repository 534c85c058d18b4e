/* Results of one measurement by readDHT.
 *
 * Zero is a reading; every other value is negative. A measurement failure
 * means the sensor may answer properly next time: the Python module reports
 * it as None. A rejected call was refused before any GPIO line was touched,
 * and the Python module raises for it. */
#ifndef HYGROLET_STATUS_H
#define HYGROLET_STATUS_H

enum dht_status {
    DHT_OK = 0,
    /* Measurement failures. */
    DHT_ERR_TOO_FEW_BITS = -1,   /* the answer ended, or a phase timed out, before 39 bits */
    DHT_ERR_CHECKSUM = -2,       /* byte 4 is not the low 8 bits of the sum of bytes 0..3 */
    DHT_ERR_NO_ANSWER = -3,      /* the line was never pulled low after the start signal */
    DHT_ERR_LOST_STEP = -4,      /* a bit phase timed a low level: a glitch split a pulse */
    /* Rejected calls. */
    DHT_ERR_BAD_TYPE = -5,       /* the sensor type is neither 11 nor 22 */
    DHT_ERR_BAD_PIN = -6,        /* the GPIO line is not one of the measuring source's: 0..53 for the
                                    registers (0..27 on a Raspberry Pi 5), the chip's for the
                                    character device */
    DHT_ERR_NOT_MAPPED = -7,     /* no GPIO access: initDHT has not succeeded */
    /* Measurement failures that timing and plausibility checks detect. */
    DHT_ERR_TOO_SLOW = -8,       /* a level read took too long to tell a 0 from a 1 */
    DHT_ERR_UNTIMED = -9,        /* the clock did not advance over a batch of level reads */
    DHT_ERR_STALLED = -10,       /* the process lost the CPU across the edges that time a bit */
    DHT_ERR_INCONSISTENT = -11,  /* the phase records contradict the bits decoded from them */
    DHT_ERR_HUMIDITY_RANGE = -12,    /* humidity outside 0 to 100 % */
    DHT_ERR_TEMPERATURE_RANGE = -13, /* temperature outside the sensor's range widened by 10 C */
    DHT_ERR_LINE_BUSY = -14,     /* another measurement held the line for longer than the wait allows */
    /* Rejected calls. */
    DHT_ERR_NULL_OUTPUT = -15,   /* an output pointer is NULL */
    DHT_ERR_LOCK_FILE = -16,     /* the line's lock cannot be taken: the device node, or the lock
                                    file where there is none, cannot be opened (safely) or locked */
    /* Failures of the kernel's GPIO character device. */
    DHT_ERR_EVENTS_LOST = -17,   /* the kernel dropped edge events, or merged two edges into one */
    DHT_ERR_LINE_REQUEST = -18,  /* the kernel refused the line, or edge detection on it */
    /* A frame that fits the other sensor type: read with the wrong type. */
    DHT_ERR_OTHER_TYPE = -19,    /* a DHT11 frame read as a DHT22's, or one that no DHT11 sends */
    /* A failure of the kernel's GPIO character device. */
    DHT_ERR_AMBIGUOUS = -20,     /* the kernel's edge events fit more than one frame */
    /* Failures of the kernel's own dht11 driver, on a line it owns. */
    DHT_ERR_DRIVER_NO_ANSWER = -21, /* it saw too few edges, or none, within its second (ETIMEDOUT) */
    DHT_ERR_DRIVER_FAILED = -22, /* it refused the frame: a checksum, lost sync, a DHT11's tenths (EIO),
                                    or failed otherwise */
    DHT_ERR_DRIVER_TIMER = -23,  /* the kernel's timestamps are too coarse for it (EAGAIN) */
    DHT_ERR_DRIVER_GONE = -24,   /* the line's device of the driver is gone */
    DHT_ERR_DRIVER_MIXED = -25   /* its temperature and humidity came from two measurements */
};

#define DHT_PIN_MIN 0
#define DHT_PIN_MAX 53

/* Whether `status` is one of the above. */
static inline int dht_status_known(int status) {
    return status <= DHT_OK && status >= DHT_ERR_DRIVER_MIXED;
}

/* The one rule for what is an error and what is a failed measurement:
 * whether the next call would fail the same way, since the arguments or the
 * process's GPIO access are at fault, not the sensor. The Python module raises
 * these; every other status is a measurement that failed (None), which the
 * next one may not. */
static inline int dht_status_rejected(int status) {
    return status == DHT_ERR_BAD_TYPE || status == DHT_ERR_BAD_PIN ||
           status == DHT_ERR_NOT_MAPPED || status == DHT_ERR_NULL_OUTPUT ||
           status == DHT_ERR_LOCK_FILE || status == DHT_ERR_LINE_REQUEST || status == DHT_ERR_DRIVER_GONE;
}

/* A short description of a status, for messages. */
static inline const char *dht_status_message(int status) {
    switch (status) {
    case DHT_OK: return "reading";
    case DHT_ERR_TOO_FEW_BITS: return "too few bits";
    case DHT_ERR_CHECKSUM: return "checksum mismatch";
    case DHT_ERR_NO_ANSWER: return "no answer";
    case DHT_ERR_LOST_STEP: return "capture lost step";
    case DHT_ERR_BAD_TYPE: return "bad sensor type";
    case DHT_ERR_BAD_PIN: return "bad GPIO line";
    case DHT_ERR_NOT_MAPPED: return "GPIO registers not mapped";
    case DHT_ERR_TOO_SLOW: return "level read too slow";
    case DHT_ERR_UNTIMED: return "clock did not time the level reads";
    case DHT_ERR_STALLED: return "process stalled across a bit's edges";
    case DHT_ERR_INCONSISTENT: return "phase records contradict the bits";
    case DHT_ERR_HUMIDITY_RANGE: return "humidity outside 0 to 100 %";
    case DHT_ERR_TEMPERATURE_RANGE: return "temperature outside the sensor's range";
    case DHT_ERR_LINE_BUSY: return "line busy";
    case DHT_ERR_NULL_OUTPUT: return "output pointer is NULL";
    case DHT_ERR_LOCK_FILE: return "line's lock cannot be taken";
    case DHT_ERR_EVENTS_LOST: return "kernel lost edge events";
    case DHT_ERR_LINE_REQUEST: return "kernel refused the line or its edge detection";
    case DHT_ERR_OTHER_TYPE: return "frame fits the other sensor type: is it a DHT11 or a DHT22?";
    case DHT_ERR_AMBIGUOUS: return "kernel's edge events fit more than one frame";
    case DHT_ERR_DRIVER_NO_ANSWER: return "kernel's dht11 driver got no answer, or too few edges";
    case DHT_ERR_DRIVER_FAILED: return "kernel's dht11 driver refused the frame";
    case DHT_ERR_DRIVER_TIMER: return "kernel's timestamps too coarse for its dht11 driver";
    case DHT_ERR_DRIVER_GONE: return "kernel's dht11 device for the line is gone";
    case DHT_ERR_DRIVER_MIXED: return "kernel's dht11 driver gave values of two measurements";
    default: return "unknown status";
    }
}

#endif
