// Test fixture: a freshly powered simulated board with mapped registers, and
// one measurement whose outputs start from a value no reading can produce.
//
// The board's sleeps only advance its clock, at once: a measurement takes no
// real time and every count is the same on every run. Tests of real-time
// behaviour turn real sleeps back on. Each test keeps the lines' lock files in
// a folder of its own, so that tests running side by side never wait for each
// other's line.
#ifndef HYGROLET_TESTS_NATIVE_BOARD_FIXTURE_H
#define HYGROLET_TESTS_NATIVE_BOARD_FIXTURE_H

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpio/gpio.h"
#include "hygrolet/dht.h"
#include "sim/hygsim/hygsim.h"
#include "src/decode/polled_limits.h"
#include "src/measure/source_choice.h"

constexpr float kUntouched = -999.0f;

// The name of the source that init opened; "" if none.
inline std::string chosen() {
    const dht::CaptureSource *s = dht::chosen_source();
    return s ? s->name : "";
}

struct Reading {
    int status;
    float temp;
    float hum;
};

class SimSensor : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/hygrolet-locks-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        lock_dir_ = pattern;
        if (const char *was = getenv("HYGROLET_LOCK_DIR")) lock_dir_was_ = was;
        setenv("HYGROLET_LOCK_DIR", lock_dir_.c_str(), 1);

        hygsim_reset();
        set("real_sleep", 0);
        ASSERT_EQ(1, initDHT());
    }

    void TearDown() override {
        if (lock_dir_was_.empty())
            unsetenv("HYGROLET_LOCK_DIR");
        else
            setenv("HYGROLET_LOCK_DIR", lock_dir_was_.c_str(), 1);
        std::filesystem::remove_all(lock_dir_);
    }

    static void set(const char *setting, int64_t value) {
        ASSERT_EQ(0, hygsim_set(setting, value)) << setting << " = " << value;
    }

    // A length as a number of level reads at the board's default cost.
    static void set_reads(const char *setting, int64_t reads) {
        set(setting, reads * int64_t(dht::kReferenceReadNs));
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
        EXPECT_NE(1, hygsim_line_is_output(pin)) << "line left driven";
        if (r.status != DHT_OK) {
            EXPECT_EQ(kUntouched, r.temp);
            EXPECT_EQ(kUntouched, r.hum);
        }
        return r;
    }

    std::string lock_dir_;
    std::string lock_dir_was_;
};

#endif
