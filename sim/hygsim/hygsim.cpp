// The tests' handle on the simulated board.
#include "sim/hygsim/hygsim.h"

#include <string.h>

#include "clock/units.h"
#include "hygrolet/dht.h"
#include "sensor/dht_datasheet.h"
#include "sim/hygsim/board.h"

using hygsim::Board;
using hygsim::DhtScript;
using hygsim::Fault;

namespace {

bool in(int64_t value, int64_t lo, int64_t hi) { return value >= lo && value <= hi; }

constexpr int64_t kMaxLength = int64_t{1} << 30;

int64_t DhtScript::*length_setting(const char *name) {
    static const struct {
        const char *name;
        int64_t DhtScript::*field;
    } settings[] = {
        {"delay", &DhtScript::delay},         {"delay_max", &DhtScript::delay_max},
        {"answer_low", &DhtScript::answer_low},
        {"answer_high", &DhtScript::answer_high}, {"bit_low", &DhtScript::bit_low},
        {"zero_high", &DhtScript::zero_high}, {"one_high", &DhtScript::one_high},
        {"closing_low", &DhtScript::closing_low}, {"spread", &DhtScript::spread},
    };
    for (const auto &s : settings)
        if (strcmp(name, s.name) == 0) return s.field;
    return nullptr;
}

int64_t *chip_length_setting(hygsim::ChipSettings &c, const char *name) {
    const struct {
        const char *name;
        int64_t *field;
    } settings[] = {
        {"detect_after", &c.detect_after},     {"irq_jitter", &c.irq_jitter},
        {"config_ioctl", &c.config_ioctl},     {"config_ioctl_max", &c.config_ioctl_max},
        {"thread_latency", &c.thread_latency}, {"thread_tail_per_million", &c.thread_tail_per_million},
        {"thread_tail", &c.thread_tail},       {"holdoff_every", &c.holdoff_every},
        {"holdoff_len", &c.holdoff_len},       {"buffer_limit", &c.buffer_limit},
        {"detect_after_max", &c.detect_after_max}, {"irq_late_per_million", &c.irq_late_per_million},
        {"irq_late_min", &c.irq_late_min},     {"irq_late_max", &c.irq_late_max},
        {"thread_p50", &c.thread_p50},         {"thread_p99", &c.thread_p99},
        {"bank_handling", &c.bank_handling},   {"stamp_quantum", &c.stamp_quantum},
    };
    for (const auto &s : settings)
        if (strcmp(name, s.name) == 0) return s.field;
    return nullptr;
}

int64_t *preemption_setting(hygsim::PreemptionSettings &p, const char *name) {
    const struct {
        const char *name;
        int64_t *field;
    } settings[] = {
        {"tick_hz", &p.tick_hz},     {"tick_cost", &p.tick_cost}, {"irq_every", &p.irq_every},
        {"irq_cost", &p.irq_cost},   {"cfs_slice", &p.cfs_slice}, {"cfs_wait", &p.cfs_wait},
    };
    for (const auto &s : settings)
        if (strcmp(name, s.name) == 0) return s.field;
    return nullptr;
}

// Interrupts that take all of the CPU would leave the host no time to read.
bool leaves_time(const hygsim::PreemptionSettings &p) {
    return (p.tick_hz == 0 || p.tick_cost < units::kNsPerS / p.tick_hz) && (p.irq_every == 0 || p.irq_cost < p.irq_every);
}

bool *chip_flag_setting(hygsim::ChipSettings &c, const char *name) {
    if (strcmp(name, "chip_denied") == 0) return &c.denied;
    if (strcmp(name, "line_held") == 0) return &c.line_held;
    if (strcmp(name, "no_edges") == 0) return &c.no_edges;
    if (strcmp(name, "edge_mask") == 0) return &c.edge_mask;
    return nullptr;
}

int frame_index(const char *name) {
    if (strcmp(name, "extra") == 0) return 5;
    if (strncmp(name, "byte", 4) == 0 && name[4] >= '0' && name[4] <= '4' && name[5] == '\0')
        return name[4] - '0';
    return -1;
}

}  // namespace

