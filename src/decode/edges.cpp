// From the kernel's falling-edge events to a frame.
//
// The answer has 42 falls: the sensor's pull that starts it (fall 0), the one
// that starts bit 0's gap (fall 1), and the one that ends each bit's high
// part (fall k + 2 ends bit k). From one fall to the next is a period: the
// answer's low and high first, then each bit's gap and high part, short for a
// 0 and long for a 1. The kernel stamps each fall it sees when its hard
// interrupt runs, a little late. A fall that comes before the threaded handler
// has run for the one before is lost, so the period between two events may
// span several bits; falls before detection came on are missing from the
// front.
//
// The decoding aligns the events to the falls, from the front: each event
// stands for a fall after the one before, the bits between them as many as the
// falls it skips, and the stamps must fit the datasheet's periods. Each fall's
// true time is kept as an interval, narrowed from one event to the next, so a
// late stamp that lengthens one period must shorten the next. Every alignment
// that fits is followed to the last event; a period that spans several bits
// says how many of them are 1s, and each order of them is tried against the
// checksum and the type's plausible readings. A frame is given only if it is
// the one that fits, and stays the one when the stamps are read more loosely.
#include "src/decode/edges.h"

#include <string.h>

#include <algorithm>

#include "hygrolet/dht.h"

namespace dht {

namespace {

constexpr int kLastFall = kFrameFalls - 1;

constexpr Range sum(const Range &a, const Range &b) { return Range{a.min_ns + b.min_ns, a.max_ns + b.max_ns}; }
constexpr bool within(const Range &inner, const Range &outer) {
    return inner.min_ns >= outer.min_ns && inner.max_ns <= outer.max_ns;
}

// The periods from fall to fall, by the DHT22's datasheet, whose ranges hold
// the DHT11's figures.
constexpr Range kAnswerPeriod = sum(kDht22Parts.answer_low, kDht22Parts.answer_high);
constexpr Range kZeroPeriod = sum(kDht22Parts.gap, kDht22Parts.zero_high);
constexpr Range kOnePeriod = sum(kDht22Parts.gap, kDht22Parts.one_high);
static_assert(within(sum(kDht11Parts.answer_low, kDht11Parts.answer_high), kAnswerPeriod) &&
                  within(sum(kDht11Parts.gap, kDht11Parts.zero_high), kZeroPeriod) &&
                  within(sum(kDht11Parts.gap, kDht11Parts.one_high), kOnePeriod),
              "a DHT11's periods fall outside the DHT22's");
static_assert(kZeroPeriod.max_ns + kStampOnTimeNs < kOnePeriod.min_ns - kStampOnTimeNs,
              "stamps on time could make a 0's period a 1's");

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

// No frame spans longer than this from its first fall to its last: a stamp
// further on is no fall of it.
constexpr int64_t kLongestFrameNs = kAnswerPeriod.max_ns + kFrameBits * kOnePeriod.max_ns + kStampLateNs;

// A frame's 40 bits, bit k at place 39 - k, so that byte i is bits 39 - 8i
// down to 32 - 8i.
constexpr uint64_t place(int bit) { return uint64_t(1) << (kFrameBits - 1 - bit); }

void frame_bytes(uint64_t bits, uint8_t out[kFrameBytes]) {
    for (int i = 0; i < kFrameBytes; ++i) out[i] = uint8_t(bits >> (8 * (kFrameBytes - 1 - i)));
}

// A run of bits between two events: `bits` of them from bit `first`, `ones`
// of them 1s.
struct Run {
    int8_t first, bits, ones;
};

// Distinct frames, up to two: one, or more than one.
struct Frames {
    uint8_t frame[2][kFrameBytes];
    int count = 0;
    void add(const uint8_t bytes[kFrameBytes]) {
        if (has(bytes)) return;
        if (count < 2) memcpy(frame[count], bytes, kFrameBytes);
        count = std::min(count + 1, 2);
    }
    // Whether `bytes` is one of those kept.
    bool has(const uint8_t bytes[kFrameBytes]) const {
        for (int i = 0; i < count; ++i)
            if (memcmp(frame[i], bytes, kFrameBytes) == 0) return true;
        return false;
    }
    // Whether any of them is not `bytes`.
    bool other_than(const uint8_t bytes[kFrameBytes]) const {
        for (int i = 0; i < count; ++i)
            if (memcmp(frame[i], bytes, kFrameBytes) != 0) return true;
        return false;
    }
};

// What one pass found.
struct Found {
    Frames plausible;     // frames that pass the checksum and fit the type
    Frames implausible;   // frames that pass the checksum only
    Frames rivals;        // plausible frames of alignments with bits unseen
    Frames from_answer;   // plausible frames whose first event is the answer's fall
    Frames from_later;    // plausible frames whose first event is a later fall
    bool rivals_any = false;  // an alignment left more bits unseen than are tried
    bool fits = false;        // an alignment with every bit seen fits the stamps
    bool unseen = false;      // an alignment that fits leaves bits unseen
    bool exhausted = false;   // the search reached its bounds
};

// How loosely a pass reads the stamps.
struct Reading {
    int64_t on_time_ns;
    int late_most;     // stamps that may be late,
    int64_t late_ns;   //   this late at most (the first event's, kStampLateNs)
    int periods_most;  // periods one step from event to event may span
};

class Search {
public:
    // `at` holds the stamps from the first event's, `release` the release's
    // two stamps likewise.
    // With `against`, it stops at the first plausible frame that is not that
    // one: all that matters then is whether there is one.
    // `delay` bounds the sensor's answer after the release.
    Search(const Edges &e, const int64_t *at, const Range &release, const Range &delay, int type, Reading reading,
           Found *found, const uint8_t *against = nullptr)
        : e_(e), at_(at), release_before_(release.min_ns), release_after_(release.max_ns), delay_(delay), type_(type),
          forced_(type == DHT11 ? kDht11ForcedBits : kDht22ForcedBits), reading_(reading), found_(*found),
          against_(against), nodes_most_(against ? kCheckNodes : kSearchNodes) {}

