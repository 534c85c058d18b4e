#include "bench/sensor_trials.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "hygrolet/dht.h"
#include "sensor/dht_datasheet.h"
#include "sim/hygsim/hygsim.h"
#include "src/measure/read.h"

namespace bench {

namespace {

// The DHT11's datasheet gives single figures: its parts vary by this much.
constexpr int64_t kDht11SpreadNs = 2000;
int64_t half_width(const dht::Range &r) { return (r.max_ns - r.min_ns) / 2; }

struct Frame {
    int bytes[5];
    float temp, hum;
};

// A reading the sensor could send, encoded as it would send it.
Frame random_frame(int model, std::mt19937_64 &random) {
    auto pick = [&random](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    Frame f{};
    const int hum = model == 11 ? pick(200, 900) : pick(0, 1000);
    const int temp = model == 11 ? pick(-200, 600) : pick(-400, 800);
    const int magnitude = temp < 0 ? -temp : temp;
    if (model == 11) {
        // Tenths in bytes 1 and 3, the temperature's sign in bit 7 of byte 3.
        f.bytes[0] = hum / 10;
        f.bytes[1] = hum % 10;
        f.bytes[2] = magnitude / 10;
        f.bytes[3] = (magnitude % 10) | (temp < 0 ? 0x80 : 0);
    } else {
        f.bytes[0] = hum >> 8;
        f.bytes[1] = hum & 0xFF;
        // Below zero, some units send sign and magnitude, others two's complement.
        const int raw = temp >= 0 ? temp : pick(0, 1) ? (0x8000 | magnitude) : (0x10000 + temp);
        f.bytes[2] = raw >> 8;
        f.bytes[3] = raw & 0xFF;
    }
    f.hum = float(hum) / 10.0f;
    f.temp = float(magnitude) / 10.0f;
    if (temp < 0) f.temp = -f.temp;
    f.bytes[4] = (f.bytes[0] + f.bytes[1] + f.bytes[2] + f.bytes[3]) & 0xFF;
    return f;
}

}  // namespace

void set(const char *setting, int64_t value) {
    if (hygsim_set(setting, value) != 0) {
        fprintf(stderr, "the simulator refuses %s=%lld\n", setting, static_cast<long long>(value));
        exit(1);
    }
}

// Each part at the middle of its datasheet range, all varied by the narrowest
// range's half width: every length stays inside its range.
void script_sensor(int model) {
    if (hygsim_datasheet_timing(model) != 0) exit(1);
    int64_t spread = kDht11SpreadNs;
    if (model == 22) {
        const dht::Parts &p = dht::kDht22Parts;
        spread = half_width(p.answer_delay);
        for (const dht::Range *r : {&p.answer_low, &p.answer_high, &p.gap, &p.zero_high, &p.one_high,
                                    &p.closing_low})
            spread = std::min(spread, half_width(*r));
    }
    set("spread", spread);
}

std::string Tally::refusals() const {
    std::string text;
    for (int status = -1; dht_status_known(status); --status)
        if (refused[-status])
            text += (text.empty() ? "" : " ") + std::to_string(status) + ":" + std::to_string(refused[-status]);
    return text;
}

Sent send_random_frame(int model, std::mt19937_64 &random) {
    const Frame f = random_frame(model, random);
    const char *names[] = {"byte0", "byte1", "byte2", "byte3", "byte4"};
    for (int i = 0; i < 5; ++i) set(names[i], f.bytes[i]);
    return Sent{f.temp, f.hum};
}

bool measure_sent(int model, const Sent &sent, Tally *t, dht::Record *record) {
    float temp, hum;
    dht::Record own;
    const int status = dht::read(model, 4, record ? record : &own, &temp, &hum);
    if (status != DHT_OK) {
        ++t->failed;
        if (dht_status_known(status)) ++t->refused[-status];
        return false;
    }
    if (temp == sent.temp && hum == sent.hum) {
        ++t->correct;
        return true;
    }
    ++t->wrong;
    if (temp == 0.0f && hum == 0.0f) ++t->zeros;
    return false;
}

void measure(int model, std::mt19937_64 &random, Tally *t, dht::Record *record) {
    measure_sent(model, send_random_frame(model, random), t, record);
}

}  // namespace bench