extern "C" {

void hygsim_reset(void) { Board::instance().power_on(); }

int hygsim_set(const char *setting, int64_t value) {
    Board &board = Board::instance();
    DhtScript &script = board.sensor.script;
    if (int64_t DhtScript::*field = length_setting(setting)) {
        if (!in(value, 0, kMaxLength)) return -1;
        script.*field = value;
    } else if (int index = frame_index(setting); index >= 0) {
        if (!in(value, 0, 255)) return -1;
        script.frame[index] = uint8_t(value);
    } else if (strcmp(setting, "bits") == 0 && in(value, 0, 48)) {
        script.bits = int(value);
    } else if (strcmp(setting, "model") == 0 && (value == DHT11 || value == DHT22)) {
        script.model = int(value);
    } else if (strcmp(setting, "line") == 0 && in(value, 0, hygsim::kMaxLines - 1)) {
        board.sensor_line = int(value);
    } else if (strcmp(setting, "fault") == 0 && in(value, 0, int64_t(Fault::Hung))) {
        script.fault = Fault(value);
    } else if (strcmp(setting, "power_line") == 0 && in(value, -1, hygsim::kMaxLines - 1)) {
        board.set_power_line(int(value));
    } else if (strcmp(setting, "glitch") == 0 && in(value, -1, kMaxLength)) {
        board.glitch_at = value;
    } else if (strcmp(setting, "read_cost") == 0 && in(value, 1, kMaxLength)) {
        board.read_cost = value;
    } else if (strcmp(setting, "cost_step_at") == 0 && in(value, -1, kMaxLength)) {
        board.cost_step_at = value;
    } else if (strcmp(setting, "cost_step_to") == 0 && in(value, 1, kMaxLength)) {
        board.cost_step_to = value;
    } else if (strcmp(setting, "wake_late") == 0 && in(value, 0, kMaxLength)) {
        board.wake_late = value;
    } else if (strcmp(setting, "real_clock") == 0 && in(value, 0, 1)) {
        board.use_real_clock(value != 0);
    } else if (int64_t *field = preemption_setting(board.preemption.settings, setting)) {
        const int64_t was = *field;
        *field = value;
        if (!in(value, 0, kMaxLength) || !leaves_time(board.preemption.settings)) {
            *field = was;
            return -1;
        }
    } else if (strcmp(setting, "driver_error") == 0 && in(value, 0, 4095)) {
        board.driver.error = int(value);
    } else if (strcmp(setting, "driver_slow") == 0 && in(value, 0, kMaxLength)) {
        board.driver.slow_ns = value;
    } else if (strcmp(setting, "driver_keeps") == 0 && in(value, 0, kMaxLength)) {
        board.driver.keeps_ns = value;
    } else if (strcmp(setting, "signal_at") == 0 && in(value, -1, kMaxLength)) {
        board.signal_at = value;
    } else if (strcmp(setting, "real_sleep") == 0 && in(value, 0, 1)) {
        board.real_sleep = value != 0;
    } else if (strcmp(setting, "stall_per_million") == 0 && in(value, 0, 1000000)) {
        board.stall_per_million = value;
    } else if (strcmp(setting, "stall_min") == 0 && in(value, 0, kMaxLength)) {
        board.stall_min = value;
    } else if (strcmp(setting, "stall_max") == 0 && in(value, 0, kMaxLength)) {
        board.stall_max = value;
    } else if (strcmp(setting, "random") == 0) {
        board.random = std::mt19937_64(uint64_t(value));
    } else if (strcmp(setting, "lines") == 0 && (value == RP1_BANK0_LINES || value == hygsim::kRegisterLines)) {
        board.user_lines = int(value);
    } else if (strcmp(setting, "init_fails") == 0 && in(value, 0, 1)) {
        board.init_fails = value != 0;
    } else if (strcmp(setting, "has_device") == 0 && in(value, 0, 1)) {
        board.has_device = value != 0;
    } else if (int64_t *length = chip_length_setting(board.chip.settings, setting)) {
        if (!in(value, 0, kMaxLength)) return -1;
        *length = value;
    } else if (bool *flag = chip_flag_setting(board.chip.settings, setting)) {
        if (!in(value, 0, 1)) return -1;
        *flag = value != 0;
    } else if (strcmp(setting, "bank_handler") == 0 && in(value, -1, 1)) {
        board.chip.settings.bank_handler = int(value);
    } else if (strcmp(setting, "chips") == 0 && in(value, 1, 16)) {
        board.chip.settings.chips = int(value);
    } else if (strcmp(setting, "soc_lines") == 0 && in(value, 1, hygsim::kMaxLines)) {
        board.chip.settings.soc_lines = int(value);
    } else if (strcmp(setting, "soc_chip") == 0 && in(value, 0, 15)) {
        board.chip.settings.soc_chip = int(value);
    } else {
        return -1;
    }
    return 0;
}

int hygsim_kernel_profile(const char *name) {
    hygsim::KernelTiming timing;
    if (*name && !hygsim::kernel_profile(name, &timing)) return -1;
    Board::instance().chip.settings.profile = name;
    return 0;
}

int hygsim_datasheet_timing(int model) {
    if (model != DHT11 && model != DHT22) return -1;
    const dht::Parts &p = model == DHT11 ? dht::kDht11Parts : dht::kDht22Parts;
    DhtScript &script = Board::instance().sensor.script;
    script.model = model;
    script.delay = p.typical_answer_delay_ns;
    script.answer_low = p.answer_low.mid_ns();
    script.answer_high = p.answer_high.mid_ns();
    script.bit_low = p.gap.mid_ns();
    script.zero_high = p.zero_high.mid_ns();
    script.one_high = p.one_high.mid_ns();
    script.closing_low = p.closing_low.mid_ns();
    return 0;
}

void hygsim_wait(int64_t ns) { Board::instance().wait_ns(ns); }

int hygsim_power_cycles(void) { return Board::instance().power_cycles; }

int hygsim_edge_captures(void) { return Board::instance().chip.edge_requests; }

int hygsim_dht11_device(int line, int controller) { return Board::instance().driver.add(line, controller); }

void hygsim_dht11_remove(int index) { Board::instance().driver.remove(index); }

int hygsim_dht11_measurements(void) { return Board::instance().driver.measurements; }

int64_t hygsim_level_reads(void) { return Board::instance().level_reads; }

int hygsim_init_calls(void) { return Board::instance().init_calls; }

int hygsim_event_count(void) { return int(Board::instance().events.size()); }

void hygsim_forget_events(void) { Board::instance().events.clear(); }

int hygsim_event(int index, int *call, int *line, int *value, int64_t *at_us) {
    const auto &events = Board::instance().events;
    if (index < 0 || size_t(index) >= events.size()) return -1;
    const hygsim::Event &e = events[size_t(index)];
    *call = e.call;
    *line = e.line;
    *value = e.value;
    *at_us = e.at_us;
    return 0;
}

int64_t hygsim_event_real_ns(int index) {
    const auto &events = Board::instance().events;
    if (index < 0 || size_t(index) >= events.size()) return -1;
    return events[size_t(index)].real_ns;
}

void hygsim_release_policy(int *policy, int *priority) {
    *policy = Board::instance().release_policy;
    *priority = Board::instance().release_priority;
}

int hygsim_line_is_output(int line) {
    if (!in(line, 0, hygsim::kMaxLines - 1)) return -1;
    return Board::instance().is_output(line) ? 1 : 0;
}

}
