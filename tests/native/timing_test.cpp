// The start signal, phase lengths at the limits the capture counts to, and
// the cost of a level read.
//
// At the board's default cost one tick is one level read. A phase of N ticks
// is counted as N - 2 polls: the poll that ends the previous phase and the
// fresh read after it both fall into it. The answer's low loses one more, to
// the read that ends phase 0.
#include <ostream>
#include <string>

#include "board_fixture.h"

namespace {

struct Event {
    int call, pin, value;
    int64_t at_us;
};

Event event(int index) {
    Event e{};
    EXPECT_EQ(0, hygsim_event(index, &e.call, &e.pin, &e.value, &e.at_us));
    return e;
}

TEST_F(SimSensor, StartSignalOnTheNamedLine) {
    set("line", 17);
    const Reading r = measure(22, 17);
    ASSERT_EQ(DHT_OK, r.status);

    ASSERT_EQ(4, hygsim_event_count());
    const Event out = event(0), high = event(1), low = event(2), release = event(3);
    EXPECT_EQ('F', out.call);
    EXPECT_EQ(1, out.value);
    EXPECT_EQ('W', high.call);
    EXPECT_EQ(1, high.value);
    EXPECT_EQ('W', low.call);
    EXPECT_EQ(0, low.value);
    EXPECT_EQ('F', release.call);
    EXPECT_EQ(0, release.value);
    for (const Event &e : {out, high, low, release}) EXPECT_EQ(17, e.pin);
    EXPECT_GE(low.at_us - high.at_us, 500000);
    EXPECT_GE(release.at_us - low.at_us, 20000);
}

TEST_F(SimSensor, Dht11NoticesTheStartLow) {
    // A DHT11 ignores a start low shorter than 18 ms.
    set("model", 11);
    set_frame({0x37, 0x00, 0x18, 0x00, 0x4F});
    EXPECT_EQ(DHT_OK, measure(11).status);
}

struct LengthCase {
    const char *name;
    const char *setting;
    int64_t ticks;
    int status;
    float temp = 0;
    float hum = 0;
};

void PrintTo(const LengthCase &c, std::ostream *os) { *os << c.name; }

// Every row sends the 35.1 C / 65.2 % frame with one length changed.
const LengthCase kLengths[] = {
    {"zero_at_200_polls", "zero_high", 202, DHT_OK, 35.1f, 65.2f},
    {"zero_at_201_polls_reads_as_one", "zero_high", 203, DHT_ERR_CHECKSUM},
    {"one_at_201_polls", "one_high", 203, DHT_OK, 35.1f, 65.2f},
    // Every 1 read as 0: an all-zero frame, and its checksum holds. The
    // answer's high part, timed the same way, still says 80 us.
    {"one_at_200_polls_reads_as_zero", "one_high", 202, DHT_OK, 0.0f, 0.0f},
    {"one_at_999_polls", "one_high", 1001, DHT_OK, 35.1f, 65.2f},
    {"one_at_1000_polls_times_out", "one_high", 1002, DHT_ERR_TOO_FEW_BITS},
    {"gap_at_999_polls", "bit_low", 1001, DHT_OK, 35.1f, 65.2f},
    {"gap_at_1000_polls_times_out", "bit_low", 1002, DHT_ERR_TOO_FEW_BITS},
    {"answer_low_at_999_polls", "answer_low", 1002, DHT_OK, 35.1f, 65.2f},
    {"answer_low_at_1000_polls_times_out", "answer_low", 1003, DHT_ERR_TOO_FEW_BITS},
    {"answer_high_at_1000_polls_times_out", "answer_high", 1002, DHT_ERR_TOO_FEW_BITS},
    {"answer_at_once", "delay", 0, DHT_OK, 35.1f, 65.2f},
    {"answer_after_500_reads", "delay", 500, DHT_OK, 35.1f, 65.2f},
    // All 40 bits are in before the closing low times out.
    {"closing_low_held", "closing_low", 5000, DHT_OK, 35.1f, 65.2f},
};

class Length : public SimSensor, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(Length, Decodes) {
    const LengthCase &c = GetParam();
    set_reads(c.setting, c.ticks);

    const Reading r = measure(22);

    ASSERT_EQ(c.status, r.status);
    if (c.status == DHT_OK) {
        EXPECT_EQ(c.temp, r.temp);
        EXPECT_EQ(c.hum, r.hum);
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, Length, ::testing::ValuesIn(kLengths),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

// The answer laid out in nanoseconds, as the DHT22 datasheet gives it, read
// by a host whose level read costs a given time. The limits follow the cost
// that the routine measures, so every cost from 25 ns to 5 us decodes: a
// Raspberry Pi 5 reads its level through the RP1 in about 320 ns.
class ReadCost : public SimSensor, public ::testing::WithParamInterface<int64_t> {
protected:
    void SetUp() override {
        SimSensor::SetUp();
        ASSERT_EQ(0, hygsim_datasheet_timing(22));
    }
};

TEST_P(ReadCost, DecidesTheBits) {
    set("read_cost", GetParam());
    const Reading r = measure(22);
    ASSERT_EQ(DHT_OK, r.status);
    EXPECT_EQ(35.1f, r.temp);
    EXPECT_EQ(65.2f, r.hum);
}

// The clock changes speed in the middle of the answer: a read costs twice as
// much, or half, from some read on.
TEST_P(ReadCost, FollowsAClockStep) {
    for (const int64_t to : {GetParam() * 2, GetParam() / 2}) {
        if (to < 1) continue;
        // In the batch that times a read, at the answer, and through the bits.
        const int64_t capture_reads = 5000000 / GetParam();
        const int64_t batch = dht::kCostBatchReads;
        for (const int64_t step_at : {batch / 2, batch, batch + capture_reads / 10, batch + capture_reads / 3,
                                      batch + capture_reads / 2, batch + capture_reads * 9 / 10}) {
            hygsim_reset();
            SetUp();
            set("read_cost", GetParam());
            set("cost_step_at", step_at);
            set("cost_step_to", to);
            const Reading r = measure(22);
            ASSERT_EQ(DHT_OK, r.status) << "to " << to << " ns at read " << step_at;
            EXPECT_EQ(35.1f, r.temp);
            EXPECT_EQ(65.2f, r.hum);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Timed, ReadCost,
                         ::testing::Values(25, 60, 100, 120, 240, 320, 400, 500, 1000, 3000, 5000),
                         [](const auto &info) { return "read_" + std::to_string(info.param) + "ns"; });

TEST_F(SimSensor, RefusesABoardTooSlowToTellTheBits) {
    set("read_cost", dht::kSlowestReadNs + 1);
    EXPECT_EQ(DHT_ERR_TOO_SLOW, measure(22).status);
}
