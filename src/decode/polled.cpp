// Decoding the register source's capture, polled. The counts are the measure: a bit
// is a 1 when its high part lasted more reads than 48 us of polls stands for
// at the cost a read had at that moment. The clock, read only at phase
// boundaries, says what that cost was and where the process lost the CPU, and
// so which counts can be trusted.
#include "src/decode/polled.h"

#include <algorithm>

#include "hygrolet/dht.h"

namespace dht {

namespace {

constexpr int kLow = 0;  // a phase's level, as the capture records it

// Level reads in phase i: the fresh read that named its level (none before
// phase 0), the polls that still showed it, and the poll that saw it end
// (none when it timed out).
int reads_in(const Polled &p, int i) {
    const bool last_timed_out = p.timed_out && i == p.phases - 1;
    return p.phase[i].polls + (i > 0 ? 1 : 0) + (last_timed_out ? 0 : 1);
}

// Clock time of phase i spent on level reads.
int64_t read_time(const Polled &p, int i) { return std::max<int64_t>(p.phase[i].ns - p.clock_ns, 0); }

struct Timing {
    double cost[kMaxPhases];  // what a read cost in each phase
    bool stalled[kMaxPhases];  // the phase holds time its reads do not account for
};

// A read's cost only changes with the processor's clock, and a stall only adds
// time: so the cost in a phase is the least cost seen on the side of it that
// ran at its speed. Taking the larger of the least before and the least after
// follows a single change of clock in either direction, and a stall in one
// phase never hides a stall in another.
Timing time_phases(const Polled &p) {
    Timing t{};
    const int n = p.phases;
    double own[kMaxPhases];
    for (int i = 1; i < n; ++i) own[i] = double(read_time(p, i)) / reads_in(p, i);
    double before[kMaxPhases], after[kMaxPhases];
    for (int i = 1; i < n; ++i) before[i] = i > 1 ? std::min(before[i - 1], own[i]) : own[i];
    for (int i = n - 1; i >= 1; --i) after[i] = i < n - 1 ? std::min(after[i + 1], own[i]) : own[i];
    for (int i = 1; i < n; ++i) {
        t.cost[i] = std::max(before[i], after[i]);
        const double unaccounted = double(read_time(p, i)) - reads_in(p, i) * t.cost[i];
        t.stalled[i] = unaccounted > kStallToleranceNs + p.phase[i].ns / kStallToleranceShare;
    }
    return t;
}

// A bit from its period: its high part and the gap on one side, between two
// edges of the same direction. Returns 0 or 1, or a status.
int bit_from_period(int64_t period_ns) {
    if (period_ns < kPeriodMinNs || period_ns > kPeriodMaxNs) return DHT_ERR_INCONSISTENT;
    return period_ns > kPeriodOneAboveNs ? 1 : 0;
}

// The bit whose high part is phase h: 0, 1, or a status. A stall in a phase
// may have hidden the edge at its end, so each measure is used only where the
// phases whose ends bound it ran without one.
int decide_bit(const Polled &p, const Timing &t, int h) {
    const bool next_gap = h + 1 < p.phases && !(p.timed_out && h + 1 == p.phases - 1);
    if (!t.stalled[h - 1] && !t.stalled[h])
        return (p.phase[h].polls + kReadsBesidePolls) * t.cost[h] > kOneAboveNs ? 1 : 0;

    // Rising edge to rising edge: the high part and the gap after it.
    int after = DHT_ERR_STALLED;
    if (next_gap && !t.stalled[h - 1] && !t.stalled[h + 1])
        after = bit_from_period(read_time(p, h) + read_time(p, h + 1));
    // Falling edge to falling edge: the gap before and the high part.
    int before = DHT_ERR_STALLED;
    if (!t.stalled[h - 2] && !t.stalled[h])
        before = bit_from_period(read_time(p, h - 1) + read_time(p, h));

    if (after == DHT_ERR_STALLED) return before;
    if (before == DHT_ERR_STALLED) return after;
    return after == before ? after : DHT_ERR_INCONSISTENT;
}

}  // namespace

int timeout_polls(double read_ns) { return int(double(kPhaseTimeoutNs) / read_ns + 0.5); }

Frame decode_polled(const Polled &p) {
    if (!(p.read_ns >= kFastestReadNs)) return Frame{DHT_ERR_UNTIMED, {}, 0};
    if (p.read_ns > kSlowestReadNs) return Frame{DHT_ERR_TOO_SLOW, {}, 0};
    const Timing t = time_phases(p);
    FrameBits bits;
    for (int h = kFirstBitPhase; h < p.phases; h += 2) {
        if (p.timed_out && h == p.phases - 1) break;
        // A bit phase that timed a low means a glitch split a pulse and every
        // later phase is off by one: its bits would all read 0.
        if (p.phase[h].level == kLow) return Frame{DHT_ERR_LOST_STEP, {}, bits.count()};
        if (t.cost[h] <= 0) return Frame{DHT_ERR_UNTIMED, {}, bits.count()};
        if (t.cost[h] > kSlowestReadNs) return Frame{DHT_ERR_TOO_SLOW, {}, bits.count()};
        const int bit = decide_bit(p, t, h);
        if (bit < 0) return Frame{bit, {}, bits.count()};
        bits.add(bit);
    }
    if (bits.count() < kMinBits) return Frame{DHT_ERR_TOO_FEW_BITS, {}, bits.count()};

    // The answer's high part lasts 80 us. A capture that began inside the
    // frame, the answer missed, times the first bit's high part here; that
    // bit is a 0 in every plausible reading.
    // If the process lost the CPU in that phase, its clock time stands in for
    // its count.
    const int high = kAnswerHighPhase;
    const double answer_high_ns = t.stalled[high] ? double(read_time(p, high))
                                                  : (p.phase[high].polls + kReadsBesidePolls) * t.cost[high];
    if (!t.stalled[kAnswerLowPhase] && answer_high_ns <= kOneAboveNs)
        return Frame{DHT_ERR_INCONSISTENT, {}, bits.count()};
    return bits.finish();
}

}  // namespace dht
