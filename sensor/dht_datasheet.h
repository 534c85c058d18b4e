// The DHT11 and DHT22 (AM2302) as their datasheets describe them: the lengths
// of the parts of the sensor's answer, what the start signal must last, the
// frame's layout and the sensors' ranges. Facts about the devices, shared by
// the measurement routine and the simulated sensor; what the routine decides
// by lives with the routine.
//
// After the host's start signal the sensor answers with a low and a high of
// about 80 us each, then sends 40 bits, most significant first: each bit is a
// low gap of about 50 us followed by a high part whose length is the bit. After
// the last bit it holds the line low once more, then lets go and the pull-up
// holds it high.
#ifndef HYGROLET_SENSOR_DHT_DATASHEET_H
#define HYGROLET_SENSOR_DHT_DATASHEET_H

#include <stdint.h>

#include "clock/units.h"

namespace dht {


// A part of the answer: shortest and longest, in nanoseconds.
struct Range {
    int64_t min_ns, max_ns;
    constexpr int64_t mid_ns() const { return (min_ns + max_ns) / 2; }
};

// The answer's parts as the AM2302/DHT22 datasheet gives them. The DHT11's
// datasheet gives single figures (80, 80, 50, 26-28 and 70 us) inside these.
// The delay from the host letting go of the line to the sensor's answer is
// the AM2302 table's "Tgo": 20 us at least, typically 30, at most 200; the
// DHT11's datasheet has the host wait 20 to 40 us for it.
struct Parts {
    Range answer_delay, answer_low, answer_high, gap, zero_high, one_high, closing_low;
    int64_t typical_answer_delay_ns;
};
constexpr Parts kDht22Parts = {
    {20000, 200000}, {75000, 85000}, {75000, 85000}, {48000, 55000}, {22000, 30000}, {68000, 75000},
    {48000, 55000},  30000,
};
constexpr Parts kDht11Parts = {
    {20000, 40000}, {80000, 80000}, {80000, 80000}, {50000, 50000}, {26000, 28000}, {70000, 70000},
    {50000, 50000}, 30000,
};

// How often a sensor may be asked: sooner, it may answer with its previous
// reading, or not at all (the AM2302's "interval of whole process must beyond
// 2 seconds"; the DHT11's first datasheet, 1 s).
constexpr int64_t kDht11MinIntervalMs = 1000;
constexpr int64_t kDht22MinIntervalMs = 2000;

// How long a sensor must be left alone after its supply comes on: both
// datasheets say to send it no instruction within one second, while it
// passes its "unstable status" (the AM2302's "Power and Pins", the DHT11's
// "Power and Pin"). A host that powers a sensor waits the longer of the two.
constexpr int64_t kDht11PowerOnWaitMs = 1000;
constexpr int64_t kDht22PowerOnWaitMs = 1000;
constexpr int64_t kPowerOnWaitMs =
    kDht11PowerOnWaitMs > kDht22PowerOnWaitMs ? kDht11PowerOnWaitMs : kDht22PowerOnWaitMs;

// How long the host must hold the line low for the sensor to notice.
constexpr int64_t kDht11MinStartLowUs = 18000;
constexpr int64_t kDht22MinStartLowUs = 1000;

// The frame: five bytes, humidity (two), temperature (two) and a checksum,
// the low byte of the sum of the other four.
constexpr int kFrameBits = 40;
constexpr int kFrameBytes = 5;
constexpr int kChecksumByte = 4;

// Bit k of a frame, in the order the sensor sends it: byte 0's most
// significant bit first.
constexpr bool frame_bit(const uint8_t *frame, int k) { return (frame[k / 8] >> (7 - k % 8)) & 1; }

// The answer's falling edges: the sensor's pull that starts the answer, the
// one that starts bit 0's gap, and one that ends each bit's high part (the
// last of them starts the closing low).
constexpr int kFrameFalls = 2 + kFrameBits;

// What the sensors measure: humidity up to 100 %, temperature over these
// ranges, in degrees Celsius.
constexpr float kMaxHumidity = 100.0f;
constexpr float kDht22LowestTemp = -40.0f, kDht22HighestTemp = 80.0f;
constexpr float kDht11LowestTemp = -20.0f, kDht11HighestTemp = 60.0f;

}  // namespace dht

#endif
