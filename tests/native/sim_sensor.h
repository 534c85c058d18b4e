// Test fixture: a freshly powered simulated board with mapped registers, and
// one measurement whose outputs start from a value no reading can produce.
#ifndef HYGROLET_TESTS_SIM_SENSOR_H
#define HYGROLET_TESTS_SIM_SENSOR_H

#include <gtest/gtest.h>

#include <vector>

#include "gpio.h"
#include "hygrolet/dht.h"
#include "hygsim.h"

constexpr float kUntouched = -999.0f;

struct Reading {
    int status;
    float temp;
    float hum;
};

class SimSensor : public ::testing::Test {
protected:
    void SetUp() override {
        hygsim_reset();
        ASSERT_EQ(1, bcm2835_init());
    }

    static void set(const char *setting, long value) {
        ASSERT_EQ(0, hygsim_set(setting, value)) << setting << " = " << value;
    }

    static void set_frame(const std::vector<int> &bytes) {
        static const char *names[] = {"byte0", "byte1", "byte2", "byte3", "byte4", "extra"};
        int i = 0;
        for (int b : bytes) set(names[i++], b);
    }

    // Measures on `pin` and checks what every measurement must leave behind:
    // the line released, and the outputs untouched unless it succeeded.
    static Reading measure(int type, int pin = 4) {
        Reading r{0, kUntouched, kUntouched};
        r.status = readDHT(type, pin, &r.temp, &r.hum);
        if (pin >= 0 && pin < 54) {
            EXPECT_EQ(0, hygsim_line_is_output(pin)) << "line left driven";
        }
        if (r.status != DHT_OK) {
            EXPECT_EQ(kUntouched, r.temp);
            EXPECT_EQ(kUntouched, r.hum);
        }
        return r;
    }
};

#endif
