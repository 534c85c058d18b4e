// Frames as the sensor sends them, and what a measurement makes of them.
#include <ostream>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "src/decode/frame.h"

namespace {

struct FrameCase {
    const char *name;
    int type;
    std::vector<int> frame;  // bytes 0-4, then the byte that bits 40-47 come from
    int bits;
    int status;
    float temp = 0;
    float hum = 0;
};

void PrintTo(const FrameCase &c, std::ostream *os) { *os << c.name; }

const FrameCase kFrames[] = {
    {"dht22", 22, {0x02, 0x8C, 0x01, 0x5F, 0xEE}, 40, DHT_OK, 35.1f, 65.2f},
    {"dht22_below_zero", 22, {0x02, 0x8C, 0x80, 0x65, 0x73}, 40, DHT_OK, -10.1f, 65.2f},
    {"dht11", 11, {0x37, 0x00, 0x18, 0x00, 0x4F}, 40, DHT_OK, 24.0f, 55.0f},
    // The current DHT11: tenths of humidity in byte 1; tenths of a degree in
    // the low four bits of byte 3, and its sign in bit 7.
    {"dht11_tenths", 11, {0x37, 0x05, 0x18, 0x07, 0x5B}, 40, DHT_OK, 24.7f, 55.5f},
    {"dht11_below_zero", 11, {0x37, 0x00, 0x05, 0x83, 0xBF}, 40, DHT_OK, -5.3f, 55.0f},
    // Some DHT22s send two's complement below zero: 0xFFF7 is -0.9 C.
    {"dht22_twos_complement", 22, {0x02, 0x8C, 0xFF, 0xF7, 0x84}, 40, DHT_OK, -0.9f, 65.2f},
    // 0x03 + 0xE8 + 0x00 + 0xFA = 0x1E5: only the low 8 bits are compared.
    {"checksum_on_low_8_bits", 22, {0x03, 0xE8, 0x00, 0xFA, 0xE5}, 40, DHT_OK, 25.0f, 100.0f},
    // Frames whose checksum holds but whose values no sensor sends.
    {"humidity_above_100", 22, {0xFF, 0xFF, 0x00, 0xF0, 0xEE}, 40, DHT_ERR_HUMIDITY_RANGE},
    {"dht22_above_90_c", 22, {0x02, 0x8C, 0x03, 0x85, 0x16}, 40, DHT_ERR_TEMPERATURE_RANGE},
    {"dht22_below_minus_50_c", 22, {0x02, 0x8C, 0x81, 0xF5, 0x04}, 40, DHT_ERR_TEMPERATURE_RANGE},
    {"dht22_at_90_c", 22, {0x02, 0x8C, 0x03, 0x84, 0x15}, 40, DHT_OK, 90.0f, 65.2f},
    {"dht11_above_70_c", 11, {0x37, 0x00, 0x47, 0x01, 0x7F}, 40, DHT_ERR_TEMPERATURE_RANGE},
    {"dht11_below_minus_30_c", 11, {0x37, 0x00, 0x1E, 0x81, 0xD6}, 40, DHT_ERR_TEMPERATURE_RANGE},
    {"checksum_mismatch", 22, {0x02, 0x8C, 0x01, 0x5F, 0xEF}, 40, DHT_ERR_CHECKSUM},
    {"bits_0", 22, {0x02, 0x8C, 0x01, 0x5F, 0xEE}, 0, DHT_ERR_TOO_FEW_BITS},
    {"bits_38", 22, {0x02, 0x8C, 0x01, 0x5F, 0xEE}, 38, DHT_ERR_TOO_FEW_BITS},
    // With 39 bits byte 4 holds only its top seven: 0xEE arrives as 0x77.
    {"bits_39_checked", 22, {0x02, 0x8C, 0x01, 0x5F, 0xEE}, 39, DHT_ERR_CHECKSUM},
    {"bits_39_matching", 22, {0x00, 0x32, 0x00, 0x00, 0x64}, 39, DHT_OK, 0.0f, 5.0f},
    {"bits_40_of_the_same", 22, {0x00, 0x32, 0x00, 0x00, 0x64}, 40, DHT_ERR_CHECKSUM},
    {"bits_44", 22, {0x02, 0x8C, 0x01, 0x5F, 0xEE, 0xFF}, 44, DHT_OK, 35.1f, 65.2f},
    {"bits_48", 22, {0x02, 0x8C, 0x01, 0x5F, 0xEE, 0xA5}, 48, DHT_OK, 35.1f, 65.2f},
};

class Decode : public SimSensor, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(Decode, Frame) {
    const FrameCase &c = GetParam();
    set("model", c.type);
    set("bits", c.bits);
    set_frame(c.frame);

    const Reading r = measure(c.type);

    ASSERT_EQ(c.status, r.status);
    if (c.status == DHT_OK) {
        EXPECT_EQ(c.temp, r.temp);
        EXPECT_EQ(c.hum, r.hum);
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, Decode, ::testing::ValuesIn(kFrames),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SimSensor, SinglePrecisionAsPythonSeesIt) {
    const Reading r = measure(22);
    ASSERT_EQ(DHT_OK, r.status);
    EXPECT_EQ(35.099998474121094, double(r.temp));
    EXPECT_EQ(65.19999694824219, double(r.hum));
}

}  // namespace

namespace {

// A source that converts its own values (the kernel's driver) is held to the
// same ranges: humidity below 0 too.
TEST(Reading, RangesOfConvertedValues) {
    float t = 0, h = 0;
    EXPECT_EQ(DHT_ERR_HUMIDITY_RANGE, dht::check_reading(22, 48.25f, -5.0f, &t, &h));
    EXPECT_EQ(DHT_ERR_HUMIDITY_RANGE, dht::check_reading(22, 20.0f, 100.5f, &t, &h));
    EXPECT_EQ(DHT_OK, dht::check_reading(22, 20.0f, 0.0f, &t, &h));
}

}  // namespace
