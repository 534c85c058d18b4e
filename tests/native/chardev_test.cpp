// The character-device source on the simulated board's model of the kernel:
// which source init chooses, a measurement through a line request, and the
// kernel's faults, none of which may give a wrong reading.
#include <stdlib.h>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "src/capture/chardev/chardev.h"
#include "src/measure/source_choice.h"

namespace {

constexpr float kTemp = 35.1f, kHum = 65.2f;  // the board's default DHT22

// Environment variables set for one test only.
class Environment {
public:
    ~Environment() {
        for (const auto &name : set_) unsetenv(name.c_str());
    }
    void set(const char *name, const char *value) {
        setenv(name, value, 1);
        set_.push_back(name);
    }

private:
    std::vector<std::string> set_;
};

// initDHT, with why it failed; it must print nothing.
int init_saying(std::string *said) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int result = initDHT();
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
    *said = dht_init_error();
    return result;
}

class SimChip : public SimSensor {
protected:
    void SetUp() override {
        SimSensor::SetUp();
        env_.set("HYGROLET_GPIO_SOURCE", "chardev");
        ASSERT_EQ(1, initDHT());
        ASSERT_EQ(std::string("chardev"), chosen());
    }
    Environment env_;
};

// initDHT on one thread closes and reopens the chip while another measures:
// a measurement in flight keeps its source until it ends, so every one reads
// through an open chip.
TEST_F(SimChip, InitWaitsForMeasurementsInFlight) {
    constexpr int kInits = 20;
    std::vector<Reading> readings;
    std::atomic<int> inits{0};
    std::atomic<bool> reading{false};
    std::thread reader([&] {
        // Measures until the inits are over, whoever the scheduler favours.
        do {
            readings.push_back(measure(22));
            reading = true;
        } while (inits < kInits);
    });
    while (!reading) std::this_thread::yield();
    for (; inits < kInits; ++inits) EXPECT_EQ(1, initDHT());
    reader.join();
    for (const Reading &r : readings) EXPECT_EQ(DHT_OK, r.status) << dht_status_message(r.status);
}

// The start signal as the register source sends it, from event `first`:
// output high, low for 20 ms after 500 ms, then released to the sensor in
// the same request. When the release came, in us.
int64_t start_signal_at(int first) {
    const char calls[] = {'F', 'W', 'W', 'F'};
    const int values[] = {GPIO_FSEL_OUTPUT, GPIO_HIGH, GPIO_LOW, GPIO_FSEL_INPUT};
    int64_t at[4] = {};
    for (int i = 0; i < 4; ++i) {
        int call = 0, pin = 0, value = 0;
        EXPECT_EQ(0, hygsim_event(first + i, &call, &pin, &value, &at[i]));
        EXPECT_EQ(calls[i], call);
        EXPECT_EQ(4, pin);
        EXPECT_EQ(values[i], value);
    }
    EXPECT_GE(at[2] - at[1], dht::kStartHighUs);
    EXPECT_GE(at[3] - at[2], dht::kStartLowUs);
    return at[3];
}

// A line with no history yet: the first reading rests on two captures that
// agree, the sensor's interval apart; a line whose captures came on time then
// reads with one.
TEST_F(SimChip, ReadsThroughALineRequest) {
    const Reading r = measure(22);
    ASSERT_EQ(DHT_OK, r.status) << dht_status_message(r.status);
    EXPECT_EQ(kTemp, r.temp);
    EXPECT_EQ(kHum, r.hum);
    // No level was polled: the kernel timed the answer.
    EXPECT_EQ(0, hygsim_level_reads());
    ASSERT_EQ(8, hygsim_event_count());
    EXPECT_EQ(2, hygsim_edge_captures());
    const int64_t first = start_signal_at(0), second = start_signal_at(4);
    EXPECT_GE(second - first, dht::kDht22MinIntervalMs * 1000 + dht::kStartHighUs + dht::kStartLowUs);

    hygsim_forget_events();
    ASSERT_EQ(DHT_OK, measure(22).status);
    ASSERT_EQ(4, hygsim_event_count());
    start_signal_at(0);
    EXPECT_EQ(3, hygsim_edge_captures());
}

TEST_F(SimChip, DatasheetTimingWithJitterWithinTheTolerance) {
    for (const int model : {11, 22}) {
        ASSERT_EQ(0, hygsim_datasheet_timing(model));
        set("spread", model == 22 ? 3000 : 2000);
        set("irq_jitter", 10000);
        for (int seed = 1; seed <= 50; ++seed) {
            set("random", seed);
            const Reading r = measure(22);  // the frame is the default DHT22's
            ASSERT_EQ(DHT_OK, r.status) << "DHT" << model << " seed " << seed << ": "
                                        << dht_status_message(r.status);
            EXPECT_EQ(kTemp, r.temp);
        }
    }
}

