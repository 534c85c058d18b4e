// From the kernel's edge timestamps to phase records. The kernel stamps an
// edge in its hard interrupt handler, then names it rising or falling in a
// threaded handler by the level it reads then; an edge that comes before that
// thread has run overwrites the first's timestamp, and one event stands for
// both. So the names cannot be taken as the edges' directions, and edges may
// be missing: the directions come from the frame's layout, and every part is
// checked against the datasheet's lengths before a bit is taken from it.
#include "src/decode/edges.h"

#include "hygrolet/status.h"

namespace dht {

namespace {

constexpr int kHigh = 1, kLow = 0;

bool within(int64_t ns, const Range &r) {
    return ns >= r.min_ns - kEdgeToleranceNs && ns <= r.max_ns + kEdgeToleranceNs;
}

// Whether a part of the answer lasted as long as the datasheet gives it.
bool plausible(const Capture &c, int i) {
    const Parts &p = kDht22Parts;
    const int64_t ns = c.phase[i].ns;
    if (i < c.first_timed) return true;
    if (i == 1) return within(ns, p.answer_low);
    if (i == 2) return within(ns, p.answer_high);
    if (i == kFirstBitPhase + 2 * kFrameBits - 1) return within(ns, p.closing_low);
    if (c.phase[i].level == kLow) return within(ns, p.gap);
    return within(ns, p.zero_high) || within(ns, p.one_high);
}

}  // namespace

int phases_from_edges(const Edges &e, Capture *c) {
    if (e.events == 0) return DHT_ERR_NO_ANSWER;
    if (e.events > e.count) return DHT_ERR_INCONSISTENT;  // more than any answer has
    for (int i = 0; i < e.count; ++i) {
        if (e.edge[i].seqno != uint32_t(i + 1)) return DHT_ERR_EVENTS_LOST;
        if (i > 0 && e.edge[i].rising == e.edge[i - 1].rising) return DHT_ERR_EVENTS_LOST;
    }
    // Let go after the closing low, the line rises for good.
    if (!e.edge[e.count - 1].rising || e.count < kFrameEdges) return DHT_ERR_TOO_FEW_BITS;
    if (e.count > kFrameEdges + kMaxLeadingEdges) return DHT_ERR_INCONSISTENT;

    // Edge `first` starts bit 0's high part; before it, as many of the
    // answer's edges as detection saw.
    const int first = e.count - kFrameEdges;
    const int seen = first < kAnswerEdges ? first : kAnswerEdges;
    auto between = [&](int from, int to) { return e.edge[to].ns - e.edge[from].ns; };

    Capture &cap = *c;
    cap = Capture();
    cap.kernel_timed = true;
    cap.first_timed = kFirstBitPhase - seen;
    cap.phase[0] = Phase{kHigh, 0, 0};
    for (int i = 1; i < kFirstBitPhase; ++i) {
        const int to = first - (kFirstBitPhase - 1 - i);  // the edge that ends phase i
        const int level = i % 2 ? kLow : kHigh;
        cap.phase[i] = Phase{level, 0, i >= cap.first_timed ? between(to - 1, to) : 0};
    }
    int i = kFirstBitPhase;
    for (int k = first; k + 1 < e.count; ++k, ++i)
        cap.phase[i] = Phase{(k - first) % 2 ? kLow : kHigh, 0, between(k, k + 1)};
    cap.phase[i++] = Phase{kHigh, 0, 0};  // the line let go
    cap.phases = i;
    cap.timed_out = true;

    for (int p = 1; p < cap.phases - 1; ++p)
        if (!plausible(cap, p)) return DHT_ERR_INCONSISTENT;
    return DHT_OK;
}

}  // namespace dht
