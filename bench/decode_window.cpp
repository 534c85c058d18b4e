// The decode window: for which costs of a level read does readDHT decode a
// real sensor's answer? The simulated sensor answers with the part lengths of
// its datasheet, each drawn at random within the datasheet's range, and every
// level read moves the board's clock on by the cost under test. Each
// measurement sends a random plausible reading; it is counted as correct,
// failed (None in Python), or wrong: decoded to other values. `zeros` counts
// the wrong readings that came out as 0.0 C and 0.0 %.
//
// Three ways of running:
//   calm    the cost stays as set;
//   step    at a random level read of the call the cost doubles or halves;
//   stalls  before a level read, by a chance of 50 in a million, the process
//           loses 5 to 50 us (about one stall per measurement at 240 ns).
//
// Prints CSV: model,mode,read_ns,trials,correct,failed,wrong,zeros
//
// With `chardev`, the character-device source instead, against the kernel's
// handling of falling edges (hygsim's kernel model), one sweep each, every
// sweep twice: with the stamp of a fall that comes while the threaded handler
// is pending overwritten by the later one (fold: BCM2835 and RP1), and with
// that fall lost (mask):
//   jitter    each hard interrupt runs 0 to X ns after its edge
//   thread    the threaded handler's wake-up: p50 5 us, p99 X ns (p99.9 1.5 X,
//             at most 2 X); hard interrupts within 2 us
//   holdoff   interrupts held off for X ns, about once a millisecond
//   detect    edge detection comes on 0 to X ns after the release
//   lost      the kernel's queue holds only X events: the oldest are dropped
//   preempt   the reading thread wakes up to X ns late from every sleep
//   pi1, pi3, pi4, pi4-loaded, pi5
//             a board's profile, with Raspberry Pi's bank handler where the
//             board's kernel has it (X 1) and with mainline's (X 0);
//             pi3-late: the Pi 3's, with 1 % of hard interrupts 10-40 us late
//   stress    all at once: hard interrupts 0-10 us late and 1 % of them
//             10-40 us, the threaded handler p50 8 us and p99 X ns,
//             interrupts held off for 20 us once a ms, detection on 0-300 us
//             after release, the reading thread up to 5 ms late
//   ioctl     the ioctl that lets the line go takes 0 to X ns: the line rises
//             as it begins, detection is on as it ends
//   delay     the sensor answers 20 us to X ns after the release
//   stress5   the stress mix with 5 % of hard interrupts 10-40 us late and
//             the threaded handler at p99 80 us
// Each point runs on one board, as one line's history: every frame is read
// three times, 2.5 s apart, each with its own latencies.
// Prints CSV: model,fault,variant,x_ns,trials,correct,failed,wrong,zeros,refusals,reads,readings,captures
// where trials counts the frames, correct those that gave their reading at
// least once, failed the others, wrong the readings of other values, and
// refusals the reads that gave none, by status ("-17:3 -20:5"); captures
// counts the captures that the reads took.
//
// With `load`, the register source against what takes the CPU from it
// (hygsim's preemption model), at the default cost of a read, one sweep each:
//   tick      the timer tick at 250 Hz, its interrupt taking X ns
//   usb       a Pi 1-3's USB interrupt, every 125 us, taking X ns
//   load      X other CPU-bound tasks on the reader's CPU: it runs a 4 ms
//             slice, then waits 4 ms for each (as measured on a 250 Hz
//             kernel: the others run to the next tick); with the USB
//             interrupt at 4.5 us
//   load-rt   the same, with real-time capture (HYGROLET_REALTIME=1)
// Prints CSV: model,fault,x_ns,trials,correct,failed,wrong,zeros,refusals
//
// With `captures`, TRIALS captures of random readings of a MODEL through
// the character device on hygsim's Pi 4 profile, as hygrolet-diagnose
// prints them, for --replay: its speed, and what it makes of calm captures
// read as the other type.
//
// usage: decode_window [TRIALS [STALL_TRIALS [MODEL]]]
//        decode_window chardev [TRIALS [MODEL [FAULT]]]   (MODEL 0: both)
//        decode_window load [TRIALS [MODEL [FAULT]]]
//        decode_window captures TRIALS MODEL
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "bench/sensor_trials.h"
#include "gpio/gpio.h"
#include "hygrolet/dht.h"
#include "sensor/dht_datasheet.h"
#include "sim/hygsim/hygsim.h"
#include "src/decode/polled_limits.h"

