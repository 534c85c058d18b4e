#include "sim/hygsim/kernel_edges.h"

#include <string.h>

namespace hygsim {

int64_t Quantiles::at(double u) const {
    const double share[] = {0.0, 0.5, 0.99, 0.999, 1.0};
    const int64_t value[] = {p0, p50, p99, p999, max};
    int i = 0;
    while (i < 3 && u >= share[i + 1]) ++i;
    const double along = (u - share[i]) / (share[i + 1] - share[i]);
    return value[i] + int64_t(along * double(value[i + 1] - value[i]));
}

Quantiles Quantiles::even(int64_t most) {
    return Quantiles{0, most / 2, most * 99 / 100, most * 999 / 1000, most};
}

namespace {

constexpr int64_t kUs = 1000;

// Hard interrupt latencies and threaded-handler wake-ups as published for each
// board: cyclictest and interrupt-latency figures for the Pi 1 (4-11 us, the
// thread's wake-up up to 0.6-6 ms), the Pi 3B/3B+ on 4.14 (4-5 us; 13-14,
// 19-23, 28-36, 295-390 us), the Pi 4 on 5.4 idle (8, 12, 15, 70 us) and
// under a four-core CPU load (9, 39, 193, 717 us), and the Pi 5 on 6.12 (1 us
// typical, 13-23 us at most, plus the PCIe hop to the RP1). The Pi 1 to 4 run
// Raspberry Pi's kernel with its bank handler; the Pi 5's RP1 does not use it.
struct Profile {
    const char *name;
    KernelTiming timing;
};

KernelTiming timing(Quantiles irq, Quantiles thread, bool bank, int64_t handling, int64_t quantum) {
    KernelTiming t;
    t.irq = irq;
    t.thread = thread;
    t.bank_handler = bank;
    t.bank_handling = handling;
    t.stamp_quantum = quantum;
    return t;
}

const Profile kProfiles[] = {
    {"pi1", timing({4 * kUs, 6 * kUs, 10 * kUs, 11 * kUs, 11 * kUs},
                   {8 * kUs, 20 * kUs, 100 * kUs, 600 * kUs, 6000 * kUs}, true, 6 * kUs, kUs)},
    {"pi3", timing({4 * kUs, 4500, 5 * kUs, 5 * kUs, 5 * kUs},
                   {6 * kUs, 13500, 21 * kUs, 32 * kUs, 340 * kUs}, true, 2 * kUs, 1)},
    {"pi4", timing({2 * kUs, 3 * kUs, 4 * kUs, 5 * kUs, 5 * kUs},
                   {4 * kUs, 8 * kUs, 12 * kUs, 15 * kUs, 70 * kUs}, true, 1 * kUs, 1)},
    {"pi4-loaded", timing({2 * kUs, 3 * kUs, 4 * kUs, 5 * kUs, 5 * kUs},
                          {4 * kUs, 9 * kUs, 39 * kUs, 193 * kUs, 717 * kUs}, true, 1 * kUs, 1)},
    {"pi5", timing({3 * kUs, 4 * kUs, 6 * kUs, 7 * kUs, 8 * kUs},
                   {500, 1 * kUs, 8 * kUs, 13 * kUs, 23 * kUs}, false, 0, 1)},
};

}  // namespace

bool kernel_profile(const char *name, KernelTiming *t) {
    for (const Profile &p : kProfiles)
        if (strcmp(p.name, name) == 0) {
            *t = p.timing;
            return true;
        }
    return false;
}

std::vector<KernelEvent> kernel_events(const std::vector<LineEdge> &line, Detect detect, int64_t detect_on,
                                       const KernelTiming &t, const std::function<double()> &uniform) {
    // The edges that set the line's edge-detect status.
    std::vector<LineEdge> edges;
    for (const LineEdge &e : line)
        if (detect == Detect::Both || e.rising == (detect == Detect::Rising)) edges.push_back(e);

    auto chance = [&](int64_t per_million) { return per_million > 0 && uniform() * 1e6 < double(per_million); };
    auto evenly = [&](int64_t lo, int64_t hi) { return lo + int64_t(uniform() * double(hi - lo)); };
    auto irq_latency = [&] {
        if (chance(t.irq_late_per_million)) return evenly(t.irq_late_min, t.irq_late_max);
        return t.irq.at(uniform());
    };
    auto thread_latency = [&] {
        if (chance(t.thread_tail_per_million)) return evenly(0, t.thread_tail);
        return t.thread.at(uniform());
    };

    // Hard interrupts: when each runs, which is its stamp.
    std::vector<int64_t> interrupts;
    int64_t window = -1, window_end = -1;
    auto next_window = [&](int64_t after) {
        window = t.holdoff_every > 0 ? after + evenly(0, 2 * t.holdoff_every) : -1;
        window_end = window + t.holdoff_len;
    };
    next_window(detect_on);
    size_t i = 0;
    while (i < edges.size() && edges[i].at < detect_on) ++i;
    while (i < edges.size()) {
        const int64_t at = edges[i].at;
        while (window >= 0 && at >= window_end) next_window(window_end);
        const int64_t runs = (window >= 0 && at >= window ? window_end : at) + irq_latency();
        // Edges before it ran only set the status bit again.
        while (i < edges.size() && edges[i].at <= runs) ++i;
        interrupts.push_back(runs);
        if (!t.bank_handler) continue;
        // The bank handler looks again once it has dispatched: a level that
        // changed meanwhile makes one more event, stamped then.
        const int64_t looks_again = runs + t.bank_handling;
        int during = 0;
        for (; i < edges.size() && edges[i].at <= looks_again; ++i) ++during;
        // Only the requested edges set the status, so with one kind any
        // edge meanwhile shows.
        if (detect == Detect::Both ? during % 2 : during > 0) interrupts.push_back(looks_again);
    }

    auto level_at = [&](int64_t when) {
        bool high = true;
        for (const LineEdge &e : line) {
            if (e.at > when) break;
            high = e.rising;
        }
        return high;
    };
    // The threaded handler: an interrupt before it has run overwrites the
    // stamp it will report, or, where the line is masked meanwhile, is lost.
    // It names the event by the level it reads, or by a one-edge request.
    std::vector<KernelEvent> events;
    for (size_t k = 0; k < interrupts.size();) {
        const int64_t runs = interrupts[k] + thread_latency();
        int64_t stamp = interrupts[k];
        for (++k; k < interrupts.size() && interrupts[k] < runs; ++k)
            if (!t.masks) stamp = interrupts[k];
        if (t.stamp_quantum > 1) stamp -= stamp % t.stamp_quantum;
        const bool rising = detect == Detect::Both ? level_at(runs) : detect == Detect::Rising;
        events.push_back(KernelEvent{runs, stamp, rising});
    }
    return events;
}

}  // namespace hygsim
