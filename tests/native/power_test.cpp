// A sensor fed from a GPIO line: powerDHT drives that line through the source
// that serves it and keeps it so; and the simulated sensor that hangs until
// its supply is cut for long enough, then wants the datasheet's power-on
// wait before it answers.
#include <fcntl.h>
#include <linux/gpio.h>
#include <string.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "clock/units.h"
#include "gpio/chip.h"
#include "sensor/dht_datasheet.h"
#include "src/dht_limits.h"

namespace {

constexpr int kSoc = 0;
constexpr int kPowerLine = 17;

class Power : public SimSensor {
protected:
    void TearDown() override {
        unsetenv("HYGROLET_GPIO_SOURCE");
        SimSensor::TearDown();
    }
    void open_source(const char *name) {
        setenv("HYGROLET_GPIO_SOURCE", name, 1);
        ASSERT_EQ(1, initDHT()) << dht_init_error();
        ASSERT_EQ(std::string(name), chosen());
    }
};

struct Drive {
    char call;
    int value;
};

// What the host did to `line`, in order.
std::vector<Drive> drives_of(int line) {
    std::vector<Drive> found;
    for (int i = 0; i < hygsim_event_count(); ++i) {
        int call, pin, value;
        int64_t at;
        hygsim_event(i, &call, &pin, &value, &at);
        if (pin == line) found.push_back(Drive{char(call), value});
    }
    return found;
}

// The kernel's view of a line of gpiochip0: flags and consumer.
gpio_v2_line_info line_info(int line) {
    gpio_v2_line_info info;
    memset(&info, 0, sizeof info);
    info.offset = uint32_t(line);
    const int chip = hygrolet_chip_open("/dev/gpiochip0");
    EXPECT_EQ(0, hygrolet_chip_ioctl(chip, GPIO_V2_GET_LINEINFO_IOCTL, &info));
    hygrolet_chip_close(chip);
    return info;
}

// Off, on, off again: each call leaves the line an output at the level asked,
// whichever source serves it.
TEST_F(Power, DrivesTheLineAtTheLevelAsked) {
    for (const char *source : {"registers", "chardev"}) {
        open_source(source);
        for (int on : {0, 1, 0}) {
            ASSERT_EQ(DHT_OK, powerDHT(kPowerLine, on)) << source;
            EXPECT_EQ(1, hygsim_line_is_output(kPowerLine)) << source;
            EXPECT_EQ(on, bcm2835_gpio_lev(kPowerLine)) << source << " on=" << on;
        }
        hygsim_reset();
        set("real_sleep", 0);
    }
}

// The registers set the latch before the line becomes an output, so that it
// never shows the other level on its way.
TEST_F(Power, RegistersLatchBeforeTheyDrive) {
    open_source("registers");
    hygsim_forget_events();
    ASSERT_EQ(DHT_OK, powerDHT(kPowerLine, 1));
    const std::vector<Drive> d = drives_of(kPowerLine);
    ASSERT_EQ(2u, d.size());
    EXPECT_EQ('W', d[0].call);
    EXPECT_EQ(GPIO_HIGH, d[0].value);
    EXPECT_EQ('F', d[1].call);
    EXPECT_EQ(GPIO_FSEL_OUTPUT, d[1].value);
}

// The character device's request outlives the call, since a released line may
// float; the next call changes its value in place, and it stays the
// process's own, one request per line.
TEST_F(Power, ChardevKeepsItsRequest) {
    open_source("chardev");
    ASSERT_EQ(DHT_OK, powerDHT(kPowerLine, 0));
    ASSERT_EQ(DHT_OK, powerDHT(kPowerLine + 1, 1));
    hygsim_forget_events();
    ASSERT_EQ(DHT_OK, powerDHT(kPowerLine, 1));
    const std::vector<Drive> d = drives_of(kPowerLine);
    ASSERT_EQ(1u, d.size()) << "the line was requested again";
    EXPECT_EQ('W', d[0].call);
    EXPECT_EQ(GPIO_HIGH, d[0].value);
    for (int line : {kPowerLine, kPowerLine + 1}) {
        const gpio_v2_line_info info = line_info(line);
        EXPECT_EQ(GPIO_V2_LINE_FLAG_USED | GPIO_V2_LINE_FLAG_OUTPUT, info.flags) << line;
        EXPECT_STREQ("hygrolet", info.consumer) << line;
    }
    // Measurements on another line come and go beside the kept requests.
    EXPECT_EQ(DHT_OK, measure(22).status);
    EXPECT_EQ(GPIO_HIGH, bcm2835_gpio_lev(kPowerLine));
}

// With the registers, the line's lock against other processes stays taken
// after the call: the line is driven until this process ends.
TEST_F(Power, RegistersKeepTheLinesLock) {
    constexpr int kLine = 22;  // no other test here keeps it
    open_source("registers");
    ASSERT_EQ(DHT_OK, powerDHT(kLine, 1));
    const int node = open((lock_dir_ + "/hygsim-gpiomem").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(node, 0);
    struct flock byte = {};
    byte.l_type = F_WRLCK;
    byte.l_whence = SEEK_SET;
    byte.l_start = kLine;
    byte.l_len = 1;
    ASSERT_EQ(0, fcntl(node, F_OFD_GETLK, &byte));
    EXPECT_EQ(F_WRLCK, byte.l_type) << "nobody holds the line's lock";
    close(node);
}

struct Refusal {
    const char *name;
    const char *source;  // "" for the automatic choice
    bool driver_on_4;    // the kernel's dht11 driver owns line 4
    int line;
    int status;
};

void PrintTo(const Refusal &r, std::ostream *os) { *os << r.name; }

const Refusal kRefusals[] = {
    {"below_the_first_line", "registers", false, -1, DHT_ERR_BAD_PIN},
    {"past_the_registers", "registers", false, BCM2835_GPIO_LINES, DHT_ERR_BAD_PIN},
    {"past_the_chip", "chardev", false, BCM2835_GPIO_LINES, DHT_ERR_BAD_PIN},
    {"the_kernel_drivers_line", "", true, 4, DHT_ERR_NOT_DRIVABLE},
    {"the_driver_alone", "driver", true, kPowerLine, DHT_ERR_NOT_DRIVABLE},
};

class Refused : public Power, public ::testing::WithParamInterface<Refusal> {};

// Refused before any line is touched, with a status that raises in Python.
TEST_P(Refused, TouchesNothing) {
    const Refusal &r = GetParam();
    if (r.driver_on_4) hygsim_dht11_device(4, kSoc);
    if (*r.source) {
        open_source(r.source);
    } else {
        ASSERT_EQ(1, initDHT());
    }
    hygsim_forget_events();
    EXPECT_EQ(r.status, powerDHT(r.line, 1));
    EXPECT_TRUE(dht_status_rejected(r.status));
    EXPECT_EQ(0, hygsim_event_count());
}

INSTANTIATE_TEST_SUITE_P(Power, Refused, ::testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Power, BeforeInitNothingIsDriven) {
    hygsim_reset();
    set("init_fails", 1);
    set("chip_denied", 1);
    EXPECT_EQ(0, initDHT());
    EXPECT_EQ(DHT_ERR_NOT_MAPPED, powerDHT(kPowerLine, 1));
    EXPECT_EQ(0, hygsim_event_count());
}

// The hung sensor on hygsim: its supply on line 17, cut for `off_ms` (none
// for 0) and restored through `source`, then `then_ms` before readDHT, whose
// start signal lasts kStartHighUs + kStartLowUs before the sensor is asked.
struct Cycle {
    const char *name;
    int fault;
    const char *source;
    int64_t off_ms;
    int64_t then_ms;
    int status;
    int cycles;
};

void PrintTo(const Cycle &c, std::ostream *os) { *os << c.name; }

constexpr int kHung = 3;
constexpr int64_t kStartSignalMs = (dht::kStartHighUs + dht::kStartLowUs) / units::kUsPerMs;
constexpr int64_t kCutMs = 1000;  // hygsim's shortest cut that starts a sensor afresh
constexpr int64_t kSettled = dht::kPowerOnWaitMs - kStartSignalMs;  // asked just as the wait ends

const Cycle kCycles[] = {
    {"hung_answers_nothing", kHung, "registers", 0, 0, DHT_ERR_NO_ANSWER, 0},
    {"cut_too_short", kHung, "registers", kCutMs - 1, kSettled, DHT_ERR_NO_ANSWER, 0},
    {"asked_within_the_power_on_wait", kHung, "registers", kCutMs, kSettled - 1, DHT_ERR_NO_ANSWER, 1},
    {"cycled_and_settled", kHung, "registers", kCutMs, kSettled, DHT_OK, 1},
    {"cycled_through_the_chardev", kHung, "chardev", 2 * kCutMs, kSettled, DHT_OK, 1},
    {"a_healthy_sensor_wants_the_wait_too", 0, "registers", kCutMs, 0, DHT_ERR_NO_ANSWER, 1},
};

class HungSensor : public Power, public ::testing::WithParamInterface<Cycle> {};

TEST_P(HungSensor, AnswersOnlyAfterACycleAndTheWait) {
    const Cycle &c = GetParam();
    set("power_line", kPowerLine);
    set("fault", c.fault);
    open_source(c.source);
    if (c.off_ms > 0) {
        ASSERT_EQ(DHT_OK, powerDHT(kPowerLine, 0));
        hygsim_wait(c.off_ms * units::kNsPerMs);
        ASSERT_EQ(DHT_OK, powerDHT(kPowerLine, 1));
    }
    hygsim_wait(c.then_ms * units::kNsPerMs);
    const Reading r = measure(22);
    EXPECT_EQ(c.status, r.status) << dht_status_message(r.status);
    EXPECT_EQ(c.cycles, hygsim_power_cycles());
    if (c.status == DHT_OK) {
        EXPECT_EQ(35.1f, r.temp);
        EXPECT_EQ(65.2f, r.hum);
    }
}

INSTANTIATE_TEST_SUITE_P(Power, HungSensor, ::testing::ValuesIn(kCycles),
                         [](const auto &info) { return std::string(info.param.name); });

// While its supply line is driven low the sensor answers nothing, whatever
// its fault; a healthy sensor left alone for the wait answers again.
TEST_F(Power, NoAnswerWithoutSupply) {
    set("power_line", kPowerLine);
    open_source("registers");
    ASSERT_EQ(DHT_OK, powerDHT(kPowerLine, 0));
    hygsim_wait(10 * kCutMs * units::kNsPerMs);
    EXPECT_EQ(DHT_ERR_NO_ANSWER, measure(22).status);
    ASSERT_EQ(DHT_OK, powerDHT(kPowerLine, 1));
    hygsim_wait(dht::kPowerOnWaitMs * units::kNsPerMs);
    EXPECT_EQ(DHT_OK, measure(22).status);
}

}  // namespace
