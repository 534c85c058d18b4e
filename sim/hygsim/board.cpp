#include "sim/hygsim/board.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "clock/units.h"
#include "gpio/gpio.h"

namespace hygsim {

namespace {

int64_t real_now_ns() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * units::kNsPerS + now.tv_nsec;
}

}  // namespace

Board &Board::instance() {
    static Board board = [] {
        Board b;
        b.power_on();
        return b;
    }();
    return board;
}

void Board::power_on() {
    *this = Board();
    powered_at_ = real_now_ns();
}

const char *Board::device_node() {
    if (!has_device) return "";
    const char *dir = getenv("HYGROLET_LOCK_DIR");
    device_ = std::string(dir && *dir ? dir : "/tmp") + "/hygsim-gpiomem";
    const int fd = open(device_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
    return device_.c_str();
}

int Board::init() {
    ++init_calls;
    mapped_ = !init_fails;
    return mapped_ ? 1 : 0;
}

uint32_t *Board::regbase(uint8_t base) {
    if (!mapped_ || base != BCM2835_REGBASE_GPIO) return static_cast<uint32_t *>(MAP_FAILED);
    return page_;
}

int64_t Board::clock_ns() {
    if (real_clock_) clock_ = std::max(clock_, real_now_ns() - powered_at_);
    return clock_;
}

void Board::wait_ns(int64_t ns) {
    if (!real_clock_) {
        clock_ += ns;
        return;
    }
    const int64_t until = clock_ns() + ns;
    while (clock_ns() < until) {
    }
}

// The board's time runs on without a jump either way.
void Board::use_real_clock(bool real) {
    if (real && !real_clock_) powered_at_ = real_now_ns() - clock_;
    real_clock_ = real;
}

// The sensor watches its line: a low held by the host, then a release,
// is a start signal.
void Board::line_changed(int line) {
    if (line != sensor_line) return;
    if (host_drives_low(line)) {
        if (low_since_ < 0) low_since_ = clock_ns();
        return;
    }
    if (low_since_ < 0) return;
    const int64_t held_us = (clock_ns() - low_since_) / 1000;
    low_since_ = -1;
    if (!output_[line]) {
        released_at_ = clock_;
        sched_param param{};
        release_policy = sched_getscheduler(0);
        release_priority = sched_getparam(0, &param) == 0 ? param.sched_priority : -1;
        const int base = release_policy & ~SCHED_RESET_ON_FORK;
        preemption.released(clock_, base == SCHED_FIFO || base == SCHED_RR, random);
        signal_raised_ = false;
        sensor.released_after_low(held_us, clock_, random);
    }
}

// While the host drives the power line low the sensor has no supply; driven
// high again, or let go, it has.
void Board::supply_changed(int line) {
    if (line != power_line_) return;
    if (host_drives_low(line)) {
        if (power_off_since_ < 0) {
            power_off_since_ = clock_ns();
            sensor.power_cut();
        }
        return;
    }
    if (power_off_since_ < 0) return;
    const int64_t off_ns = clock_ns() - power_off_since_;
    power_off_since_ = -1;
    if (sensor.power_restored(clock_, off_ns)) ++power_cycles;
}

void Board::set_power_line(int line) {
    // The sensor's supply as the new line has it, from now on.
    if (power_off_since_ >= 0) sensor.power_restored(clock_ns(), 0);
    power_off_since_ = -1;
    power_line_ = line;
    if (line >= 0) supply_changed(line);
}

// With real sleeps, the host's time between two measurements is real time the
// board's clock did not see: a function select or write, which begins a start
// signal or ends it, brings the clock up to real time, so that the sleeps that
// follow last as long in real time as the routine asks. A level read never
// does: the capture's counts stay the board's.
void Board::catch_up_with_real_time() {
    if (real_sleep && !real_clock_) clock_ = std::max(clock_, real_now_ns() - powered_at_);
}

void Board::fsel(int line, uint8_t mode) {
    catch_up_with_real_time();
    events.push_back(Event{'F', line, mode, clock_ns() / 1000, real_now_ns()});
    if (line < 0 || line >= kMaxLines) return;
    output_[line] = mode == GPIO_FSEL_OUTPUT;
    line_changed(line);
    supply_changed(line);
}

void Board::write(int line, uint8_t on) {
    catch_up_with_real_time();
    events.push_back(Event{'W', line, on, clock_ns() / 1000, real_now_ns()});
    if (line < 0 || line >= kMaxLines) return;
    latch_[line] = on != 0;
    line_changed(line);
    supply_changed(line);
}

uint8_t Board::lev(int line) {
    ++level_reads;
    int64_t at = clock_ns();
    int64_t cost = 0;
    if (!real_clock_) {
        if (stall_per_million > 0 &&
            std::uniform_int_distribution<int64_t>(0, 999999)(random) < stall_per_million)
            clock_ += std::uniform_int_distribution<int64_t>(stall_min, std::max(stall_min, stall_max))(random);
        clock_ = preemption.run_from(clock_);
        cost = cost_step_at >= 0 && level_reads > cost_step_at ? cost_step_to : read_cost;
        at = clock_;
        clock_ += cost;
    }
    if (released_at_ >= 0 && signal_at >= 0 && !signal_raised_ && at - released_at_ >= signal_at) {
        signal_raised_ = true;
        raise(SIGUSR1);
    }

    if (line < 0 || line >= kMaxLines) return 0;
    if (output_[line]) return latch_[line];
    if (line != sensor_line) return 0;
    if (released_at_ < 0) return 1;  // nobody pulls: the pull-up holds it high
    const int64_t since_release = at - released_at_;
    const bool high = !sensor.pulls_low(since_release);
    const bool glitch = glitch_at >= 0 && since_release >= glitch_at && since_release < glitch_at + std::max<int64_t>(cost, 1);
    return glitch ? !high : high;
}

int Board::sleep_us(unsigned long microseconds) {
    if (real_clock_) {
        const int result = usleep(useconds_t(microseconds));
        clock_ns();
        return result;
    }
    const int64_t late = wake_late > 0 ? std::uniform_int_distribution<int64_t>(0, wake_late)(random) : 0;
    const int64_t until = clock_ + int64_t(microseconds) * 1000 + late;
    if (!real_sleep) {
        clock_ = until;
        return 0;
    }
    // At least the time asked for, and long enough for real time to catch
    // up with the board's clock.
    const int64_t left = std::max(until - clock_, until - (real_now_ns() - powered_at_));
    const int result = left > 0 ? usleep(useconds_t((left + 999) / 1000)) : 0;
    const int error = errno;
    // Interrupted, the sleep ends early; the host's clock still reads no
    // less than real time.
    clock_ = std::max(clock_, real_now_ns() - powered_at_);
    if (result == 0) clock_ = std::max(clock_, until);
    errno = error;
    return result;
}

}  // namespace hygsim
