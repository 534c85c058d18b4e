// A simulated BCM2835 GPIO block with one DHT sensor wired to one of its
// lines, seen through the library calls that a program makes on a real board.
//
// Every line has a function (input or output) and an output latch, as on the
// chip. The sensor's line has a pull-up: released by both sides it reads high.
// Other input lines read low. The board's clock is its level reads: each
// bcm2835_gpio_lev call, on whatever line, advances it by the cost of a read
// (1 unit unless set), and now and then by a stall as well: the host's process
// was preempted between two reads.
//
// The board also records what the host did, so tests can check it.
#ifndef HYGSIM_BOARD_H
#define HYGSIM_BOARD_H

#include <stdint.h>

#include <random>
#include <vector>

#include "dht_sensor.h"

namespace hygsim {

constexpr int kLines = 54;

struct Event {
    char call;  // 'F' function select, 'W' write
    int pin;
    int value;
    int64_t at_us;  // since the board was powered on
};

class Board {
public:
    static Board &instance();

    // Power-on: registers unmapped, every line input with its latch low, the
    // sensor on line 4 with its default script, nothing recorded.
    void power_on();

    // The library calls.
    int init();
    uint32_t *regbase(uint8_t base);
    void fsel(uint8_t pin, uint8_t mode);
    void write(uint8_t pin, uint8_t on);
    uint8_t lev(uint8_t pin);

    // Set-up.
    DhtSensor sensor;
    int sensor_pin = 4;
    bool init_fails = false;  // the process has no access to the GPIO block
    long glitch_at = -1;    // the sensor line reads inverted at this unit after a release
    long read_cost = 1;       // clock units a level read takes
    long stall_per_million = 0;  // chance of a stall before a level read, per million reads
    long stall_min = 0;       // a stall's length, in units, drawn evenly from this range
    long stall_max = 0;
    std::mt19937_64 random;   // spreads and stalls: the same sequence after every power-on

    // Record.
    std::vector<Event> events;
    long level_reads = 0;
    int init_calls = 0;
    bool is_output(int pin) const { return output_[pin]; }

private:
    int64_t now_us() const;
    void line_changed(int pin, int64_t at_us);
    bool host_drives_low(int pin) const { return output_[pin] && !latch_[pin]; }

    bool mapped_ = false;
    bool output_[kLines] = {};
    bool latch_[kLines] = {};
    uint32_t page_[1024] = {};  // the mapped register page
    int64_t powered_at_us_ = 0;
    int64_t low_since_us_ = -1;  // while the host drives the sensor line low
    long clock_ = 0;             // units
    long released_at_ = -1;      // clock at the sensor line's last release, -1 if never
};

}  // namespace hygsim

#endif