namespace {

using bench::measure;
using bench::script_sensor;
using bench::set;
using bench::Tally;

const int64_t kCosts[] = {10,  15,  20,  25,  30,  40,  50,   60,   80,   100,  120,  150, 200,
                       240, 300, 400, 500, 600, 800, 1000, 1500, 2000, 3000, 4000, 5000};
// The stall sweep covers the range where every calm reading must be correct.
constexpr int64_t kStallSweepFromNs = 25;

constexpr int64_t kStallPerMillion = 50;
constexpr int64_t kStallMinNs = 5000;
constexpr int64_t kStallMaxNs = 50000;
// A whole answer lasts about 5 ms.
constexpr int64_t kAnswerNs = 5000000;

enum Mode { Calm, Step, Stalls };
const char *const kModeNames[] = {"calm", "step", "stalls"};

void sweep(int model, Mode mode, int64_t read_ns, int trials, std::mt19937_64 &random) {
    Tally t;
    const int64_t call_reads = dht::kCostBatchReads + kAnswerNs / read_ns;
    for (int trial = 0; trial < trials; ++trial) {
        hygsim_reset();
        bcm2835_init();
        set("real_sleep", 0);
        set("random", int64_t(random() >> 1));
        script_sensor(model);
        set("read_cost", read_ns);
        if (mode == Step) {
            set("cost_step_at", std::uniform_int_distribution<int64_t>(0, call_reads)(random));
            set("cost_step_to", std::max(int64_t{1}, (random() & 1) ? read_ns * 2 : read_ns / 2));
        } else if (mode == Stalls) {
            set("stall_per_million", kStallPerMillion);
            set("stall_min", kStallMinNs);
            set("stall_max", kStallMaxNs);
        }
        measure(model, random, &t);
    }
    printf("%d,%s,%lld,%d,%d,%d,%d,%d\n", model, kModeNames[mode], static_cast<long long>(read_ns), trials,
           t.correct, t.failed, t.wrong, t.zeros);
    fflush(stdout);
}

// A sweep: a fault's name, its magnitudes, how a magnitude sets the board up,
// and whether the capture is asked to run real-time.
struct Sweep {
    const char *fault;
    std::vector<int64_t> x_ns;
    void (*apply)(int64_t x);
    bool realtime = false;
};

// How the kernel treats an edge that comes while the threaded handler is
// pending, as hygsim's edge_mask setting names it; the load sweeps have one.
struct Variant {
    const char *name;
    int64_t edge_mask;
};
const std::vector<Variant> kChardevVariants = {{"fold", 0}, {"mask", 1}};
const std::vector<Variant> kOneVariant = {{"-", 0}};

constexpr int64_t kQuietIrqNs = 2000;

void profile(const char *name) {
    if (hygsim_kernel_profile(name) != 0) exit(1);
}

// All at once: hard interrupts 0-10 us late and `late_per_million` of them
// 10-40 us, the threaded handler p50 8 us and p99 `thread_p99`, interrupts
// held off for 20 us once a ms, detection on 0-300 us after the release, the
// reading thread up to 5 ms late.
void stress(int64_t late_per_million, int64_t thread_p99) {
    set("irq_jitter", 10000);
    set("irq_late_per_million", late_per_million);
    set("irq_late_min", 10000);
    set("irq_late_max", 40000);
    set("thread_p50", 8000);
    set("thread_p99", thread_p99);
    set("holdoff_every", 1000000);
    set("holdoff_len", 20000);
    set("detect_after_max", 300000);
    set("wake_late", 5000000);
}

const std::vector<Sweep> kChardevSweeps = {
    {"jitter", {0, 5000, 10000, 15000, 20000, 25000, 30000}, [](int64_t x) { set("irq_jitter", x); }},
    {"thread",
     {20000, 40000, 80000, 150000},
     [](int64_t x) {
         set("irq_jitter", kQuietIrqNs);
         set("thread_p50", 5000);
         set("thread_p99", x);
     }},
    {"holdoff",
     {20000, 50000, 100000, 200000},
     [](int64_t x) {
         set("irq_jitter", kQuietIrqNs);
         set("holdoff_every", 1000000);
         set("holdoff_len", x);
     }},
    {"detect",
     {100000, 300000, 500000},
     [](int64_t x) {
         set("irq_jitter", kQuietIrqNs);
         set("detect_after_max", x);
     }},
    {"lost", {16, 40, 64, 83, 84, 256}, [](int64_t x) { set("buffer_limit", x); }},
    {"preempt", {0, 5000, 50000, 500000, 5000000}, [](int64_t x) { set("wake_late", x); }},
    {"ioctl",
     {20000, 50000, 100000},
     [](int64_t x) {
         set("irq_jitter", kQuietIrqNs);
         set("config_ioctl_max", x);
     }},
    {"delay",
     {40000, 100000, 200000},
     [](int64_t x) {
         set("irq_jitter", kQuietIrqNs);
         set("delay", dht::kDht22Parts.answer_delay.min_ns);
         set("delay_max", x);
     }},
    {"pi1", {1, 0}, [](int64_t x) { profile("pi1"), set("bank_handler", x); }},
    {"pi3", {1, 0}, [](int64_t x) { profile("pi3"), set("bank_handler", x); }},
    {"pi3-late",
     {1, 0},
     [](int64_t x) {
         profile("pi3");
         set("bank_handler", x);
         set("irq_late_per_million", 10000);
         set("irq_late_min", 10000);
         set("irq_late_max", 40000);
     }},
    {"pi4", {1, 0}, [](int64_t x) { profile("pi4"), set("bank_handler", x); }},
    {"pi4-loaded", {1, 0}, [](int64_t x) { profile("pi4-loaded"), set("bank_handler", x); }},
    {"pi5", {0}, [](int64_t x) { profile("pi5"), set("bank_handler", x); }},
    {"stress", {40000, 150000}, [](int64_t x) { stress(10000, x); }},
    {"stress5", {80000}, [](int64_t x) { stress(50000, x); }},
};

constexpr int64_t kTickHz = 250;
constexpr int64_t kUsbEveryNs = 125000;
constexpr int64_t kUsbCostNs = 4500;
constexpr int64_t kSliceNs = 4000000;

void usb(int64_t cost) {
    set("irq_every", kUsbEveryNs);
    set("irq_cost", cost);
}

void others(int64_t tasks) {
    usb(kUsbCostNs);
    set("cfs_slice", kSliceNs);
    set("cfs_wait", tasks * kSliceNs);
}

const std::vector<Sweep> kLoadSweeps = {
    {"tick",
     {0, 5000, 10000, 20000, 40000, 80000},
     [](int64_t x) {
         set("tick_hz", kTickHz);
         set("tick_cost", x);
     }},
    {"usb", {0, 2000, 4500, 9000, 18000}, usb},
    {"load", {0, 1, 2, 3}, others},
    {"load-rt", {0, 1, 2, 3}, others, true},
};

// A board powered on afresh, set up by `prepare`, opened by initDHT, with
// the sweep's magnitude `x`.
void power_on(const Sweep &sw, const Variant &variant, void (*prepare)(), int model, int64_t x,
              std::mt19937_64 &random) {
    hygsim_reset();
    prepare();
    if (!initDHT()) exit(1);
    set("real_sleep", 0);
    set("random", int64_t(random() >> 1));
    script_sensor(model);
    set("edge_mask", variant.edge_mask);
    sw.apply(x);
}

// Reads of one frame, and how far apart, for a source whose readings rest
// on a line's history.
constexpr int kReadsPerFrame = 3;
constexpr int64_t kReadEveryNs = 2500000000;

// One row per magnitude: `trials` frames. Read once each, each on a board
// powered on afresh; or, as one line's history, read kReadsPerFrame times
// each on one board.
void run_sweeps(const std::vector<Sweep> &sweeps, const std::vector<Variant> &variants, void (*prepare)(),
                bool history, int model, int trials, const char *only, std::mt19937_64 &random) {
    for (const Sweep &sw : sweeps) {
        if (only && strcmp(only, sw.fault) != 0) continue;
        setenv("HYGROLET_REALTIME", sw.realtime ? "1" : "0", 1);
        for (const Variant &variant : variants)
            for (const int64_t x : sw.x_ns) {
                Tally frames, reads;
                if (history) power_on(sw, variant, prepare, model, x, random);
                for (int trial = 0; trial < trials; ++trial) {
                    if (!history) power_on(sw, variant, prepare, model, x, random);
                    const bench::Sent sent = bench::send_random_frame(model, random);
                    bool read = false;
                    for (int i = 0; i < (history ? kReadsPerFrame : 1); ++i) {
                        read |= bench::measure_sent(model, sent, &reads);
                        if (history) hygsim_wait(kReadEveryNs);
                    }
                    ++(read ? frames.correct : frames.failed);
                }
                const int all = reads.correct + reads.failed + reads.wrong;
                printf("%d,%s,%s,%lld,%d,%d,%d,%d,%d,%s,%d,%d,%d\n", model, sw.fault, variant.name,
                       static_cast<long long>(x), trials, frames.correct, frames.failed, reads.wrong, reads.zeros,
                       reads.refusals().c_str(), all, reads.correct + reads.wrong, hygsim_edge_captures());
                fflush(stdout);
            }
    }
    unsetenv("HYGROLET_REALTIME");
}

// The families of sweeps, by the name that chooses them.
struct Family {
    const char *name;
    const std::vector<Sweep> *sweeps;
    const std::vector<Variant> *variants;
    void (*prepare)();
    bool history;  // its readings rest on the line's history of captures
};

const Family kFamilies[] = {
    // No registers: the character device measures.
    {"chardev", &kChardevSweeps, &kChardevVariants, [] { set("init_fails", 1); }, true},
    {"load", &kLoadSweeps, &kOneVariant, [] {}, false},
};

}  // namespace

