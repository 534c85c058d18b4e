// From the kernel's edge events to a frame. The kernel stamps an edge when its
// hard interrupt runs, a little late, then names it rising or falling by the
// level its threaded handler reads when that runs, later still. Edges that
// come before it has handled the first are folded into one event, which
// carries the last one's time. So an event's name is a hint at most, and
// edges may be missing; the timestamps are the evidence.
//
// The decoding aligns the events to the answer's edges, from the end, where
// the line rises for good. Between two events lies a run of the answer's
// parts: its length, give or take the stamps' lateness, is the sum of the
// parts' lengths, which says how many of the bits inside it are 1s. Each
// event's true time is kept as an interval, narrowed from one event to the
// next, so a late stamp that lengthens one part must shorten the next. Every
// alignment that fits is followed to the front; the bits it leaves open are
// tried against the checksum. One frame is given only if it is the one that
// fits.
#include "src/decode/edges.h"

#include <string.h>

#include <algorithm>
#include <unordered_map>

#include "hygrolet/dht.h"

namespace dht {

namespace {

// The answer's edges as the decoding numbers them: the line's rise when the
// host lets go (seen only if detection was on in time), the answer's three,
// then each bit's rise and fall, and the rise when the sensor lets go.
constexpr int kFirstBitRise = 1 + kAnswerEdges;
constexpr int kLetGo = kFirstBitRise + 2 * kFrameBits;
constexpr int kLayoutEdges = kLetGo + 1;
static_assert(kLayoutEdges == 1 + kAnswerEdges + kFrameEdges, "the layout misses an edge");

// The part between edge p and edge p + 1: how long it lasts for a 0 and for a
// 1 (the same unless it is a bit's high part), and its bit, or -1.
struct Part {
    Range zero, one;
    int bit;
};

constexpr Part part(int p) {
    const Parts &d = kDht22Parts;
    const Range delay = {0, d.answer_delay.max_ns};
    const Range fixed = p == 0 ? delay
                        : p == 1 ? d.answer_low
                        : p == 2 ? d.answer_high
                        : p == kLetGo - 1 ? d.closing_low
                                          : d.gap;
    if (p >= kFirstBitRise && (p - kFirstBitRise) % 2 == 0)
        return Part{d.zero_high, d.one_high, (p - kFirstBitRise) / 2};
    return Part{fixed, fixed, -1};
}

constexpr Range kZero = part(kFirstBitRise).zero, kOne = part(kFirstBitRise).one;

// Sums over parts 0 .. p - 1, so that a run of parts is a difference.
struct Layout {
    int64_t fixed_min[kLayoutEdges], fixed_max[kLayoutEdges];
    int bits[kLayoutEdges];
};

constexpr Layout layout() {
    Layout l{};
    for (int p = 0; p + 1 < kLayoutEdges; ++p) {
        const Part pt = part(p);
        const bool bit = pt.bit >= 0;
        l.fixed_min[p + 1] = l.fixed_min[p] + (bit ? 0 : pt.zero.min_ns);
        l.fixed_max[p + 1] = l.fixed_max[p] + (bit ? 0 : pt.zero.max_ns);
        l.bits[p + 1] = l.bits[p] + (bit ? 1 : 0);
    }
    return l;
}

constexpr Layout kLayout = layout();

// Bits that the sensor's range forces to 0 from the front: a humidity of at
// most 100 % puts byte 0 at most 100 for a DHT11 (whole percent) and at most
// 3 for a DHT22 (the high byte of tenths).
constexpr int leading_zeros(int most) {
    int n = 8;
    for (; most > 0; most >>= 1) --n;
    return n;
}
constexpr int kDht11ForcedBits = leading_zeros(int(kMaxHumidity));
constexpr int kDht22ForcedBits = leading_zeros(int(kMaxHumidity * 10) >> 8);
static_assert(kDht11ForcedBits == 1 && kDht22ForcedBits == 6, "humidity's range forces other bits");

// The direction of the line at edge `edge`: the rise on release, then each of
// the answer's edges in turn.
constexpr bool rises(int edge) { return edge % 2 == 0; }

// One alignment's run of parts between two events: its bits (from first_bit)
// and how many of them are 1s.
struct Run {
    int first_bit, bits, ones;
};

// How many events a partial alignment has taken as stamped late, and as named
// for another edge than their own.
struct Odd {
    int late, misnamed;
};

class Search {
public:
    Search(const Edges &e, int type) : e_(e), forced_(type == DHT11 ? kDht11ForcedBits : kDht22ForcedBits),
                                       type_(type) {}

