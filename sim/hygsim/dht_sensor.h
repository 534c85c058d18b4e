// A simulated DHT11/DHT22: what it does on its data line after a start signal.
//
// Its answer is laid out on the board's clock, in nanoseconds, from the
// moment the host releases the line.
#ifndef HYGROLET_SIM_HYGSIM_DHT_SENSOR_H
#define HYGROLET_SIM_HYGSIM_DHT_SENSOR_H

#include <stddef.h>
#include <stdint.h>

#include <random>
#include <vector>

namespace hygsim {

enum class Fault {
    None,
    Silent,    // never answers: the pull-up keeps the line high
    StuckLow,  // starts the answer and never lets go of the line
    Hung,      // answers nothing, as Silent, until its supply is cut long enough and restored
};

// How long the sensor must be without supply for it to start afresh: the
// model's figure. A shorter cut its supply's capacitor rides through.
constexpr int64_t kPowerOffResetNs = 1000000000;

// How the sensor answers each start signal. Lengths are in nanoseconds; the
// defaults are whole numbers of 240 ns reads, inside the DHT22's datasheet
// ranges.
struct DhtScript {
    int model = 22;                                      // 11 or 22: decides the shortest start low it notices
    uint8_t frame[6] = {0x02, 0x8C, 0x01, 0x5F, 0xEE, 0};  // bytes 0-4, then bits 40-47 if more are sent
    int bits = 40;                                       // how many bits it sends, 0 to 48
    int64_t delay = 30000;                                  // high after release, before the answer (typical),
    int64_t delay_max = 0;                                  //   or, if longer, evenly up to this
    int64_t answer_low = 76800;
    int64_t answer_high = 76800;
    int64_t bit_low = 48000;                                // the gap before each bit
    int64_t zero_high = 25920;
    int64_t one_high = 67200;
    int64_t closing_low = 48000;                            // after the last bit, before letting go
    int64_t spread = 0;                                     // each part lasts its length +- up to this
    Fault fault = Fault::None;
};

class DhtSensor {
public:
    DhtScript script;

    // The host has held the line low for `held_low_us` and let go at `now`
    // (the board's clock). A sensor that noticed the start signal, and is
    // awake, begins its answer at time 0; `random` varies the parts' lengths
    // within the script's spread.
    void released_after_low(int64_t held_low_us, int64_t now, std::mt19937_64 &random);

    // Its supply (VCC, where a line feeds it): cut, and restored at `now`
    // after `off_ns` without. True if that started it afresh: a hung sensor
    // is one no more, and it answers nothing for the datasheet's power-on
    // wait.
    void power_cut();
    bool power_restored(int64_t now, int64_t off_ns);

    // Whether it would answer a start signal at `now`: powered, past its
    // power-on wait, neither silent nor hung.
    bool awake(int64_t now) const;

    // Whether the sensor pulls the line low `at` ns after the release. Time
    // must not go backwards between start signals.
    bool pulls_low(int64_t at);

    // The line's edges after the release, in order: the line rests high,
    // and rises for good when the sensor lets go.
    struct Edge {
        int64_t at;  // ns after the release
        bool rising;
    };
    std::vector<Edge> edges() const;

private:
    struct Segment {
        bool low;
        int64_t end;  // first ns after this segment
    };
    void append(bool low, int64_t length, std::mt19937_64 &random);

    std::vector<Segment> timeline_;  // after its end the sensor has let go
    size_t cursor_ = 0;
    bool powered_ = true;
    int64_t settled_at_ = INT64_MIN;  // the board's clock at the end of its power-on wait
};

}  // namespace hygsim

#endif