// Calm captures of random readings, one after another, as replay reads them.
int print_captures(int trials, int model) {
    std::mt19937_64 random(uint64_t(20270104 + model));
    hygsim_reset();
    set("init_fails", 1);
    if (!initDHT()) return 1;
    set("real_sleep", 0);
    script_sensor(model);
    profile("pi4");
    for (int trial = 0; trial < trials; ++trial) {
        bench::Tally t;
        dht::Record record;
        bench::measure_sent(model, bench::send_random_frame(model, random), &t, &record);
        if (record.source) printf("%s\n", record.source->describe(record, model, 4).c_str());
        hygsim_wait(kReadEveryNs);
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc == 4 && strcmp(argv[1], "captures") == 0) return print_captures(atoi(argv[2]), atoi(argv[3]));
    for (const Family &family : kFamilies) {
        if (argc < 2 || strcmp(argv[1], family.name) != 0) continue;
        const int trials = argc > 2 ? atoi(argv[2]) : 200;
        const int only_model = argc > 3 ? atoi(argv[3]) : 0;
        const char *only_fault = argc > 4 ? argv[4] : nullptr;
        if (trials < 1 || (only_model != 0 && only_model != 11 && only_model != 22)) {
            fprintf(stderr, "usage: decode_window %s [TRIALS [11|22|0 [FAULT]]]\n", family.name);
            return 2;
        }
        printf("model,fault,variant,x_ns,trials,correct,failed,wrong,zeros,refusals,reads,readings,captures\n");
        for (int model : {11, 22}) {
            if (only_model && model != only_model) continue;
            std::mt19937_64 random(uint64_t(20261216 + model));
            run_sweeps(*family.sweeps, *family.variants, family.prepare, family.history, model, trials, only_fault,
                       random);
        }
        return 0;
    }
    const int trials = argc > 1 ? atoi(argv[1]) : 200;
    const int stall_trials = argc > 2 ? atoi(argv[2]) : 2000;
    const int only_model = argc > 3 ? atoi(argv[3]) : 0;
    if (trials < 1 || stall_trials < 0 || (only_model != 0 && only_model != 11 && only_model != 22)) {
        fprintf(stderr, "usage: decode_window [TRIALS [STALL_TRIALS [11|22]]]\n");
        return 2;
    }
    printf("model,mode,read_ns,trials,correct,failed,wrong,zeros\n");
    for (int model : {11, 22}) {
        if (only_model && model != only_model) continue;
        std::mt19937_64 random(uint64_t(20261216 + model));
        for (Mode mode : {Calm, Step, Stalls})
            for (int64_t read_ns : kCosts) {
                if (mode == Stalls && (read_ns < kStallSweepFromNs || stall_trials == 0)) continue;
                sweep(model, mode, read_ns, mode == Stalls ? stall_trials : trials, random);
            }
    }
    return 0;
}