    Frame run();

private:
    void visit(int event, int edge, int64_t earliest, int64_t latest, Odd odd, uint64_t bits_so_far);
    void explained(int first_edge);
    void assign(int run, int8_t bits[kFrameBits]);
    void offer(const int8_t bits[kFrameBits]);
    // When an edge stamped at `stamp` came, at the earliest or the latest: on
    // time, or late. A late stamp still came before the edge after its own
    // (else the kernel would have folded that one in too), which the part
    // from `edge` to the next bounds.
    int64_t stamp_window(int64_t stamp, int edge, bool late, bool earliest) const {
        if (!earliest) return late ? stamp - on_time_ - 1 : stamp + kStampEarlyNs;
        if (!late) return stamp - on_time_;
        const int64_t next_part = edge < kLetGo ? part(edge).one.max_ns : kStampLateNs;
        return stamp - std::min(kStampLateNs, next_part);
    }
    // How much it costs that event `i` stands for edge `edge`: nothing if it
    // bears that edge's name, or in a pass where names do not count (the
    // threaded handler may have run after the next edges came, before their
    // interrupts); else one misnamed event.
    int misnamed(int i, int edge) const { return e_.edge[i].rising != rises(edge) && !names_free_ ? 1 : 0; }
    // Whether the answer is known already: refused.
    bool stopped() const { return found_count_ > 1 || exhausted_ || (open_bytes_ & (open_bytes_ - 1)); }