    void run();

private:
    void step(int event, int fall, int64_t earliest, int64_t latest, int late);
    void ends(int last_fall);
    void arrange(int mixed, uint64_t bits);
    void offer(uint64_t bits);
    bool stopped() const {
        return found_.exhausted || found_.plausible.count > 1 ||
               (against_ && (found_.rivals_any || found_.plausible.other_than(against_) ||
                             found_.rivals.other_than(against_)));
    }

    // When a fall stamped at `stamp` came, at the earliest or the latest: on
    // time, or late (and then not on time, so that no alignment is followed
    // twice), by up to `late_ns`.
    int64_t earliest(int64_t stamp, bool late, int64_t late_ns) const {
        return stamp - (late ? late_ns : reading_.on_time_ns);
    }
    int64_t latest(int64_t stamp, bool late) const {
        return late ? stamp - reading_.on_time_ns - 1 : stamp + kStampEarlyNs;
    }

    const Edges &e_;
    const int64_t *at_;
    const int64_t release_before_, release_after_;
    const Range delay_;
    const int type_;
    const int forced_;
    const Reading reading_;
    Found &found_;
    const uint8_t *against_;
    const long nodes_most_;
    long nodes_ = 0, candidates_ = 0;
    int first_fall_ = 0;           // the fall the first event stands for
    Run runs_[kFrameFalls] = {};   // runs_[i]: the bits between event i - 1 and event i
    // Partial alignments known to lead nowhere: event i at fall f, its true
    // time within [lo, hi], with `late` late stamps so far. Another that
    // reaches the same fall with a narrower time and no fewer late stamps
    // leads nowhere either. Times are from the first stamp, which every
    // stamp is within a frame's span of.
    struct Dead {
        int32_t lo, hi;
        int8_t late;  // -1: none known
    };
    Dead dead_[kFrameFalls][kFrameFalls];
    long ends_ = 0;  // alignments followed to the last event
    int unseen_[kUnseenBitsTried] = {};  // bits no event tells, in this alignment
    int unseen_count_ = 0;
    int8_t mixed_[kFrameFalls] = {};  // its runs of both 0s and 1s, whose orders are tried
    int mixed_count_ = 0;
};

// The search lives on the reading thread's stack, one at a time.
static_assert(sizeof(Search) <= 24 * 1024, "the search's state no longer fits a reading thread's stack");

void Search::run() {
    for (auto &row : dead_)
        for (Dead &d : row) d.late = -1;
    const int last_event = e_.count - 1;
    // The kernel numbers the events it emits from 1: events it dropped
    // before the first kept stood for falls of their own.
    const uint32_t first_seqno = e_.edge[0].seqno;
    const int first_least = first_seqno > 1 ? int(std::min<uint32_t>(first_seqno - 1, kFrameFalls)) : 0;
    for (int fall = first_least; fall + last_event <= kLastFall && !stopped(); ++fall) {
        // Where detection came on late, the falls alone do not tell which bit
        // the first event ends: read as one bit later, the frame is the same
        // shifted by a bit, the last fall taken as lost, and the checksum
        // often passes. The release tells: the sensor answers within its
        // datasheet's delay of the line's release, which lies between the two
        // stamps taken around the ioctl that let it go, so the fall came no
        // sooner than the earlier stamp and the shortest periods before it,
        // no later than the later stamp and the longest; the unseen bits are
        // 0s where the range forces them.
        const int before = std::max(fall - 1, 0);
        const int zeros = std::min(before, forced_);
        const Range answer = fall == 0 ? Range{0, 0} : kAnswerPeriod;
        const int64_t least = release_before_ + delay_.min_ns + answer.min_ns +
                              before * kZeroPeriod.min_ns - kPartSlackNs;
        const int64_t most = release_after_ + delay_.max_ns + answer.max_ns +
                             zeros * kZeroPeriod.max_ns + (before - zeros) * kOnePeriod.max_ns + kPartSlackNs;
        for (int late = 0; late <= std::min(reading_.late_most, 1); ++late) {
            // The first stamp held off longer would let a late detection's
            // capture be read a bit later whenever the release allowed it.
            const int64_t lo = std::max(earliest(at_[0], late, kStampLateNs), least);
            const int64_t hi = std::min(latest(at_[0], late), most);
            if (lo > hi) continue;
            first_fall_ = fall;
            step(0, fall, lo, hi, late);
        }
    }
}

// Event `event` stands for fall `fall`, which came between `earliest` and
// `latest`; `late` stamps were taken as late so far.
void Search::step(int event, int fall, int64_t earliest_ns, int64_t latest_ns, int late) {
    if (stopped()) return;
    if (++nodes_ > nodes_most_) {
        found_.exhausted = true;
        return;
    }
    const int last_event = e_.count - 1;
    if (event == last_event) {
        ++ends_;
        ends(fall);
        return;
    }
    Dead &dead = dead_[event][fall];
    if (dead.late >= 0 && late >= dead.late && earliest_ns >= dead.lo && latest_ns <= dead.hi) return;
    const long ends_before = ends_;
    const int next = event + 1;
    // Each event after the next needs a fall of its own, and so does each
    // that the kernel dropped between this one and the next.
    const int furthest = kLastFall - (last_event - next);
    const uint32_t numbered = e_.edge[next].seqno - e_.edge[event].seqno;
    const int skipped = int(std::min<uint32_t>(numbered, kFrameFalls));
    for (int to = fall + skipped; to - fall <= reading_.periods_most && to <= furthest; ++to) {
        // The periods from `fall` to `to`: the answer's, if it is among them,
        // and the bits'.
        const int first_bit = std::max(fall, 1) - 1;
        const int bits = to - std::max(fall, 1);
        const Range fixed = fall == 0 ? kAnswerPeriod : Range{0, 0};
        for (int ones = 0; ones <= bits; ++ones) {
            const int64_t shortest =
                fixed.min_ns + ones * kOnePeriod.min_ns + (bits - ones) * kZeroPeriod.min_ns - kPartSlackNs;
            const int64_t longest =
                fixed.max_ns + ones * kOnePeriod.max_ns + (bits - ones) * kZeroPeriod.max_ns + kPartSlackNs;
            for (int is_late = 0; is_late <= (late < reading_.late_most ? 1 : 0); ++is_late) {
                const int64_t lo = std::max(earliest_ns + shortest, earliest(at_[next], is_late, reading_.late_ns));
                const int64_t hi = std::min(latest_ns + longest, latest(at_[next], is_late));
                if (lo > hi) continue;
                runs_[next] = Run{int8_t(first_bit), int8_t(bits), int8_t(ones)};
                step(next, to, lo, hi, late + is_late);
            }
        }
    }
    if (ends_ == ends_before && !stopped()) dead = Dead{int32_t(earliest_ns), int32_t(latest_ns), int8_t(late)};
}

// An alignment that fits every stamp, its last event at fall `last_fall`.
void Search::ends(int last_fall) {
    // Bits before the first event are 0s as far as the range forces them;
    // bits after the last are unseen unless it is the frame's last fall.
    const int front_end = first_fall_ - 1;
    const int tail = last_fall < kLastFall ? std::max(last_fall - 1, 0) : kFrameBits;
    const int unseen = std::max(front_end - forced_, 0) + (kFrameBits - tail);
    found_.fits |= unseen == 0;
    found_.unseen |= unseen > 0;
    if (unseen > kUnseenBitsTried) {
        found_.rivals_any = true;
        return;
    }
    unseen_count_ = 0;
    for (int bit = forced_; bit < front_end; ++bit) unseen_[unseen_count_++] = bit;
    for (int bit = tail; bit < kFrameBits; ++bit) unseen_[unseen_count_++] = bit;
    // Runs of 0s and runs of 1s have one order; only the others are tried.
    uint64_t bits = 0;
    mixed_count_ = 0;
    for (int run = 1; run < e_.count; ++run) {
        const Run &r = runs_[run];
        if (r.ones == r.bits)
            for (int k = 0; k < r.bits; ++k) bits |= place(r.first + k);
        else if (r.ones > 0)
            mixed_[mixed_count_++] = int8_t(run);
    }
    arrange(0, bits);
}

// Tries every order of the 1s of each run from `mixed` on, then every value
// of the unseen bits.
void Search::arrange(int mixed, uint64_t bits) {
    if (stopped()) return;
    if (mixed == mixed_count_) {
        for (uint32_t values = 0; values < (1u << unseen_count_) && !stopped(); ++values) {
            uint64_t frame = bits;
            for (int i = 0; i < unseen_count_; ++i)
                if ((values >> i) & 1) frame |= place(unseen_[i]);
            offer(frame);
        }
        return;
    }
    const Run &r = runs_[mixed_[mixed]];
    for (uint32_t set = 0; set < (1u << r.bits); ++set) {
        if (__builtin_popcount(set) != r.ones) continue;
        uint64_t more = bits;
        for (int k = 0; k < r.bits; ++k)
            if ((set >> k) & 1) more |= place(r.first + k);
        arrange(mixed + 1, more);
    }
}

void Search::offer(uint64_t bits) {
    if (++candidates_ > kSearchCandidates) {
        found_.exhausted = true;
        return;
    }
    uint8_t bytes[kFrameBytes];
    frame_bytes(bits, bytes);
    if (uint8_t(bytes[0] + bytes[1] + bytes[2] + bytes[3]) != bytes[kChecksumByte]) return;
    float temp, hum;
    const bool plausible = convert(type_, bytes, &temp, &hum) == DHT_OK;
    if (unseen_count_ > 0) {
        if (plausible) found_.rivals.add(bytes);
    } else {
        (plausible ? found_.plausible : found_.implausible).add(bytes);
        if (plausible) (first_fall_ == 0 ? found_.from_answer : found_.from_later).add(bytes);
    }
}

// a - b, or the nearest of +-2^62 when that is further.
int64_t difference(int64_t a, int64_t b) {
    constexpr int64_t kFar = int64_t(1) << 62;
    int64_t d;
    if (__builtin_sub_overflow(a, b, &d)) return a > b ? kFar : -kFar;
    return std::max(-kFar, std::min(kFar, d));
}

Frame refused(int status) { return Frame{status, {}, 0}; }

// Whether a frame fits no reading of `type` and is a plausible one of the
// other's.
bool fits_other_type_only(int type, const uint8_t bytes[kFrameBytes]) {
    float temp, hum;
    const int other = type == DHT11 ? DHT22 : DHT11;
    return convert(type, bytes, &temp, &hum) != DHT_OK && convert(other, bytes, &temp, &hum) == DHT_OK;
}

Frame given(const uint8_t bytes[kFrameBytes]) {
    Frame f{DHT_OK, {}, kFrameBits};
    memcpy(f.bytes, bytes, kFrameBytes);
    return f;
}

// The decoding, with the sensor answering the release within `delay`.
Frame decode(const Edges &e, int type, RecordTiming *timing, const Range &delay) {
    if (timing) *timing = RecordTiming();
    if (e.events == 0) return refused(DHT_ERR_NO_ANSWER);
    if (e.events != e.count || e.count > kFrameFalls) return refused(DHT_ERR_INCONSISTENT);
    // The kernel numbers its events in order and stamps them in order, and
    // names every event of a falls-only request falling.
    int64_t at[kFrameFalls];
    bool dropped = e.edge[0].seqno != 1;
    for (int i = 0; i < e.count; ++i) {
        if (e.edge[i].rising) return refused(DHT_ERR_INCONSISTENT);
        at[i] = difference(e.edge[i].ns, e.edge[0].ns);
        if (i == 0) continue;
        if (e.edge[i].seqno <= e.edge[i - 1].seqno || at[i] < at[i - 1] || at[i] > kLongestFrameNs)
            return refused(DHT_ERR_INCONSISTENT);
        dropped |= e.edge[i].seqno - e.edge[i - 1].seqno > 1;
    }
    const Range release = {difference(e.release_before_ns, e.edge[0].ns),
                           difference(e.release_after_ns, e.edge[0].ns)};
    if (release.min_ns > release.max_ns) return refused(DHT_ERR_INCONSISTENT);

    // The tightest reading first, then with one more late stamp each time;
    // the first where a plausible frame fits decides, and that frame must
    // stay the only one read more loosely.
    Found first;  // the first reading where anything fit, for the refusal
    bool fitted = false;
    for (int late_most = 0; late_most <= kLateStampsMost; ++late_most) {
        const Reading reading = {kStampOnTimeNs, late_most, kStampLateNs, kMostPeriodsPerEvent};
        Found found;
        Search(e, at, release, delay, type, reading, &found).run();
        // The one frame that fits on time, a reading of the other type only:
        // later readings, with late stamps, could only find frames that the
        // stamps fit less well, so the type is what is wrong.
        if (late_most == 0 && !found.exhausted && found.plausible.count == 0 && found.implausible.count == 1 &&
            found.rivals.count == 0 && !found.rivals_any && fits_other_type_only(type, found.implausible.frame[0]))
            return refused(DHT_ERR_OTHER_TYPE);
        // A search that reached its bounds cannot say a frame is the only
        // one, nor that none fits; an earlier reading may still say why none
        // did there, unless it was a frame that fits no reading.
        if (found.exhausted && (!fitted || first.implausible.count > 0)) return refused(DHT_ERR_AMBIGUOUS);
        if (found.exhausted) break;
        if (found.plausible.count > 1) return refused(DHT_ERR_AMBIGUOUS);
        if (found.plausible.count == 1) {
            const uint8_t *frame = found.plausible.frame[0];
            Found loose;
            const Reading looser = {reading.on_time_ns + kMarginOnTimeNs, reading.late_most + kLateStampsMargin,
                                    kStampHeldOffNs, reading.periods_most + kPeriodsMargin};
            Search(e, at, release, delay, type, looser, &loose, frame).run();
            const bool alone = !loose.exhausted && !loose.rivals_any && !found.rivals_any &&
                               !loose.plausible.other_than(frame) && !loose.rivals.other_than(frame) &&
                               !found.rivals.other_than(frame);
            if (!alone) return refused(DHT_ERR_AMBIGUOUS);
            if (timing && late_most == 0) {
                Found calm;
                Search(e, at, release, delay, type, {kStampCalmNs, 0, kStampLateNs, kMostPeriodsPerEvent}, &calm)
                    .run();
                timing->calm = !calm.exhausted && calm.plausible.count == 1 && !calm.plausible.other_than(frame);
                // Read calm from the answer's own fall, and from no later
                // one: that fall came within kStampCalmNs before its stamp,
                // the release between its two stamps.
                if (timing->calm && calm.from_answer.has(frame) && !calm.from_later.has(frame)) {
                    timing->answer_timed = true;
                    timing->answer_delay = Range{-kStampCalmNs - release.max_ns, kStampEarlyNs - release.min_ns};
                }
            }
            return given(frame);
        }
        if (!fitted && (found.fits || found.unseen || found.implausible.count > 0)) {
            first = found;
            fitted = true;
        }
    }
    // No plausible frame: why not, as the first reading where anything fit
    // tells it. A frame that passes the checksum but fits no reading is given
    // when nothing else fits, so that its conversion says what is wrong.
    if (first.implausible.count == 1 && !first.unseen) return given(first.implausible.frame[0]);
    if (first.implausible.count > 0) return refused(DHT_ERR_AMBIGUOUS);
    if (first.unseen) return refused(dropped ? DHT_ERR_EVENTS_LOST : DHT_ERR_TOO_FEW_BITS);
    if (first.fits) return refused(DHT_ERR_CHECKSUM);
    return refused(dropped ? DHT_ERR_EVENTS_LOST : DHT_ERR_INCONSISTENT);
}

}  // namespace

Frame decode_edges(const Edges &e, int type, RecordTiming *timing, const Range *answer_delay) noexcept {
    const Frame f = decode(e, type, timing, kDht22Parts.answer_delay);
    if (f.status != DHT_ERR_AMBIGUOUS || !answer_delay) return f;
    // Where the datasheet's delay leaves the falls' places open, the delay
    // this line's sensor has shown may settle them. A frame so settled rests
    // on the sensor answering as it did before: it is never calm, so that
    // another capture must confirm it.
    const Frame settled = decode(e, type, timing, *answer_delay);
    if (settled.status != DHT_OK) return f;
    if (timing) *timing = RecordTiming();
    return settled;
}

}  // namespace dht
