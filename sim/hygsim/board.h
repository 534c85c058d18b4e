// A simulated BCM2835 GPIO block with one DHT sensor wired to one of its
// lines, seen through the library calls that a program makes on a real board.
//
// Every line has a function (input or output) and an output latch, as on the
// chip. The sensor's line has a pull-up: released by both sides it reads high.
// Other input lines read low.
//
// The board keeps the host's time, in nanoseconds: the host reads it and
// sleeps on it through clock/clock.h. Each bcm2835_gpio_lev call,
// on whatever line, advances it by the cost of a read (240 ns unless set), and
// now and then by a stall as well: the host's process was preempted between
// two reads (at random, or as the preemption model has it). Level reads take
// no real time, so the board's clock runs ahead of real time while the host
// reads; a sleep waits in real time for the time asked for, and longer if real
// time has still to catch up with the board's clock. With real sleeps off, a
// sleep only advances the board's clock, at once.
//
// With the real clock, the board's time is the real monotonic clock instead:
// reads and sleeps take what they take on this machine, and the sensor's
// answer runs in real nanoseconds from the release, so that the real
// scheduler decides what the host sees.
//
// The same lines are also offered as the kernel's GPIO character device
// (chip.h), whose requests drive them through the same calls.
//
// The board also records what the host did, so tests can check it.
#ifndef HYGROLET_SIM_HYGSIM_BOARD_H
#define HYGROLET_SIM_HYGSIM_BOARD_H

#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include "gpio/gpio.h"
#include "sim/hygsim/chip.h"
#include "sim/hygsim/dht11_driver.h"
#include "sim/hygsim/dht_sensor.h"
#include "sim/hygsim/preemption.h"

namespace hygsim {

// The registers reach the BCM2835's lines; the kernel's chip may have more,
// as other boards' controllers do (an Allwinner H616's has 288).
constexpr int kRegisterLines = BCM2835_GPIO_LINES;
constexpr int kMaxLines = 512;

struct Event {
    char call;  // 'F' function select, 'W' write
    int line;
    int value;
    int64_t at_us;    // on the board's clock, since the board was powered on
    int64_t real_ns;  // on the real monotonic clock
};

constexpr int64_t kDefaultReadCostNs = 240;
// The board's clock reads as a monotonic clock that has run for a while.
constexpr int64_t kBootedNs = 1000000000000;

class Board {
public:
    static Board &instance();

    // Power-on: registers unmapped, every line input with its latch low, the
    // sensor on line 4 with its default script, nothing recorded.
    void power_on();

    // The library calls.
    int init();
    uint32_t *regbase(uint8_t base);
    void fsel(int line, uint8_t mode);
    void write(int line, uint8_t on);
    uint8_t lev(int line);

    // The host's clock and sleep.
    int64_t clock_ns();
    int sleep_us(unsigned long microseconds);
    void wait_ns(int64_t ns);
    // From now on, the board's time is the real clock (true) or its own.
    void use_real_clock(bool real);

    // The kernel's GPIO character device on the same lines.
    Chip chip;
    // The kernel's dht11 driver, where a device tree node gives it a line.
    Dht11Driver driver;

    // Set-up.
    DhtSensor sensor;
    int sensor_line = 4;
    // The line that feeds the sensor's supply, -1 none. Only a low the host
    // drives on it cuts the supply: undriven, the line leaves the sensor
    // powered, as the board came up with it.
    int power_line() const { return power_line_; }
    void set_power_line(int line);
    int power_cycles = 0;  // times the sensor was started afresh by a cut and a restore of its supply
    int user_lines = kRegisterLines;  // RP1_BANK0_LINES: the board is a Raspberry Pi 5
    bool init_fails = false;  // the process has no access to the GPIO block
    bool has_device = true;   // the board has a device node that the routine may lock lines on

    // The board's device node: a file of its own, hygsim-gpiomem in
    // HYGROLET_LOCK_DIR (or /tmp), readable and writable by its owner only.
    // "" without one.
    const char *device_node();
    int64_t glitch_at = -1;      // ns after a release: the one read then sees the sensor line inverted
    int64_t read_cost = kDefaultReadCostNs;  // ns a level read takes
    int64_t cost_step_at = -1;   // from this level read on (counted from power-on), a read costs
    int64_t cost_step_to = 0;    //   this many ns instead
    bool real_sleep = true;   // sleeps wait in real time; else they only advance the clock
    int64_t wake_late = 0;    // every sleep ends up to this many ns late: the host's wake-up
    int64_t stall_per_million = 0;  // chance of a stall before a level read, per million reads
    int64_t stall_min = 0;       // a stall's length, in ns, drawn evenly from this range
    int64_t stall_max = 0;
    Preemption preemption;    // what takes the CPU between reads after a release
    int64_t signal_at = -1;   // ns after a release: that level read raises SIGUSR1 in the reading thread
    std::mt19937_64 random;   // spreads and stalls: the same sequence after every power-on

    // Record.
    std::vector<Event> events;
    int64_t level_reads = 0;
    int init_calls = 0;
    // The reading thread's scheduling when it last released the sensor's
    // line: its policy and priority (sched_getscheduler, sched_getparam).
    int release_policy = -1;
    int release_priority = -1;
    bool is_output(int line) const { return output_[line]; }

private:
    void line_changed(int line);
    void supply_changed(int line);
    void catch_up_with_real_time();
    bool host_drives_low(int line) const { return output_[line] && !latch_[line]; }

    bool mapped_ = false;
    bool output_[kMaxLines] = {};
    bool latch_[kMaxLines] = {};
    uint32_t page_[1024] = {};  // the mapped register page
    int64_t low_since_ = -1;     // while the host drives the sensor line low
    int64_t clock_ = 0;          // ns since power-on
    bool real_clock_ = false;    // clock_ follows the real monotonic clock
    bool signal_raised_ = false; // since the last release
    int64_t powered_at_ = 0;     // real monotonic ns at power-on
    int64_t released_at_ = -1;   // clock at the sensor line's last release, -1 if never
    int power_line_ = -1;
    int64_t power_off_since_ = -1;  // while the host drives the power line low
    std::string device_;
};

}  // namespace hygsim

#endif
