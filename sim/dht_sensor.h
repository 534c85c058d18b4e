// A simulated DHT11/DHT22: what it does on its data line after a start signal.
//
// Its clock is the host's level reads: one read is one tick, so the sensor's
// answer is exactly as long, in reads, as its script says.
#ifndef HYGSIM_DHT_SENSOR_H
#define HYGSIM_DHT_SENSOR_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace hygsim {

enum class Fault {
    None,
    Silent,    // never answers: the pull-up keeps the line high
    StuckLow,  // starts the answer and never lets go of the line
};

// How the sensor answers each start signal. Lengths are in ticks.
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
    Fault fault = Fault::None;
};

class DhtSensor {
public:
    DhtScript script;

    // The host has held the line low for `held_low_us` and let go. A sensor
    // that noticed the start signal begins its answer at tick 0.
    void released_after_low(int64_t held_low_us);

    // Whether the sensor pulls the line low at `tick` reads after the
    // release. Ticks must not go backwards between start signals.
    bool pulls_low(long tick);

private:
    struct Segment {
        bool low;
        long end;  // first tick after this segment
    };
    void append(bool low, long ticks);

    std::vector<Segment> timeline_;  // after its end the sensor has let go
    size_t cursor_ = 0;
};

}  // namespace hygsim

#endif