TEST_F(SimChip, LateDetectionMissesOnlyTheAnswer) {
    // The answer's fall passes before detection is on: the first event ends
    // the answer's high, which the release places.
    set("detect_after", 150000);
    EXPECT_EQ(DHT_OK, measure(22).status);
    // The first bits go too: a humidity of at most 100 % makes them 0, but
    // this sensor answers at once, so the release no longer rules out the
    // frame read a bit later (its last fall taken as lost): the reading, or
    // a refusal, never another value.
    set("detect_after", 200000);
    const Reading early = measure(22);
    EXPECT_TRUE(early.status == DHT_OK || early.status == DHT_ERR_AMBIGUOUS) << dht_status_message(early.status);
    if (early.status == DHT_OK) {
        EXPECT_EQ(kTemp, early.temp);
    }
    // Bit 6, a 1 here, is nothing that the range forces: refused.
    set("detect_after", 700000);
    const int status = measure(22).status;
    EXPECT_TRUE(status == DHT_ERR_TOO_FEW_BITS || status == DHT_ERR_AMBIGUOUS) << dht_status_message(status);
}

struct Fault {
    std::string name;
    std::vector<std::pair<const char *, int64_t>> settings;
    int status;  // 0: any failure will do, as long as no reading is wrong
};

std::ostream &operator<<(std::ostream &out, const Fault &f) { return out << f.name; }

class KernelFault : public SimChip, public ::testing::WithParamInterface<Fault> {};

