// Measurements that must not produce a reading, and calls that must not touch
// the hardware at all.
#include <chrono>
#include <climits>
#include <ostream>
#include <string>

#include "board_fixture.h"

namespace {

void expect_nothing_touched() {
    EXPECT_EQ(0, hygsim_event_count());
    EXPECT_EQ(0, hygsim_level_reads());
}

struct Rejected {
    const char *name;
    int type;
    int pin;
    int status;
};

void PrintTo(const Rejected &c, std::ostream *os) { *os << c.name; }

const Rejected kRejected[] = {
    {"type_0", 0, 4, DHT_ERR_BAD_TYPE},
    {"type_21", 21, 4, DHT_ERR_BAD_TYPE},
    {"type_22_plus_256", 22 + 256, 4, DHT_ERR_BAD_TYPE},
    {"type_negative", -22, 4, DHT_ERR_BAD_TYPE},
    {"pin_negative", 22, -1, DHT_ERR_BAD_PIN},
    {"pin_one_past_the_last", 22, DHT_PIN_MAX + 1, DHT_ERR_BAD_PIN},
    {"pin_70", 22, 70, DHT_ERR_BAD_PIN},
    // Narrowed to 8 bits this would be line 4, which the caller never named.
    {"pin_260", 22, 260, DHT_ERR_BAD_PIN},
    {"pin_int_min", 22, INT_MIN, DHT_ERR_BAD_PIN},
};

class Rejection : public SimSensor, public ::testing::WithParamInterface<Rejected> {};

TEST_P(Rejection, TouchesNothing) {
    const Rejected &c = GetParam();
    EXPECT_EQ(c.status, measure(c.type, c.pin).status);
    expect_nothing_touched();
}

INSTANTIATE_TEST_SUITE_P(BadArguments, Rejection, ::testing::ValuesIn(kRejected),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Unmapped, RejectedBeforeAnyGpioCall) {
    hygsim_reset();
    float t = kUntouched, h = kUntouched;
    EXPECT_EQ(DHT_ERR_NOT_MAPPED, readDHT(22, 4, &t, &h));
    expect_nothing_touched();

    // A failed init leaves the registers unmapped too.
    ASSERT_EQ(0, hygsim_set("init_fails", 1));
    EXPECT_EQ(0, bcm2835_init());
    EXPECT_EQ(DHT_ERR_NOT_MAPPED, readDHT(22, 4, &t, &h));
    expect_nothing_touched();
    EXPECT_EQ(kUntouched, t);
    EXPECT_EQ(kUntouched, h);
}

TEST_F(SimSensor, NoAnswerGivesUpAfter1ms) {
    set("real_sleep", 1);
    set("fault", 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DHT_ERR_NO_ANSWER, measure(22).status);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(520));
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    // The wait polled the line for 1 ms of the board's clock, at a read's cost.
    EXPECT_EQ(dht::kCostBatchReads + dht::kAnswerTimeoutUs * 1000 / dht::kReferenceReadNs + 1,
              hygsim_level_reads());
}

// The host's sleeps wake up late, by up to 1 ms: the start signal only
// lasts longer, and the answer wait never sleeps through the answer.
TEST_F(SimSensor, LateWakeUpsLoseNoReading) {
    for (const int model : {11, 22}) {
        ASSERT_EQ(0, hygsim_datasheet_timing(model));
        set("spread", 2000);
        set("wake_late", 1000000);
        for (int seed = 1; seed <= 50; ++seed) {
            set("random", seed);
            const Reading r = measure(22);  // the frame is the default DHT22's
            ASSERT_EQ(DHT_OK, r.status) << "DHT" << model << " seed " << seed;
            EXPECT_EQ(35.1f, r.temp);
        }
    }
}

TEST_F(SimSensor, LineStuckLowTimesOut) {
    set("fault", 2);
    set("delay", 0);
    EXPECT_EQ(DHT_ERR_TOO_FEW_BITS, measure(22).status);
    // The batch that times a read; the answer wait's one read; phase 0's poll
    // and fresh read; phase 1's polls up to the limit, and its fresh read.
    EXPECT_EQ(dht::kCostBatchReads + 1 + 2 + dht::kPhaseTimeoutNs / dht::kReferenceReadNs + 1,
              hygsim_level_reads());
}

// A one-tick flip of the line, at a tick (a read at the default cost) counted
// from the release. The sensor sends 0x02 0x8C 0x01 0x5F 0xEE: bits 0-5 are
// 0, bit 6 is the first 1. The host polls while it waits for the answer,
// which comes after 2.4 us: the reads fall on the ticks.
constexpr int64_t kDelay = 10, kAnswer = 300, kGap = 200, kZero = 100, kOne = 280;
constexpr int64_t kAnswerLow = kDelay;
constexpr int64_t kAnswerHigh = kAnswerLow + kAnswer;
constexpr int64_t kBit6Gap = kAnswerHigh + kAnswer + 6 * (kGap + kZero);
constexpr int64_t kBit6High = kBit6Gap + kGap;
constexpr int64_t kClosingLow = kAnswerHigh + kAnswer + 40 * kGap + 17 * kOne + 23 * kZero;
constexpr int64_t kReleased = kClosingLow + kGap;

struct Glitch {
    const char *name;
    int64_t tick;
    int status;
};

void PrintTo(const Glitch &c, std::ostream *os) { *os << c.name; }

const Glitch kGlitches[] = {
    {"in_the_delay", kDelay / 2, DHT_OK},
    {"in_the_answer_low", kAnswerLow + 100, DHT_ERR_LOST_STEP},
    {"in_the_answer_high", kAnswerHigh + 100, DHT_ERR_LOST_STEP},
    {"in_a_gap", kBit6Gap + 100, DHT_ERR_LOST_STEP},
    {"in_the_first_one", kBit6High + 50, DHT_ERR_LOST_STEP},
    // The fresh read after a phase lands on the flip: it names the wrong level.
    {"on_the_read_after_a_phase", kBit6High + 1, DHT_ERR_LOST_STEP},
    {"after_the_frame", kReleased + 100, DHT_OK},
};

class LineGlitch : public SimSensor, public ::testing::WithParamInterface<Glitch> {};

TEST_P(LineGlitch, NeverDecodesShiftedPhases) {
    set_reads("delay", kDelay);
    set_reads("answer_low", kAnswer);
    set_reads("answer_high", kAnswer);
    set_reads("bit_low", kGap);
    set_reads("closing_low", kGap);
    set_reads("zero_high", kZero);
    set_reads("one_high", kOne);
    set_reads("glitch", GetParam().tick);

    const Reading r = measure(22);

    ASSERT_EQ(GetParam().status, r.status);
    if (r.status == DHT_OK) {
        EXPECT_EQ(35.1f, r.temp);
        EXPECT_EQ(65.2f, r.hum);
    }
}

INSTANTIATE_TEST_SUITE_P(Flips, LineGlitch, ::testing::ValuesIn(kGlitches),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