    const Edges &e_;
    const int forced_;
    const int type_;
    int min_step_[kEventBufferEvents] = {};
    Run runs_[kEventBufferEvents];
    int64_t on_time_ = 0;  // how late a stamp on time may be, in this pass
    int late_most_ = 0;      // late stamps allowed in this pass
    bool checking_ = false;  // this pass only looks for other frames that pass the checksum
    int misnamed_most_ = 0;  // events named for another edge allowed in this pass
    bool names_free_ = false;  // names do not count in this pass
    int depth_ = 0;
    std::unordered_map<uint64_t, Odd> seen_;  // partial alignments visited, with their odd events
    long nodes_ = 0, candidates_ = 0;
    bool exhausted_ = false;    // the search stopped at its bounds: uniqueness unknown
    bool explained_ = false;    // some alignment fits
    bool missing_front_ = false;  // some alignment fits but leaves open bits that nothing forces
    bool dropped_ = false;       // the kernel dropped events
    bool timed_ = false;             // some frame fits the timing,
    uint8_t first_timed_[kFrameBytes];  //   this one first,
    unsigned open_bytes_ = 0;        //   and others differ from it in these bytes
    uint8_t found_[2][kFrameBytes];  // distinct frames that fit and pass the checksum
    int found_count_ = 0;
    uint8_t implausible_[kFrameBytes];  // one that passes the checksum but fits no reading of the type
    int implausible_count_ = 0;
};

// Event `event` stands for edge `edge`, which came between `earliest` and
// `latest`; `odd` counts the late stamps and misnamed events taken so far, and
// `bits_so_far` identifies the runs' 1s taken so far.
void Search::visit(int event, int edge, int64_t earliest, int64_t latest, Odd odd, uint64_t bits_so_far) {
    if (stopped()) return;
    if (++nodes_ > kSearchNodes) {
        exhausted_ = true;
        return;
    }
    if (event == 0) {
        explained(edge);
        return;
    }
    // The same bits so far, to the same place by another choice of late
    // stamps: nothing new below, unless with fewer late stamps.
    uint64_t key = bits_so_far;
    for (const int64_t v : {int64_t(event), int64_t(edge), earliest, latest}) key = (key ^ uint64_t(v)) * 0x100000001b3ull;
    auto seen = seen_.find(key);
    if (seen != seen_.end() && seen->second.late <= odd.late && seen->second.misnamed <= odd.misnamed) return;
    seen_[key] = odd;
    const int64_t stamp = e_.edge[event - 1].ns;
    // Each earlier event, emitted or dropped, needs an edge of its own.
    const int lowest = int(std::min<uint32_t>(e_.edge[event - 1].seqno - 1, kLetGo));
    for (int step = min_step_[event]; step <= kMaxFoldedEdges && edge - step >= lowest; ++step) {
        const int from = edge - step;
        const int bits = kLayout.bits[edge] - kLayout.bits[from];
        const int first_bit = kLayout.bits[from];
        for (int ones = 0; ones <= bits; ++ones) {
            const int64_t shortest = kLayout.fixed_min[edge] - kLayout.fixed_min[from] + ones * kOne.min_ns +
                                     (bits - ones) * kZero.min_ns - kPartSlackNs;
            const int64_t longest = kLayout.fixed_max[edge] - kLayout.fixed_max[from] + ones * kOne.max_ns +
                                    (bits - ones) * kZero.max_ns + kPartSlackNs;
            for (const bool is_late : {false, true}) {
                const Odd then{odd.late + is_late, odd.misnamed + misnamed(event - 1, from)};
                if (then.late > late_most_ || then.misnamed > misnamed_most_) continue;
                const int64_t lo = std::max(earliest - longest, stamp_window(stamp, from, is_late, true));
                const int64_t hi = std::min(latest - shortest, stamp_window(stamp, from, is_late, false));
                if (lo > hi) continue;
                runs_[depth_++] = Run{first_bit, bits, ones};
                const uint64_t bits_then = (bits_so_far ^ uint64_t(first_bit * 64 + ones)) * 0x9e3779b97f4a7c15ull + 1;
                visit(event - 1, from, lo, hi, then, bits_then);
                --depth_;
            }
        }
    }
}

// An alignment that reaches the first event at `first_edge`: the bits before
// it were not seen.
void Search::explained(int first_edge) {
    explained_ = true;
    const int unseen = first_edge <= kFirstBitRise ? 0 : (first_edge - kFirstBitRise + 1) / 2;
    if (unseen > forced_) {
        missing_front_ |= !checking_;
        return;
    }
    int8_t bits[kFrameBits];
    memset(bits, -1, sizeof bits);
    for (int k = 0; k < unseen; ++k) bits[k] = 0;
    assign(0, bits);
}

// Tries every way of placing each run's 1s among its bits.
void Search::assign(int run, int8_t bits[kFrameBits]) {
    if (stopped()) return;
    if (run == depth_) {
        if (++candidates_ > kSearchCandidates) {
            exhausted_ = true;
            return;
        }
        offer(bits);
        return;
    }
    const Run &r = runs_[run];
    if (r.bits == 0) {
        assign(run + 1, bits);
        return;
    }
    // Every subset of r.bits with r.ones members, in order.
    for (uint32_t set = 0; set < (1u << r.bits); ++set) {
        if (__builtin_popcount(set) != r.ones) continue;
        for (int k = 0; k < r.bits; ++k) bits[r.first_bit + k] = int8_t((set >> k) & 1);
        assign(run + 1, bits);
    }
}

void Search::offer(const int8_t bits[kFrameBits]) {
    FrameBits frame;
    for (int k = 0; k < kFrameBits; ++k) frame.add(bits[k]);
    uint8_t bytes[kFrameBytes];
    frame.bytes(bytes);
    // The checksum, a sum of bytes, catches any change to one byte, but two
    // bytes can change by amounts that cancel. So it may only choose between
    // frames that the timing leaves open within one byte.
    if (!checking_) {
        if (!timed_) {
            memcpy(first_timed_, bytes, kFrameBytes);
            timed_ = true;
        }
        for (int i = 0; i < kFrameBytes; ++i)
            if (bytes[i] != first_timed_[i]) open_bytes_ |= 1u << i;
        if (open_bytes_ & (open_bytes_ - 1)) return;
    }
    if (!frame.checksum_ok()) return;
    float temp, hum;
    if (convert(type_, bytes, &temp, &hum) != DHT_OK) {
        if (implausible_count_ == 0 || memcmp(implausible_, bytes, kFrameBytes) != 0) {
            memcpy(implausible_, bytes, kFrameBytes);
            ++implausible_count_;
        }
        return;
    }
    for (int i = 0; i < found_count_; ++i)
        if (memcmp(found_[i], bytes, kFrameBytes) == 0) return;
    memcpy(found_[found_count_++], bytes, kFrameBytes);
}

Frame Search::run() {
    if (e_.events == 0) return Frame{DHT_ERR_NO_ANSWER, {}, 0};
    if (e_.events > e_.count || e_.count > kLayoutEdges) return Frame{DHT_ERR_INCONSISTENT, {}, 0};
    // Let go after the closing low, the line rises for good: whatever the
    // last event stands for, the level after it is high.
    if (!e_.edge[e_.count - 1].rising) return Frame{DHT_ERR_TOO_FEW_BITS, {}, 0};
    // The kernel numbers the events it emits; a gap is events it dropped,
    // each standing for at least one edge.
    dropped_ = e_.edge[0].seqno != 1;
    min_step_[0] = 1;
    for (int i = 1; i < e_.count; ++i) {
        if (e_.edge[i].seqno <= e_.edge[i - 1].seqno) return Frame{DHT_ERR_INCONSISTENT, {}, 0};
        if (e_.edge[i].seqno > uint32_t(kLayoutEdges)) return Frame{DHT_ERR_INCONSISTENT, {}, 0};
        min_step_[i] = int(e_.edge[i].seqno - e_.edge[i - 1].seqno);
        if (min_step_[i] > 1) dropped_ = true;
    }

    const int64_t last = e_.edge[e_.count - 1].ns;
    // From the tightest timing to the loosest, each first with every event on
    // time and named for its edge; then with any names; then with a few late
    // or misnamed. The first pass where a frame fits decides.
    auto search = [&](int64_t on_time, bool names_free, int late_most, int misnamed_most) {
        on_time_ = on_time;
        names_free_ = names_free;
        late_most_ = late_most;
        misnamed_most_ = misnamed_most;
        seen_.clear();
        for (int is_late = 0; is_late <= std::min(late_most_, 1); ++is_late)
            visit(e_.count - 1, kLetGo, stamp_window(last, kLetGo, is_late, true),
                  stamp_window(last, kLetGo, is_late, false), Odd{is_late, 0}, 0);
    };
    int pass = 0;
    for (; pass < 3 * kOnTimeSteps && !timed_ && !exhausted_; ++pass) {
        const int kind = pass % 3;
        search(kStampOnTimeNs[pass / 3], kind == 1, kind == 2 ? kLateStampsMost : 0, kind == 2 ? kMisnamedMost : 0);
    }
    // The frame must stay the only one that passes the checksum when the
    // events are read more loosely: with any names, with two more late
    // stamps, and with stamps later still where it needed the loosest bound.
    // A capture that has no true explanation among those the pass allowed may
    // still fit one that is not true, and that one may pass the checksum by
    // chance.
    if (found_count_ == 1 && !exhausted_) {
        const bool loosest = on_time_ == kStampOnTimeNs[kOnTimeSteps - 1];
        checking_ = true;
        search(on_time_ + (loosest ? kMarginOnTimeNs : 0), true, late_most_ + kLateStampsMargin, misnamed_most_);
    }

    // Stopped at the bounds, or an alignment that leaves bits open: other
    // frames may fit as well.
    const bool open = exhausted_ || missing_front_;
    if (stopped() || (open && found_count_ + implausible_count_ > 0)) return Frame{DHT_ERR_AMBIGUOUS, {}, 0};
    const uint8_t *bytes = found_count_ == 1 ? found_[0] : implausible_count_ == 1 ? implausible_ : nullptr;
    if (bytes) {
        Frame f{DHT_OK, {}, kFrameBits};
        memcpy(f.bytes, bytes, kFrameBytes);
        return f;
    }
    if (implausible_count_ > 1) return Frame{DHT_ERR_AMBIGUOUS, {}, 0};
    if (missing_front_) return Frame{dropped_ ? DHT_ERR_EVENTS_LOST : DHT_ERR_TOO_FEW_BITS, {}, 0};
    if (explained_) return Frame{DHT_ERR_CHECKSUM, {}, 0};
    return Frame{dropped_ ? DHT_ERR_EVENTS_LOST : DHT_ERR_INCONSISTENT, {}, 0};
}

}  // namespace

Frame decode_edges(const Edges &edges, int type) {
    static_assert(sizeof(Search) < 16384, "the search's state no longer fits a reading thread's stack");
    Search search(edges, type);
    return search.run();
}

}  // namespace dht