TEST_P(KernelFault, RefusedNeverGuessed) {
    for (const auto &s : GetParam().settings) set(s.first, s.second);
    for (int seed = 1; seed <= 20; ++seed) {
        set("random", seed);
        const Reading r = measure(22);
        if (GetParam().status != 0) {
            EXPECT_EQ(GetParam().status, r.status) << dht_status_message(r.status);
        }
        if (r.status == DHT_OK) {
            EXPECT_EQ(kTemp, r.temp);
            EXPECT_EQ(kHum, r.hum);
        }
        // Only a line the kernel cannot watch fails every time alike.
        EXPECT_EQ(r.status == DHT_ERR_LINE_REQUEST, dht_status_rejected(r.status)) << dht_status_message(r.status);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Chip, KernelFault,
    ::testing::Values(
        Fault{"silent_sensor", {{"fault", 1}}, DHT_ERR_NO_ANSWER},
        Fault{"stuck_low", {{"fault", 2}}, DHT_ERR_TOO_FEW_BITS},
        Fault{"queue_overflow", {{"buffer_limit", 16}}, DHT_ERR_EVENTS_LOST},
        Fault{"line_without_an_interrupt", {{"no_edges", 1}}, DHT_ERR_LINE_REQUEST},
        Fault{"handler_always_late", {{"thread_latency", 60000}}, 0},
        Fault{"handler_late_now_and_then",
              {{"thread_latency", 20000}, {"thread_tail_per_million", 50000}, {"thread_tail", 200000}}, 0},
        Fault{"interrupts_held_off",
              {{"holdoff_every", 1000000}, {"holdoff_len", 100000}, {"irq_jitter", 5000}}, 0},
        Fault{"jitter_beyond_the_tolerance", {{"irq_jitter", 30000}}, 0}),
    [](const ::testing::TestParamInfo<Fault> &info) { return info.param.name; });

TEST_F(SimChip, AnotherProcessHoldsTheLine) {
    set("line_held", 1);
    const Reading r = measure(22);
    EXPECT_EQ(DHT_ERR_LINE_BUSY, r.status);
    EXPECT_EQ(0, hygsim_event_count());  // never touched
}

TEST_F(SimChip, LineTheChipLacks) {
    Environment env;
    env.set("HYGROLET_GPIOCHIP", "gpiochip1");
    set("chips", 2);
    ASSERT_EQ(1, initDHT());
    EXPECT_EQ(8, dht::source_lines());
    EXPECT_EQ(DHT_ERR_BAD_PIN, measure(22, 8).status);
    EXPECT_EQ(0, hygsim_event_count());
    // A line of that chip, with no sensor on it.
    EXPECT_EQ(DHT_ERR_NO_ANSWER, measure(22, 7).status);
}

struct Choice {
    std::string name;
    std::vector<std::pair<const char *, int64_t>> board;
    std::vector<std::pair<const char *, const char *>> env;
    int result;
    std::string source;  // the chosen source's name, "" for none
    std::string chip_or_said;  // the chip chosen, or the start of what init said
};

std::ostream &operator<<(std::ostream &out, const Choice &c) { return out << c.name; }

class SourceChoice : public ::testing::TestWithParam<Choice> {};

TEST_P(SourceChoice, InitChooses) {
    hygsim_reset();
    ASSERT_EQ(0, hygsim_set("real_sleep", 0));
    for (const auto &s : GetParam().board) ASSERT_EQ(0, hygsim_set(s.first, s.second)) << s.first;
    Environment env;
    for (const auto &e : GetParam().env) env.set(e.first, e.second);
    std::string said;
    EXPECT_EQ(GetParam().result, init_saying(&said));
    EXPECT_EQ(GetParam().source, chosen());
    if (GetParam().result == 1) {
        EXPECT_EQ("", said);
        if (GetParam().source == "chardev") {
            EXPECT_EQ(GetParam().chip_or_said, dht::gpiochip().path);
        }
    } else {
        EXPECT_EQ(GetParam().chip_or_said, said.substr(0, GetParam().chip_or_said.size())) << said;
        EXPECT_EQ(std::string::npos, said.find('\n')) << "one line: " << said;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Init, SourceChoice,
    ::testing::Values(
        Choice{"registers_first", {}, {}, 1, "registers", ""},
        Choice{"chardev_without_the_registers", {{"init_fails", 1}}, {}, 1, "chardev", "/dev/gpiochip0"},
        Choice{"the_socs_chip_among_others", {{"init_fails", 1}, {"chips", 3}, {"soc_chip", 2}}, {}, 1,
               "chardev", "/dev/gpiochip2"},
        Choice{"chip_by_label", {{"init_fails", 1}, {"chips", 3}, {"soc_chip", 2}},
               {{"HYGROLET_GPIOCHIP", "hygsim-expander"}}, 1, "chardev", "/dev/gpiochip0"},
        Choice{"chip_by_path", {{"chips", 2}}, {{"HYGROLET_GPIO_SOURCE", "chardev"}, {"HYGROLET_GPIOCHIP", "/dev/gpiochip1"}},
               1, "chardev", "/dev/gpiochip1"},
        Choice{"forced_registers", {{"init_fails", 1}}, {{"HYGROLET_GPIO_SOURCE", "registers"}}, 0, "",
               "no GPIO access: registers: "},
        Choice{"forced_chardev", {}, {{"HYGROLET_GPIO_SOURCE", "chardev"}}, 1, "chardev", "/dev/gpiochip0"},
        Choice{"unknown_source", {}, {{"HYGROLET_GPIO_SOURCE", "spi"}}, 0, "",
               "HYGROLET_GPIO_SOURCE must be registers, chardev or driver, not 'spi'"},
        Choice{"no_such_chip", {{"init_fails", 1}}, {{"HYGROLET_GPIOCHIP", "/dev/gpiochip9"}}, 0, "",
               "no GPIO access: registers: the simulated board refuses (init_fails); "
               "chardev: /dev/gpiochip9: No such file or directory"},
        Choice{"no_such_label", {{"init_fails", 1}}, {{"HYGROLET_GPIOCHIP", "pinctrl-x"}}, 0, "",
               "no GPIO access: registers: the simulated board refuses (init_fails); "
               "chardev: no GPIO chip is labelled or named 'pinctrl-x'"},
        Choice{"no_access_at_all", {{"init_fails", 1}, {"chip_denied", 1}}, {}, 0, "",
               "no GPIO access: registers: the simulated board refuses (init_fails); "
               "chardev: /dev/gpiochip0: Permission denied"}),
    [](const ::testing::TestParamInfo<Choice> &info) { return info.param.name; });

// Another board's controller, with 288 lines (an Allwinner H616's): every
// one of them may be named, and none past them.
TEST(ChipLines, EveryLineOfABigChip) {
    hygsim_reset();
    ASSERT_EQ(0, hygsim_set("real_sleep", 0));
    ASSERT_EQ(0, hygsim_set("init_fails", 1));
    ASSERT_EQ(0, hygsim_set("soc_lines", 288));
    ASSERT_EQ(0, hygsim_set("line", 200));
    ASSERT_EQ(1, initDHT());
    EXPECT_EQ(288, dht::source_lines());
    float t = kUntouched, h = kUntouched;
    EXPECT_EQ(DHT_OK, readDHT(22, 200, &t, &h));
    EXPECT_EQ(kTemp, t);
    EXPECT_EQ(DHT_ERR_BAD_PIN, readDHT(22, 288, &t, &h));
}

// A Raspberry Pi 5's RP1 chip has 54 lines; the header has 28 of them.
TEST(ChipLines, Pi5HeaderOnTheRp1Chip) {
    hygsim_reset();
    ASSERT_EQ(0, hygsim_set("lines", 28));
    ASSERT_EQ(0, hygsim_set("init_fails", 1));
    ASSERT_EQ(1, initDHT());
    EXPECT_EQ("pinctrl-rp1", dht::gpiochip().label);
    EXPECT_EQ(28, dht::source_lines());
    // The chip's other lines are the board's own: readDHT refuses them too.
    float t = 0, h = 0;
    EXPECT_EQ(DHT_ERR_BAD_PIN, readDHT(DHT22, 28, &t, &h));
    EXPECT_EQ(0, hygsim_event_count());
}

}  // namespace
