// A simulated DHT11/DHT22: what it does on its data line after a start signal.
//
// Its answer is laid out on the board's clock, in units: by default one level
// read is one unit, so the answer is exactly as long, in reads, as its script
// says. Given a cost per read, the units are nanoseconds instead.
#ifndef HYGSIM_DHT_SENSOR_H
#define HYGSIM_DHT_SENSOR_H

#include <stddef.h>
#include <stdint.h>

#include <random>
#include <vector>

namespace hygsim {

enum class Fault {
    None,
    Silent,    // never answers: the pull-up keeps the line high
    StuckLow,  // starts the answer and never lets go of the line
};

// How the sensor answers each start signal. Lengths are in clock units.
struct DhtScript {
    int model = 22;                                      // 11 or 22: decides the shortest start low it notices
    uint8_t frame[6] = {0x02, 0x8C, 0x01, 0x5F, 0xEE, 0};  // bytes 0-4, then bits 40-47 if more are sent
    int bits = 40;                                       // how many bits it sends, 0 to 48
    long delay = 8;                                      // high after release, before the answer
    long answer_low = 320;
    long answer_high = 320;
    long bit_low = 200;                                  // the gap before each bit
    long zero_high = 108;
    long one_high = 280;
    long closing_low = 200;                              // after the last bit, before letting go
    long spread = 0;                                     // each part lasts its length +- up to this
    Fault fault = Fault::None;
};

class DhtSensor {
public:
    DhtScript script;

    // The host has held the line low for `held_low_us` and let go. A sensor
    // that noticed the start signal begins its answer at time 0; `random`
    // varies the parts' lengths within the script's spread.
    void released_after_low(int64_t held_low_us, std::mt19937_64 &random);

    // Whether the sensor pulls the line low at `at` units after the release.
    // Time must not go backwards between start signals.
    bool pulls_low(long at);

private:
    struct Segment {
        bool low;
        long end;  // first unit after this segment
    };
    void append(bool low, long length, std::mt19937_64 &random);

    std::vector<Segment> timeline_;  // after its end the sensor has let go
    size_t cursor_ = 0;
};

}  // namespace hygsim

#endif
