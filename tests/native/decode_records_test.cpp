// Decoding phase records, without a board: answers laid out from the
// datasheet's part lengths, read at some cost, then disturbed the ways a real
// host disturbs them: a stall inside a part, a stall across an edge, a stall
// that swallows a whole part, a clock that changes speed.
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpio/gpio.h"
#include "hygrolet/dht.h"
#include "src/decode/polled.h"

namespace {

using dht::Polled;
using dht::Phase;

constexpr uint8_t kFrame[dht::kFrameBytes] = {0x02, 0x8C, 0x01, 0x5F, 0xEE};
const dht::Parts &kParts = dht::kDht22Parts;

// Phase index of bit k's high part, and of the gap before it.
constexpr int high_of(int bit) { return dht::kFirstBitPhase + 2 * bit; }

// What a host reading at `cost_ns` a read records of a sensor that sends
// `frame` (its first `bits` bits) with the parts' middle lengths. From phase
// `step_phase` on, a read costs `step_cost_ns`.
Polled record(double cost_ns, int bits = dht::kFrameBits, int step_phase = -1,
               double step_cost_ns = 0) {
    std::vector<std::pair<int, int64_t>> parts = {
        {GPIO_LOW, kParts.answer_low.mid_ns()}, {GPIO_HIGH, kParts.answer_high.mid_ns()}};
    for (int k = 0; k < bits; ++k) {
        const bool one = dht::frame_bit(kFrame, k);
        parts.push_back({GPIO_LOW, kParts.gap.mid_ns()});
        parts.push_back({GPIO_HIGH, one ? kParts.one_high.mid_ns() : kParts.zero_high.mid_ns()});
    }
    parts.push_back({GPIO_LOW, kParts.closing_low.mid_ns()});

    Polled c;
    c.read_ns = cost_ns;
    const int timeout = dht::timeout_polls(cost_ns);
    c.phase[dht::kReachingLowPhase] = Phase{GPIO_HIGH, 0, int64_t(cost_ns)};
    int i = 1;
    for (const auto &part : parts) {
        const double cost = step_phase >= 0 && i >= step_phase ? step_cost_ns : cost_ns;
        const int reads = std::max(2, int(std::lround(double(part.second) / cost)));
        c.phase[i++] = Phase{part.first, reads - 2, int64_t(std::lround(reads * cost))};
    }
    const double cost = step_phase >= 0 && i >= step_phase ? step_cost_ns : cost_ns;
    c.phase[i++] = Phase{GPIO_HIGH, timeout, int64_t(std::lround((timeout + 1) * cost))};
    c.phases = i;
    c.timed_out = true;
    return c;
}

// The process loses the CPU for `stall_ns` while phase i runs; the stall's
// last `across_ns` fall after the phase's end, so that edge is seen late.
void stall(Polled &c, int i, int64_t stall_ns, int64_t across_ns = 0) {
    const int lost = int(stall_ns / c.read_ns);
    const int late = int(across_ns / c.read_ns);
    c.phase[i].polls = std::max(0, c.phase[i].polls - (lost - late));
    c.phase[i].ns += across_ns;
    c.phase[i + 1].polls = std::max(0, c.phase[i + 1].polls - late);
    c.phase[i + 1].ns -= across_ns;
}

// The high part of `bit` lasts `reads` reads, at the capture's cost.
void high_part(Polled &c, int bit, int reads) {
    c.phase[high_of(bit)].polls = reads - 2;
    c.phase[high_of(bit)].ns = int64_t(std::lround(reads * c.read_ns));
}

// A stall of `stall_ns` starts in phase i and ends in phase i + 2: the
// host never sees phase i + 1, and i and i + 2 become one phase.
void swallow(Polled &c, int i, int64_t stall_ns) {
    const int64_t ns = c.phase[i].ns + c.phase[i + 1].ns + c.phase[i + 2].ns;
    c.phase[i] = Phase{c.phase[i].level, int((ns - stall_ns) / c.read_ns) - 2, ns};
    for (int k = i + 1; k + 2 < c.phases; ++k) c.phase[k] = c.phase[k + 2];
    c.phases -= 2;
}

struct Case {
    const char *name;
    Polled polled;
    int status;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

template <typename Edit>
Polled edited(Polled c, Edit edit) {
    edit(c);
    return c;
}

// Bit 6 is the frame's first 1, bit 5 a 0 before it.
const Case kCases[] = {
    {"clean_at_240ns", record(240), DHT_OK},
    {"clean_at_25ns", record(25), DHT_OK},
    {"clean_at_5us", record(5000), DHT_OK},
    {"clock_twice_as_slow_from_bit_10", record(240, 40, high_of(10), 480), DHT_OK},
    {"clock_twice_as_fast_from_bit_10", record(240, 40, high_of(10), 120), DHT_OK},
    {"clock_slower_than_measured", record(240, 40, 1, 480), DHT_OK},
    {"stall_inside_a_one", edited(record(240), [](Polled &c) { stall(c, high_of(6), 40000); }), DHT_OK},
    {"stall_inside_a_gap", edited(record(240), [](Polled &c) { stall(c, high_of(6) - 1, 40000); }), DHT_OK},
    // The 0's falling edge is seen 25 us late: as a high part it looks like a 1.
    {"stall_across_the_end_of_a_zero",
     edited(record(240), [](Polled &c) { stall(c, high_of(5), 30000, 25000); }), DHT_OK},
    // The 1's rising edge is seen 25 us late: as a high part it looks like a 0.
    {"stall_across_the_start_of_a_one",
     edited(record(240), [](Polled &c) { stall(c, high_of(6) - 1, 30000, 25000); }), DHT_OK},
    {"stalls_around_both_edges_of_a_bit",
     edited(record(240),
            [](Polled &c) {
                stall(c, high_of(6) - 1, 30000, 25000);
                stall(c, high_of(6), 30000, 25000);
            }),
     DHT_ERR_STALLED},
    {"stall_swallows_a_gap",
     edited(record(240), [](Polled &c) { swallow(c, high_of(5), 50000); }), DHT_ERR_INCONSISTENT},
    {"stall_swallows_a_zero",
     edited(record(240), [](Polled &c) { swallow(c, high_of(5) + 1, 45000); }), DHT_ERR_INCONSISTENT},
    {"bit_phase_timed_a_low",
     edited(record(240), [](Polled &c) { c.phase[high_of(3)].level = GPIO_LOW; }), DHT_ERR_LOST_STEP},
    // The host began inside the frame: what it takes for the answer's high
    // part is the first bit's.
    {"answer_missed",
     edited(record(240), [](Polled &c) { c.phase[dht::kAnswerHighPhase] = Phase{GPIO_HIGH, 106, 26000}; }),
     DHT_ERR_INCONSISTENT},
    {"38_bits", record(240, 38), DHT_ERR_TOO_FEW_BITS},
    {"checksum", edited(record(240), [](Polled &c) { high_part(c, 38, 100); }), DHT_ERR_CHECKSUM},
    {"board_too_slow", record(12000), DHT_ERR_TOO_SLOW},
    {"clock_never_moved", edited(record(240), [](Polled &c) { c.read_ns = 0; }), DHT_ERR_UNTIMED},
    {"phases_timed_as_nothing",
     edited(record(240),
            [](Polled &c) {
                for (int i = 0; i < c.phases; ++i) c.phase[i].ns = 0;
            }),
     DHT_ERR_UNTIMED},
};

class Decode : public ::testing::TestWithParam<Case> {};

TEST_P(Decode, Records) {
    const dht::Frame f = dht::decode_polled(GetParam().polled);
    ASSERT_EQ(GetParam().status, f.status);
    if (f.status == DHT_OK) {
        for (int i = 0; i < dht::kFrameBytes; ++i) EXPECT_EQ(kFrame[i], f.bytes[i]) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Captures, Decode, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Decode, LimitsAtTheReferenceCost) {
    EXPECT_EQ(1000, dht::timeout_polls(double(dht::kReferenceReadNs)));
    // A high part of 200 polls is a 0 and one of 201 a 1, at 240 ns a read.
    Polled c = record(240);
    high_part(c, 6, 202);
    EXPECT_EQ(DHT_ERR_CHECKSUM, dht::decode_polled(c).status);
    high_part(c, 6, 203);
    EXPECT_EQ(DHT_OK, dht::decode_polled(c).status);
}

struct Conversion {
    const char *name;
    int type;
    uint8_t bytes[dht::kFrameBytes];
    int status;
    float temp = 0, hum = 0;
};

void PrintTo(const Conversion &c, std::ostream *os) { *os << c.name; }

const Conversion kConversions[] = {
    {"dht22", 22, {0x02, 0x8C, 0x01, 0x5F}, DHT_OK, 35.1f, 65.2f},
    {"dht22_sign_and_magnitude", 22, {0x02, 0x8C, 0x80, 0x65}, DHT_OK, -10.1f, 65.2f},
    {"dht22_twos_complement", 22, {0x02, 0x8C, 0xFF, 0xF7}, DHT_OK, -0.9f, 65.2f},
    {"dht22_twos_complement_minus_40", 22, {0x02, 0x8C, 0xFE, 0x70}, DHT_OK, -40.0f, 65.2f},
    {"dht11_old", 11, {0x37, 0x00, 0x18, 0x00}, DHT_OK, 24.0f, 55.0f},
    {"dht11_tenths", 11, {0x37, 0x05, 0x18, 0x07}, DHT_OK, 24.7f, 55.5f},
    {"dht11_below_zero", 11, {0x37, 0x00, 0x05, 0x83}, DHT_OK, -5.3f, 55.0f},
    {"humidity_100", 22, {0x03, 0xE8, 0x00, 0xFA}, DHT_OK, 25.0f, 100.0f},
    {"humidity_100_1", 22, {0x03, 0xE9, 0x00, 0xFA}, DHT_ERR_HUMIDITY_RANGE},
    {"dht11_humidity_101", 11, {0x65, 0x00, 0x18, 0x00}, DHT_ERR_HUMIDITY_RANGE},
    {"dht22_minus_50", 22, {0x02, 0x8C, 0x81, 0xF4}, DHT_OK, -50.0f, 65.2f},
    {"dht22_minus_50_1", 22, {0x02, 0x8C, 0x81, 0xF5}, DHT_ERR_TEMPERATURE_RANGE},
    {"dht22_90_1", 22, {0x02, 0x8C, 0x03, 0x85}, DHT_ERR_TEMPERATURE_RANGE},
    {"dht11_70", 11, {0x37, 0x00, 0x46, 0x00}, DHT_OK, 70.0f, 55.0f},
    {"dht11_70_1", 11, {0x37, 0x00, 0x46, 0x01}, DHT_ERR_TEMPERATURE_RANGE},
    {"dht11_minus_30_1", 11, {0x37, 0x00, 0x1E, 0x81}, DHT_ERR_TEMPERATURE_RANGE},
    // The wrong type, both ways: a DHT22's frame has tenths beyond 9 where a
    // DHT11 sends them, or bits 4-6 of byte 3; a DHT11's reads as a DHT22's
    // humidity above 100 %.
    {"dht22_read_as_dht11", 11, {0x02, 0x8C, 0x01, 0x5F}, DHT_ERR_OTHER_TYPE},
    {"dht22_low_byte_under_10_read_as_dht11", 11, {0x02, 0x05, 0x01, 0x1A}, DHT_ERR_OTHER_TYPE},
    {"dht22_bit_4_of_byte_3_read_as_dht11", 11, {0x02, 0x05, 0x01, 0x13}, DHT_ERR_OTHER_TYPE},
    {"dht11_read_as_dht22", 22, {0x37, 0x05, 0x18, 0x07}, DHT_ERR_OTHER_TYPE},
    {"dht11_below_zero_read_as_dht22", 22, {0x37, 0x00, 0x05, 0x83}, DHT_ERR_OTHER_TYPE},
    {"no_sensors_frame", 22, {0x65, 0x0A, 0x18, 0x00}, DHT_ERR_HUMIDITY_RANGE},
};

class Convert : public ::testing::TestWithParam<Conversion> {};

TEST_P(Convert, Frame) {
    const Conversion &c = GetParam();
    float temp = -999.0f, hum = -999.0f;
    ASSERT_EQ(c.status, dht::convert(c.type, c.bytes, &temp, &hum));
    if (c.status == DHT_OK) {
        EXPECT_EQ(c.temp, temp);
        EXPECT_EQ(c.hum, hum);
    } else {
        EXPECT_EQ(-999.0f, temp);
        EXPECT_EQ(-999.0f, hum);
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, Convert, ::testing::ValuesIn(kConversions),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
