/*
 * Plays a wired sensor to the host: fsel and write log each call, update the line's direction or
 * latch and pass the change to line_changed, which turns a finished low into a start signal. lev
 * then samples the sensor's answer. Two clocks are in use: the host's low is timed in real
 * microseconds, while the answer runs on clock_, which moves on only with level reads.
 */
#include "board.h"

#include <sys/mman.h>
#include <time.h>

#include <algorithm>

namespace hygsim {

namespace {
constexpr uint8_t kRegbaseGpio = 2;
constexpr uint8_t kFselOutput = 1;
}  // namespace

Board &Board::instance() {
    static Board board;
    // The comma expression gives the static a value, so power_on runs on the first call alone and
    // later calls keep the board's state.
    static const bool powered = (board.power_on(), true);
    (void)powered;
    return board;
}

int64_t Board::now_us() const {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000 - powered_at_us_;
}

void Board::power_on() {
    *this = Board();
    // The assignment above has zeroed powered_at_us_, so now_us() gives the plain monotonic time
    // here, which becomes the new origin.
    powered_at_us_ = now_us();
}

int Board::init() {
    ++init_calls;
    mapped_ = !init_fails;
    return mapped_ ? 1 : 0;
}

uint32_t *Board::regbase(uint8_t base) {
    if (!mapped_ || base != kRegbaseGpio) return static_cast<uint32_t *>(MAP_FAILED);
    return page_;
}

// The sensor watches its line: a low held by the host, then a release,
// is a start signal.
void Board::line_changed(int pin, int64_t at_us) {
    if (pin != sensor_pin) return;
    if (host_drives_low(pin)) {
        if (low_since_us_ < 0) low_since_us_ = at_us;
        return;
    }
    if (low_since_us_ < 0) return;
    const int64_t held = at_us - low_since_us_;
    low_since_us_ = -1;
    // Driving the line high also ends the low, but only a change to input counts as a release.
    if (!output_[pin]) {
        released_at_ = clock_;
        sensor.released_after_low(held, random);
    }
}

void Board::fsel(uint8_t pin, uint8_t mode) {
    const int64_t at = now_us();
    events.push_back(Event{'F', pin, mode, at});
    if (pin >= kLines) return;
    output_[pin] = mode == kFselOutput;
    line_changed(pin, at);
}

void Board::write(uint8_t pin, uint8_t on) {
    const int64_t at = now_us();
    events.push_back(Event{'W', pin, on, at});
    if (pin >= kLines) return;
    latch_[pin] = on != 0;
    line_changed(pin, at);
}

uint8_t Board::lev(uint8_t pin) {
    ++level_reads;
    if (stall_per_million > 0 &&
        std::uniform_int_distribution<long>(0, 999999)(random) < stall_per_million)
        clock_ += std::uniform_int_distribution<long>(stall_min, std::max(stall_min, stall_max))(random);
    // Sampled after a stall and before the read's own cost: without a stall, the first read after
    // a release sees unit 0.
    const long at = clock_;
    clock_ += read_cost;

    if (pin >= kLines) return 0;
    if (output_[pin]) return latch_[pin];
    if (pin != sensor_pin) return 0;
    if (released_at_ < 0) return 1;  // nobody pulls: the pull-up holds it high
    const long since_release = at - released_at_;
    const bool high = !sensor.pulls_low(since_release);
    return (since_release == glitch_at) ? !high : high;
}

}  // namespace hygsim
