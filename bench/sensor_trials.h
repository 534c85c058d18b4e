// Trials against hygsim's sensor, shared by the sweeps and the load
// benchmark: the sensor laid out from its datasheet, a random plausible
// reading sent per measurement, and the tally of what readDHT made of it.
#ifndef HYGROLET_BENCH_SENSOR_TRIALS_H
#define HYGROLET_BENCH_SENSOR_TRIALS_H

#include <stdint.h>

#include <random>
#include <string>

#include "src/capture/source.h"

namespace bench {

// Sets one of hygsim's settings; exits if it refuses.
void set(const char *setting, int64_t value);

// Each part at the middle of its datasheet range, varied within it.
void script_sensor(int model);

struct Tally {
    int correct = 0, failed = 0, wrong = 0, zeros = 0;
    int refused[32] = {};  // failures by status
    // The failures by status, as "-10:3 -11:5".
    std::string refusals() const;
};

// A random plausible reading, encoded as the sensor would send it and set as
// the board's sensor's frame: the values a correct reading gives.
struct Sent {
    float temp, hum;
};
Sent send_random_frame(int model, std::mt19937_64 &random);

// One measurement on line 4 of a board set up by the caller, of what the
// sensor sends: correct, failed (no reading), or wrong (other values). What
// it recorded goes to `record` if given. Whether it was correct.
bool measure_sent(int model, const Sent &sent, Tally *t, dht::Record *record = nullptr);

// One measurement of a random reading.
void measure(int model, std::mt19937_64 &random, Tally *t, dht::Record *record = nullptr);

}  // namespace bench

#endif
