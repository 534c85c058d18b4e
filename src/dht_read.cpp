// One measurement from a DHT11 or DHT22 on a single GPIO line.
//
// The host wakes the sensor with a long low pulse and lets go of the line. The
// sensor answers with a low and a high of about 80 us each, then sends 40 bits,
// most significant first: each bit is a low gap of about 50 us followed by a
// high part whose length is the bit (about 27 us for a 0, 70 us for a 1). Then
// it lets go and the pull-up holds the line high.
//
// Lengths are measured by counting level reads, not by reading a clock: a read
// of the level register is the cheapest thing the processor can do on the
// line, and counting them gives the finest resolution available. The poll
// limits below therefore assume a level read of a fraction of a microsecond.

#include "hygrolet/dht.h"

#include <stdint.h>
#include <time.h>
#include <unistd.h>

#include "gpio.h"

namespace {

// Start signal. The line rests high, then is held low long enough for either
// sensor to notice (the DHT11 needs at least 18 ms, the DHT22 1 ms).
constexpr useconds_t kStartHighUs = 500000;
constexpr useconds_t kStartLowUs = 20000;

// The sensor pulls the line low 20 to 40 us after release. A line still high
// after 100 ms has no sensor answering on it.
constexpr int64_t kAnswerTimeoutUs = 100000;
constexpr useconds_t kAnswerPollSleepUs = 1;

// Capture, in polls (level reads).
constexpr int kMaxPhases = 100;
constexpr int kPhaseTimeoutPolls = 1000;  // a level held this long: the sensor has let go
constexpr int kZeroMaxPolls = 200;        // a high part of more polls than this is a 1
constexpr int kFirstBitPhase = 4;         // phases 0-3: reaching low, answer low, answer high, lead-in low
constexpr int kMaxBits = (kMaxPhases - kFirstBitPhase) / 2;  // only even phases carry a bit
constexpr int kFrameCells = kMaxBits / 8;
constexpr int kMinBits = 39;  // taken as a whole frame, though byte 4 then holds only seven bits

// The frame: humidity in bytes 0-1, temperature in 2-3, checksum in 4.
constexpr int kChecksumByte = 4;
constexpr int kDht22SignBit = 0x80;        // DHT22 temperature is sign and magnitude
constexpr float kDht22TenthsPerUnit = 10.0f;

int64_t monotonic_us() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void send_start_signal(uint8_t line) {
    bcm2835_gpio_fsel(line, GPIO_FSEL_OUTPUT);
    bcm2835_gpio_write(line, GPIO_HIGH);
    usleep(kStartHighUs);
    bcm2835_gpio_write(line, GPIO_LOW);
    usleep(kStartLowUs);
    // Releasing the line hands it to the sensor and the pull-up.
    bcm2835_gpio_fsel(line, GPIO_FSEL_INPUT);
}

// The pull-up keeps the line high until the sensor starts its answer.
bool wait_for_answer(uint8_t line) {
    const int64_t deadline = monotonic_us() + kAnswerTimeoutUs;
    while (bcm2835_gpio_lev(line) == GPIO_HIGH) {
        if (monotonic_us() >= deadline) return false;
        usleep(kAnswerPollSleepUs);
    }
    return true;
}

// Times each level phase of the answer and takes a bit from every high part.
// Returns DHT_OK with the number of bits taken, or DHT_ERR_LOST_STEP. The
// inner loop does nothing but read, compare and count: its count is the clock.
int capture(uint8_t line, int data[kFrameCells], int *bits) {
    // The line is already low here, so phase 0 ends at once; phase 1 times the
    // answer low, phase 2 the answer high, phase 3 the low before the first
    // bit. From phase 4 on, even phases time a bit's high part and odd phases
    // the low gap after it; after the last bit the line goes high for good and
    // that phase times out.
    int laststate = GPIO_HIGH;
    int taken = 0;
    for (int i = 0; i < kMaxPhases; ++i) {
        const int timed = laststate;
        int counter = 0;
        bool timed_out = false;
        while (bcm2835_gpio_lev(line) == laststate) {
            if (++counter == kPhaseTimeoutPolls) {
                timed_out = true;
                break;
            }
        }
        // A fresh read, not the poll that ended the phase, names the level
        // the next phase waits on.
        laststate = bcm2835_gpio_lev(line);
        if (timed_out) break;

        if (i >= kFirstBitPhase && i % 2 == 0) {
            // A bit phase that timed a low means a glitch split a pulse and
            // every later phase is off by one: its bits would all read 0.
            if (timed == GPIO_LOW) return DHT_ERR_LOST_STEP;
            int &cell = data[taken / 8];
            cell = (cell << 1) | (counter > kZeroMaxPolls ? 1 : 0);
            ++taken;
        }
    }
    *bits = taken;
    return DHT_OK;
}

bool checksum_matches(const int data[kFrameCells]) {
    return data[kChecksumByte] == ((data[0] + data[1] + data[2] + data[3]) & 0xFF);
}

void convert(int type, const int data[kFrameCells], float *temp_p, float *hum_p) {
    if (type == DHT11) {
        // Whole units in bytes 0 and 2; bytes 1 and 3 carry no information.
        *hum_p = float(data[0]);
        *temp_p = float(data[2]);
        return;
    }
    // DHT22: tenths, as 16-bit values; the temperature's top bit is its sign.
    *hum_p = float(data[0] * 256 + data[1]) / kDht22TenthsPerUnit;
    float temp = float((data[2] & ~kDht22SignBit) * 256 + data[3]) / kDht22TenthsPerUnit;
    if (data[2] & kDht22SignBit) temp = -temp;
    *temp_p = temp;
}

}  // namespace

extern "C" int readDHT(int type, int pin, float *temp_p, float *hum_p) {
    // Reject what would measure nothing or drive a line nobody named, before
    // any line is touched.
    if (type != DHT11 && type != DHT22) return DHT_ERR_BAD_TYPE;
    if (pin < DHT_PIN_MIN || pin > DHT_PIN_MAX) return DHT_ERR_BAD_PIN;
    if (bcm2835_regbase(BCM2835_REGBASE_GPIO) == MAP_FAILED) return DHT_ERR_NOT_MAPPED;
    const uint8_t line = uint8_t(pin);

    send_start_signal(line);
    if (!wait_for_answer(line)) return DHT_ERR_NO_ANSWER;

    int data[kFrameCells] = {};
    int bits = 0;
    const int captured = capture(line, data, &bits);
    if (captured != DHT_OK) return captured;
    if (bits < kMinBits) return DHT_ERR_TOO_FEW_BITS;
    if (!checksum_matches(data)) return DHT_ERR_CHECKSUM;

    convert(type, data, temp_p, hum_p);
    return DHT_OK;
}
