// The register source: start signal, answer wait and capture on one GPIO
// line, through the five calls of gpio/gpio.h on the mapped GPIO block.
//
// Lengths are measured by counting level reads: a read of the level register
// is the cheapest thing the processor can do on the line, and counting them
// gives the finest resolution available. What a read costs differs from board
// to board and moment to moment, so the routine times a batch of reads on
// every call, and reads the clock at every phase boundary; never between two
// reads of one phase.
#include "src/capture/registers/registers.h"

#include <algorithm>

#include "clock/clock.h"
#include "clock/units.h"
#include "gpio/gpio.h"
#include "hygrolet/status.h"
#include "src/capture/registers/realtime.h"
#include "src/capture/source.h"
#include "src/capture/text.h"
#include "src/dht_limits.h"

namespace dht {

namespace {

constexpr int kClockSamples = 4;

// What one clock read and one level read cost now. The line is driven low,
// so the reads see nothing but cost what they will in the capture.
void time_reads(uint8_t line, Polled *c) {
    int64_t clock = INT64_MAX;
    int64_t last = hygrolet_now_ns();
    for (int i = 0; i < kClockSamples; ++i) {
        const int64_t t = hygrolet_now_ns();
        clock = std::min(clock, t - last);
        last = t;
    }
    for (int i = 0; i < kCostBatchReads; ++i) (void)bcm2835_gpio_lev(line);
    c->clock_ns = clock;
    c->read_ns = double(hygrolet_now_ns() - last - clock) / kCostBatchReads;
}

void drive_start_high(uint8_t line) {
    bcm2835_gpio_fsel(line, GPIO_FSEL_OUTPUT);
    bcm2835_gpio_write(line, GPIO_HIGH);
    hygrolet_sleep_until(hygrolet_now_ns() + kStartHighUs * units::kNsPerUs);
}

// Releasing the line hands it to the sensor and the pull-up.
void release(uint8_t line) { bcm2835_gpio_fsel(line, GPIO_FSEL_INPUT); }

// The pull-up keeps the line high until the sensor starts its answer; the
// wait polls it on the clock, without sleeping.
bool wait_for_answer(uint8_t line) {
    const int64_t deadline = hygrolet_now_ns() + kAnswerTimeoutUs * units::kNsPerUs;
    while (bcm2835_gpio_lev(line) == GPIO_HIGH) {
        if (hygrolet_now_ns() >= deadline) return false;
    }
    return true;
}

// Times each level phase of the answer. The line is already low here, so
// phase 0 ends at once; phase 1 times the answer low, phase 2 the answer
// high, phase 3 the gap before the first bit; from phase 4 on, even phases
// time a bit's high part and odd phases the gap after it. After the last bit
// the line goes high for good and that phase times out. The inner loop does
// nothing but read, compare and count: its count is the measure.
void capture(uint8_t line, Polled *c) {
    const int limit = timeout_polls(c->read_ns);
    int level = GPIO_HIGH;
    int64_t phase_start = hygrolet_now_ns();
    for (int i = 0; i < kMaxPhases; ++i) {
        int polls = 0;
        while (bcm2835_gpio_lev(line) == level) {
            if (++polls == limit) break;
        }
        const int64_t phase_end = hygrolet_now_ns();
        c->phase[i] = Phase{level, polls, phase_end - phase_start};
        c->phases = i + 1;
        phase_start = phase_end;
        // A fresh read, not the poll that ended the phase, names the level
        // the next phase waits on.
        level = bcm2835_gpio_lev(line);
        if (polls == limit) {
            c->timed_out = true;
            return;
        }
    }
}

// The start signal's low is where the routine gets ready: it raises the
// thread's scheduling (if asked to), times the reads at that scheduling, and
// writes the whole capture record, so that no page fault lands in the frame.
// From the release on, nothing but the answer's polling runs until the
// scheduling goes back, on whichever path measure returns.
// The registers' lines are 8-bit, and lines() keeps a caller below 54.
int measure(int line_number, Record *r) {
    const uint8_t line = uint8_t(line_number);
    drive_start_high(line);
    bcm2835_gpio_write(line, GPIO_LOW);  // the start signal's low: the sensor wakes on it
    const int64_t low_since = hygrolet_now_ns();
    const RealtimeWindow realtime;
    RegisterRecord &record = RecordOf<RegisterRecord>::begin(r, register_source());
    record.realtime = realtime.use();
    Polled *c = &record.polled;
    time_reads(line, c);
    hygrolet_sleep_until(low_since + kStartLowUs * units::kNsPerUs);
    release(line);
    if (!(c->read_ns >= kFastestReadNs)) return DHT_ERR_UNTIMED;  // nothing was timed: do not guess
    if (!wait_for_answer(line)) return DHT_ERR_NO_ANSWER;
    capture(line, c);
    return DHT_OK;
}

// The latch first: a line switched to an output drives whatever its latch
// holds, so it never shows the other level on its way there.
int drive(int line_number, bool high) {
    const uint8_t line = uint8_t(line_number);
    bcm2835_gpio_write(line, high ? GPIO_HIGH : GPIO_LOW);
    bcm2835_gpio_fsel(line, GPIO_FSEL_OUTPUT);
    return DHT_OK;
}

bool open_registers(const Options &options, std::string *why) {
    want_realtime(options.realtime);
    if (bcm2835_init()) return true;
    *why = hygrolet_gpio_init_error();
    return false;
}

// The block stays mapped for the life of the process, as libbcm2835 leaves it.
void close_registers() {}

bool ready() { return bcm2835_regbase(BCM2835_REGBASE_GPIO) != MAP_FAILED; }

int lines() { return hygrolet_gpio_lines(); }

// Every line is whoever opened it: the registers claim none for good.
bool claims(int) { return false; }

std::string where(int) { return ""; }

// The registers number the SoC's lines.
std::string controller() { return ""; }

// Another process can drive the same registers at any moment.
// Poll counts tell the bits whatever the type.
Answer answer(const Record &r, int, const Range *) { return frame_answer(decode_polled(RecordOf<RegisterRecord>::in(r, register_source())->polled)); }

std::string describe(const Record &r, int, int line) {
    std::string text;
    appendf(&text, "source: registers, line %d\n", line);
    const RegisterRecord *record = RecordOf<RegisterRecord>::in(r, register_source());
    if (!record) return text;
    const Polled &c = record->polled;
    appendf(&text, "real-time capture: %s\n", realtime_text(record->realtime));
    appendf(&text, "level read: %.1f ns (timed over %d reads); clock read: %lld ns\n", c.read_ns, kCostBatchReads,
            static_cast<long long>(c.clock_ns));
    if (c.read_ns >= kFastestReadNs) {
        appendf(&text,
                "limits: a phase ends after %d polls (%lld us); a high part over %.0f reads is a 1 "
                "(%lld ns); reads over %lld ns are too slow\n",
                timeout_polls(c.read_ns), static_cast<long long>(kPhaseTimeoutNs / units::kNsPerUs),
                double(kOneAboveNs) / c.read_ns, static_cast<long long>(kOneAboveNs),
                static_cast<long long>(kSlowestReadNs));
    }
    appendf(&text, "phases: %d%s\n", c.phases, c.timed_out ? ", the last timed out" : "");
    appendf(&text, "%5s %5s %7s %9s\n", "phase", "level", "polls", "ns");
    for (int i = 0; i < c.phases; ++i)
        appendf(&text, "%5d %5d %7d %9lld\n", i, c.phase[i].level, c.phase[i].polls,
                static_cast<long long>(c.phase[i].ns));
    return text;
}

constexpr CaptureSource registers() {
    CaptureSource s{};
    s.name = "registers";
    s.title = "registers";
    s.needs_line_lock = true;
    s.confirms_late_frames = false;  // the polled decoder refuses a stalled capture itself
    s.open = open_registers;
    s.close = close_registers;
    s.ready = ready;
    s.lines = lines;
    s.claims = claims;
    s.where = where;
    s.controller = controller;
    s.follow = nullptr;  // it claims no line of its own
    s.measure = measure;
    s.drive = drive;
    s.answer = answer;
    s.describe = describe;
    return s;
}
constexpr CaptureSource kRegisters = registers();

}  // namespace

const CaptureSource &register_source() { return kRegisters; }

}  // namespace dht
