// The decode window: for which costs of a level read does readDHT decode a
// real sensor's answer? The simulated sensor answers with the part lengths of
// its datasheet, in nanoseconds, each varied at random within a spread, and
// every level read moves the board's clock on by the cost under test. Each
// measurement sends a random plausible reading; it is counted as correct,
// failed (None in Python), or wrong: decoded to other values that still
// passed the checksum.
//
// With stalls, the host's process is also preempted now and then: before a
// level read, with a small chance, the clock jumps by 5 to 50 us.
//
// Prints CSV: model,stalls,read_ns,trials,correct,failed,wrong
//
// usage: decode_window [TRIALS] [FIRST_NS] [LAST_NS] [STEP_NS]
#include <stdio.h>
#include <stdlib.h>

#include <random>

#include "gpio/gpio.h"
#include "hygrolet/dht.h"
#include "sim/hygsim.h"

namespace {

// Part lengths in nanoseconds, from the datasheets, and the spread chosen
// around them (the DHT22's parts are specified as ranges some 8 us wide).
struct Sensor {
    int model;
    long delay, answer_low, answer_high, bit_low, zero_high, one_high, closing_low, spread;
};
const Sensor kDht11 = {11, 30000, 80000, 80000, 50000, 27000, 70000, 50000, 2000};
const Sensor kDht22 = {22, 30000, 80000, 80000, 51000, 26000, 71000, 50000, 4000};

// About one stall per measurement at 200 ns a read.
constexpr long kStallPerMillion = 50;
constexpr long kStallMinNs = 5000;
constexpr long kStallMaxNs = 50000;

constexpr int kLine = 4;

void set(const char *setting, long value) {
    if (hygsim_set(setting, value) != 0) {
        fprintf(stderr, "decode_window: the simulator refuses %s=%ld\n", setting, value);
        exit(1);
    }
}

struct Frame {
    int bytes[5];
    float temp, hum;
};

// A reading the sensor could send, encoded as it would send it.
Frame random_frame(int model, std::mt19937_64 &random) {
    Frame f{};
    if (model == 11) {
        const int hum = std::uniform_int_distribution<int>(20, 90)(random);
        const int temp = std::uniform_int_distribution<int>(0, 50)(random);
        f = Frame{{hum, 0, temp, 0, 0}, float(temp), float(hum)};
    } else {
        const int hum = std::uniform_int_distribution<int>(0, 1000)(random);
        const int temp = std::uniform_int_distribution<int>(-400, 800)(random);
        const int magnitude = temp < 0 ? -temp : temp;
        f.bytes[0] = hum >> 8;
        f.bytes[1] = hum & 0xFF;
        f.bytes[2] = (magnitude >> 8) | (temp < 0 ? 0x80 : 0);
        f.bytes[3] = magnitude & 0xFF;
        f.hum = float(hum) / 10.0f;
        f.temp = float(temp < 0 ? -magnitude : magnitude) / 10.0f;
    }
    f.bytes[4] = (f.bytes[0] + f.bytes[1] + f.bytes[2] + f.bytes[3]) & 0xFF;
    return f;
}

void sweep(const Sensor &s, bool stalls, long read_ns, int trials, std::mt19937_64 &random) {
    int correct = 0, failed = 0, wrong = 0;
    for (int trial = 0; trial < trials; ++trial) {
        hygsim_reset();
        bcm2835_init();
        set("random", long(random() >> 1));
        set("model", s.model);
        set("delay", s.delay);
        set("answer_low", s.answer_low);
        set("answer_high", s.answer_high);
        set("bit_low", s.bit_low);
        set("zero_high", s.zero_high);
        set("one_high", s.one_high);
        set("closing_low", s.closing_low);
        set("spread", s.spread);
        set("read_cost", read_ns);
        if (stalls) {
            set("stall_per_million", kStallPerMillion);
            set("stall_min", kStallMinNs);
            set("stall_max", kStallMaxNs);
        }
        const Frame f = random_frame(s.model, random);
        const char *names[] = {"byte0", "byte1", "byte2", "byte3", "byte4"};
        for (int i = 0; i < 5; ++i) set(names[i], f.bytes[i]);

        float temp, hum;
        if (readDHT(s.model, kLine, &temp, &hum) != DHT_OK)
            ++failed;
        else if (temp == f.temp && hum == f.hum)
            ++correct;
        else
            ++wrong;
    }
    printf("%d,%d,%ld,%d,%d,%d,%d\n", s.model, stalls ? 1 : 0, read_ns, trials, correct, failed,
           wrong);
}

}  // namespace

int main(int argc, char **argv) {
    const int trials = argc > 1 ? atoi(argv[1]) : 200;
    const long first = argc > 2 ? atol(argv[2]) : 20;
    const long last = argc > 3 ? atol(argv[3]) : 600;
    const long step = argc > 4 ? atol(argv[4]) : 5;
    if (trials < 1 || first < 1 || last < first || step < 1) {
        fprintf(stderr, "usage: decode_window [TRIALS] [FIRST_NS] [LAST_NS] [STEP_NS]\n");
        return 2;
    }
    std::mt19937_64 random(20261216);
    printf("model,stalls,read_ns,trials,correct,failed,wrong\n");
    for (const Sensor *s : {&kDht11, &kDht22})
        for (bool stalls : {false, true})
            for (long read_ns = first; read_ns <= last; read_ns += step)
                sweep(*s, stalls, read_ns, trials, random);
    return 0;
}
