// The limits every source of the measurement routine decides by: how it
// drives the start signal, how long it waits, which frames and readings it
// takes. Each source's own limits are beside it (the registers' in
// src/decode/polled_limits.h, the character device's in
// src/decode/edges_limits.h and src/capture/chardev/chardev.cpp). Private to the
// routine, its tools, tests, benchmarks and fuzzers; the sensors' own facts are
// in sensor/dht_datasheet.h.
#ifndef HYGROLET_SRC_DHT_LIMITS_H
#define HYGROLET_SRC_DHT_LIMITS_H

#include <stdint.h>

#include "hygrolet/status.h"
#include "sensor/dht_datasheet.h"

namespace dht {

// Start signal: the line rests high, then is held low long enough for either
// sensor to notice.
constexpr int64_t kStartHighUs = 500000;
constexpr int64_t kStartLowUs = 20000;
static_assert(kStartLowUs >= kDht11MinStartLowUs && kStartLowUs >= kDht22MinStartLowUs,
              "the start signal is too short for a sensor to notice");

// The sensor pulls the line low 20 to 40 us after release (the DHT11's and
// the DHT22's datasheets; Aosong's AM2320 table allows up to 200 us). A line
// still high after 1 ms, five times the longest, has no sensor answering on
// it. The wait polls the clock and never sleeps: a sleep ends tens of
// microseconds late at best, and one past about 100 us sleeps through the
// answer's low.
constexpr int64_t kAnswerTimeoutUs = 1000;

// One measurement at a time on a line: a caller waits this long for another
// (a capture takes about 0.53 s, kCaptureMostUs), then gives up.
constexpr int64_t kLineWaitMs = 3000;
// Between attempts at a line, or its lock, that another process holds.
constexpr int64_t kLineRetryUs = 5000;

// Lines a process may keep driven (powerDHT), each in a fixed table of the
// source and of the line lock: every sensor on a BCM2835's 54 lines could be
// fed from a line of its own.
constexpr int kMostDrivenLines = 27;

// Bits a capture may take: the frame's 40 and the byte a sensor may send
// after it. Fewer than kMinBits are no frame.
constexpr int kMostBits = 48;
constexpr int kMinBits = 39;  // taken as a whole frame, though byte 4 then holds only seven bits

// The longest one capture takes, from the start signal's high to the frame's
// end: the line rests high and is held low, the sensor may take the whole
// answer timeout to pull it low, then sends its answer and the most bits a
// capture takes, each at its longest: about 0.53 s in all, which the public
// header rounds up for callers (DHT_CAPTURE_MOST_US).
constexpr int64_t kCaptureMostUs =
    kStartHighUs + kStartLowUs + kAnswerTimeoutUs +
    (kDht22Parts.answer_low.max_ns + kDht22Parts.answer_high.max_ns +
     kMostBits * (kDht22Parts.gap.max_ns + kDht22Parts.one_high.max_ns) + kDht22Parts.closing_low.max_ns) /
        units::kNsPerUs;
static_assert(kDht11Parts.answer_low.max_ns <= kDht22Parts.answer_low.max_ns &&
                  kDht11Parts.answer_high.max_ns <= kDht22Parts.answer_high.max_ns &&
                  kDht11Parts.gap.max_ns <= kDht22Parts.gap.max_ns &&
                  kDht11Parts.one_high.max_ns <= kDht22Parts.one_high.max_ns &&
                  kDht11Parts.closing_low.max_ns <= kDht22Parts.closing_low.max_ns,
              "a DHT11's answer may outlast the capture's longest");
static_assert(kCaptureMostUs <= DHT_CAPTURE_MOST_US, "a capture outlasts what callers are told it takes");

// Plausible readings: humidity at most the sensor's 100 %, temperature within
// the sensor's range widened by 10 C.
constexpr float kTempMarginC = 10.0f;
constexpr float kDht22MinTemp = kDht22LowestTemp - kTempMarginC, kDht22MaxTemp = kDht22HighestTemp + kTempMarginC;
constexpr float kDht11MinTemp = kDht11LowestTemp - kTempMarginC, kDht11MaxTemp = kDht11HighestTemp + kTempMarginC;

}  // namespace dht

#endif
