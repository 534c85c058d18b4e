// The kernel's dht11 driver as a source: the lines it owns are read through
// it, and nothing else drives them; its failures come back as statuses; its
// values are the floats the routine's own decoding gives.
#include <errno.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "board_fixture.h"
#include "src/capture/source.h"
#include "src/measure/read.h"
#include "src/measure/source_choice.h"

namespace {

constexpr int kSoc = 0, kExpander = 1;

struct Tree {
    const char *name;
    std::vector<std::pair<int, int>> devices;  // (line, controller)
    std::vector<std::pair<const char *, int64_t>> board;
    int line;     // the line read
    int status;   // what readDHT(22, line) gives
    bool driver;  // read through the driver: no register was touched
};

void PrintTo(const Tree &t, std::ostream *os) { *os << t.name; }

const Tree kTrees[] = {
    {"reading", {{4, kSoc}}, {}, 4, DHT_OK, true},
    {"several_devices", {{17, kSoc}, {4, kSoc}}, {}, 4, DHT_OK, true},
    {"a_line_with_none", {{17, kSoc}}, {}, 4, DHT_OK, false},
    {"line_4_of_another_controller", {{4, kExpander}}, {{"chips", 2}}, 4, DHT_OK, false},
    {"no_sensor_on_its_line", {{5, kSoc}}, {}, 5, DHT_ERR_DRIVER_NO_ANSWER, true},
    {"too_few_edges", {{4, kSoc}}, {{"driver_error", ETIMEDOUT}}, 4, DHT_ERR_DRIVER_NO_ANSWER, true},
    {"checksum_or_lost_sync", {{4, kSoc}}, {{"driver_error", EIO}}, 4, DHT_ERR_DRIVER_FAILED, true},
    {"timer_too_coarse", {{4, kSoc}}, {{"driver_error", EAGAIN}}, 4, DHT_ERR_DRIVER_TIMER, true},
    {"a_frame_it_refuses", {{4, kSoc}}, {{"byte4", 0x00}}, 4, DHT_ERR_DRIVER_FAILED, true},
    {"slow_driver", {{4, kSoc}}, {{"driver_slow", 900000000}}, 4, DHT_OK, true},
    // A driver that kept nothing measures again for the humidity.
    {"values_of_two_measurements", {{4, kSoc}}, {{"driver_keeps", 0}}, 4, DHT_ERR_DRIVER_MIXED, true},
};

class DriverTree : public SimSensor, public ::testing::WithParamInterface<Tree> {};

TEST_P(DriverTree, ReadsItsLinesAlone) {
    const Tree &t = GetParam();
    for (const auto &s : t.board) set(s.first, s.second);
    for (const auto &d : t.devices) hygsim_dht11_device(d.first, d.second);
    ASSERT_EQ(1, initDHT());
    const Reading r = measure(22, t.line);
    EXPECT_EQ(t.status, r.status) << dht_status_message(r.status);
    if (r.status == DHT_OK) {
        EXPECT_EQ(35.1f, r.temp);
        EXPECT_EQ(65.2f, r.hum);
    }
    EXPECT_EQ(t.driver, hygsim_dht11_measurements() > 0);
    if (t.driver) {
        EXPECT_EQ(0, hygsim_event_count()) << "a register drove the driver's line";
        EXPECT_EQ(0, hygsim_level_reads());
    }
}

INSTANTIATE_TEST_SUITE_P(Sysfs, DriverTree, ::testing::ValuesIn(kTrees),
                         [](const auto &info) { return std::string(info.param.name); });

// The driver's thousandths are the floats the routine's decoding gives for
// the same frame, read through the registers.
TEST_F(SimSensor, DriverValuesEqualTheRoutines) {
    const std::vector<std::vector<int>> frames = {
        {0x02, 0x8C, 0x01, 0x5F, 0xEE},  // 65.2 %, 35.1 C
        {0x02, 0x8C, 0x80, 0x65, 0x73},  // -10.1 C
        {0x03, 0xE8, 0x00, 0xFA, 0xE5},  // 100.0 %, 25.0 C
        {0x00, 0x07, 0x01, 0x2C, 0x34},  // 0.7 %, 30.0 C
    };
    for (const auto &frame : frames) {
        set_frame(frame);
        ASSERT_EQ(1, initDHT());
        const Reading registers = measure(22, 4);
        ASSERT_EQ(DHT_OK, registers.status);
        hygsim_dht11_device(4, kSoc);
        ASSERT_EQ(1, initDHT());
        const Reading driver = measure(22, 4);
        ASSERT_EQ(DHT_OK, driver.status);
        EXPECT_EQ(registers.temp, driver.temp);
        EXPECT_EQ(registers.hum, driver.hum);
        hygsim_dht11_remove(0);
        hygsim_reset();
        set("real_sleep", 0);
    }
}

// A DHT11's whole numbers; its tenths the driver refuses. What the type
// argument can still check is the type's ranges.
TEST_F(SimSensor, DriverTellsTheTypeItself) {
    hygsim_dht11_device(4, kSoc);
    ASSERT_EQ(1, initDHT());
    set_frame({0x37, 0x00, 0x18, 0x00, 0x4F});
    Reading r = measure(11);
    EXPECT_EQ(DHT_OK, r.status);
    EXPECT_EQ(24.0f, r.temp);
    EXPECT_EQ(55.0f, r.hum);
    constexpr int64_t kPastWhatItKept = 3000000000;
    hygsim_wait(kPastWhatItKept);
    set_frame({0x37, 0x05, 0x18, 0x07, 0x5B});
    EXPECT_EQ(DHT_ERR_DRIVER_FAILED, measure(11).status);
    hygsim_wait(kPastWhatItKept);
    set_frame({0x02, 0x8C, 0x81, 0x5E, 0x6D});  // a DHT22 at -35.0 C: outside a DHT11's range
    EXPECT_EQ(DHT_ERR_TEMPERATURE_RANGE, measure(11).status);
    EXPECT_EQ(DHT_OK, measure(22).status);
}

TEST_F(SimSensor, DriverDeviceRemovedBetweenReads) {
    hygsim_dht11_device(4, kSoc);
    ASSERT_EQ(1, initDHT());
    EXPECT_EQ(DHT_OK, measure(22).status);
    hygsim_dht11_remove(0);
    hygsim_wait(3000000000);  // past the values it kept
    EXPECT_EQ(DHT_ERR_DRIVER_GONE, measure(22).status);
    EXPECT_TRUE(dht_status_rejected(DHT_ERR_DRIVER_GONE));
    EXPECT_EQ(0, hygsim_event_count()) << "the registers took over the driver's line";
}

// IIO gives a removed device's index to the next device: iio:device0, found
// for line 4 at init, is now line 17's.
TEST_F(SimSensor, DriverIndexTakenByAnotherDevice) {
    ASSERT_EQ(0, hygsim_dht11_device(4, kSoc));
    ASSERT_EQ(1, initDHT());
    EXPECT_EQ(DHT_OK, measure(22).status);
    hygsim_dht11_remove(0);
    ASSERT_EQ(0, hygsim_dht11_device(17, kSoc));
    hygsim_wait(3000000000);  // past the values it kept
    EXPECT_EQ(DHT_ERR_DRIVER_GONE, measure(22).status);
}

// sysfs as it may be: a listing longer than one page, and a node whose line
// cell is no line number.
TEST_F(SimSensor, DriverFoundAmongManyDevices) {
    for (int i = 0; i < 400; ++i) hygsim_dht11_device(17, kExpander);
    hygsim_dht11_device(0x7fffffff, kSoc);
    hygsim_dht11_device(4, kSoc);
    set("init_fails", 1);
    set("chip_denied", 1);
    ASSERT_EQ(1, initDHT()) << dht_init_error();
    EXPECT_EQ(std::string("driver"), chosen());
    const Reading r = measure(22);
    EXPECT_EQ(DHT_OK, r.status) << dht_status_message(r.status);
    EXPECT_EQ(35.1f, r.temp);
}

// HYGROLET_GPIO_SOURCE=driver, and a process with no other GPIO access: the
// driver's lines, and no other.
TEST_F(SimSensor, DriverAlone) {
    hygsim_dht11_device(4, kSoc);
    for (const char *forced : {"driver", ""}) {
        setenv("HYGROLET_GPIO_SOURCE", forced, 1);
        set("init_fails", *forced ? 0 : 1);
        set("chip_denied", *forced ? 0 : 1);
        ASSERT_EQ(1, initDHT()) << forced;
        EXPECT_EQ(std::string("driver"), chosen()) << forced;
        EXPECT_EQ(DHT_OK, measure(22).status) << forced;
        EXPECT_EQ(DHT_ERR_BAD_PIN, measure(22, 5).status) << forced;
    }
    hygsim_dht11_remove(0);
    setenv("HYGROLET_GPIO_SOURCE", "driver", 1);
    EXPECT_EQ(0, initDHT());
    EXPECT_STREQ("no GPIO access: driver: no device of the kernel's dht11 driver on the SoC's GPIO controller",
                 dht_init_error());
    unsetenv("HYGROLET_GPIO_SOURCE");
}

TEST_F(SimSensor, DriverDescribesWhatItRead) {
    hygsim_dht11_device(17, kSoc);
    hygsim_dht11_device(4, kSoc);
    set("line", 4);
    ASSERT_EQ(1, initDHT());
    dht::Record record;
    float t, h;
    ASSERT_EQ(DHT_OK, dht::read(22, 4, &record, &t, &h));
    const std::string text = record.source->describe(record, 22, 4);
    EXPECT_EQ(0u, text.find("source: kernel dht11 driver (iio:device1), line 4\n")) << text;
    EXPECT_NE(std::string::npos, text.find("in_temp_input: 35100\nin_humidityrelative_input: 65200")) << text;
}

}  // namespace
