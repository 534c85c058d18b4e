// From the kernel's edge events to a frame, without a board: an answer's edges
// laid out from the datasheet's part lengths, then the ways the kernel and
// the line spoil them.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hygrolet/dht.h"
#include "src/decode/polled.h"
#include "src/decode/edges.h"

namespace {

using dht::Edges;

constexpr uint8_t kFrame[dht::kFrameBytes] = {0x02, 0x8C, 0x01, 0x5F, 0xEE};
const dht::Parts &kParts = dht::kDht22Parts;
constexpr int64_t kReleasedNs = 1000000000;

// The answer's 84 edges as the kernel reports them when nothing goes wrong:
// parts at their middle lengths, numbered from 1, named by their direction.
// The first `skipped` are missing, their numbers with them (as when the queue
// dropped them; renumbered, as when they came before detection was on).
Edges answer(int skipped = 0, int64_t delay_ns = kParts.answer_delay.mid_ns()) {
    std::vector<int64_t> lengths = {kParts.answer_low.mid_ns(), kParts.answer_high.mid_ns()};
    for (int k = 0; k < dht::kFrameBits; ++k) {
        const bool one = dht::frame_bit(kFrame, k);
        lengths.push_back(kParts.gap.mid_ns());
        lengths.push_back(one ? kParts.one_high.mid_ns() : kParts.zero_high.mid_ns());
    }
    lengths.push_back(kParts.closing_low.mid_ns());
    Edges e;
    int64_t at = kReleasedNs + delay_ns;
    bool rising = false;
    int n = 0;
    for (const int64_t length : lengths) {
        if (n++ >= skipped) e.edge[e.count++] = dht::Edge{at, uint32_t(n), rising};
        at += length;
        rising = !rising;
    }
    e.edge[e.count++] = dht::Edge{at, uint32_t(n + 1), true};
    e.events = e.count;
    e.released_ns = kReleasedNs;
    return e;
}

// The event list after a change: renumbered as the kernel numbers what it
// actually emitted.
Edges renumbered(Edges e) {
    for (int i = 0; i < e.count; ++i) e.edge[i].seqno = uint32_t(i + 1);
    e.events = e.count;
    return e;
}

// Without event `index`, as when the kernel folded its edge into the next
// event (renumbered) or dropped it (numbers kept).
Edges without(Edges e, int index) {
    for (int i = index; i + 1 < e.count; ++i) e.edge[i] = e.edge[i + 1];
    --e.count;
    --e.events;
    return e;
}

Edges folded(Edges e, int index) { return renumbered(without(e, index)); }

// Event `index` stamped `late_ns` late.
Edges late(Edges e, int index, int64_t late_ns) {
    e.edge[index].ns += late_ns;
    return e;
}

// Event `index` named as the edge after it.
Edges misnamed(Edges e, int index) {
    e.edge[index].rising = !e.edge[index].rising;
    return e;
}

struct Case {
    std::string name;
    std::function<Edges()> edges;
    int status;  // of the whole decoding: the edges, then the bits
};

std::ostream &operator<<(std::ostream &out, const Case &c) { return out << c.name; }

int decoded(const Edges &e, uint8_t bytes[dht::kFrameBytes]) {
    const dht::Frame f = dht::decode_edges(e, DHT22);
    for (int i = 0; i < dht::kFrameBytes; ++i) bytes[i] = f.bytes[i];
    return f.status;
}

class EdgeRecords : public ::testing::TestWithParam<Case> {};

TEST_P(EdgeRecords, DecodeOrRefuse) {
    uint8_t bytes[dht::kFrameBytes] = {};
    const int status = decoded(GetParam().edges(), bytes);
    EXPECT_EQ(GetParam().status, status) << dht_status_message(status);
    if (status == DHT_OK) {
        for (int i = 0; i < dht::kFrameBytes; ++i) EXPECT_EQ(kFrame[i], bytes[i]) << "byte " << i;
    }
}

// The high part of bit k starts at event 3 + 2k of a whole answer, and ends at
// the next. Bits 6, 8 and 12 are 1s; bits 7, 9 and 10 are 0s.
constexpr int rise_of(int bit) { return dht::kAnswerEdges + 2 * bit; }
constexpr int fall_of(int bit) { return rise_of(bit) + 1; }

INSTANTIATE_TEST_SUITE_P(
    Kernel, EdgeRecords,
    ::testing::Values(
        Case{"whole_answer", [] { return answer(); }, DHT_OK},
        // Detection came on late: the answer's edges unseen, then the first
        // bits, which a humidity of at most 100 % makes 0s.
        Case{"answer_missed", [] { return renumbered(answer(dht::kAnswerEdges)); }, DHT_OK},
        Case{"leading_0s_missed", [] { return renumbered(answer(rise_of(6))); }, DHT_OK},
        // Bit 6, a 1, unseen: nothing forces it, and an alignment that leaves
        // it open is one of those that fit.
        Case{"leading_1_missed", [] { return renumbered(answer(fall_of(6))); }, DHT_ERR_AMBIGUOUS},
        Case{"release_rise_seen_too",
             [] {
                 Edges e = answer();
                 for (int i = e.count; i > 0; --i) e.edge[i] = e.edge[i - 1];
                 e.edge[0] = dht::Edge{kReleasedNs + 1000, 0, true};
                 ++e.count;
                 return renumbered(e);
             },
             DHT_OK},
        Case{"no_event", [] { return Edges(); }, DHT_ERR_NO_ANSWER},
        Case{"noise_before_the_answer",
             [] {
                 Edges e = answer();
                 for (int i = e.count + 1; i > 1; --i) e.edge[i] = e.edge[i - 2];
                 e.edge[0] = dht::Edge{kReleasedNs + 1000, 0, false};
                 e.edge[1] = dht::Edge{kReleasedNs + 2000, 0, true};
                 e.count += 2;
                 return renumbered(e);
             },
             DHT_ERR_INCONSISTENT},
        Case{"more_events_than_kept",
             [] {
                 Edges e = answer();
                 e.events = e.count + 1;
                 return e;
             },
             DHT_ERR_INCONSISTENT},
        Case{"line_ends_low", [] { return renumbered(without(answer(), answer().count - 1)); },
             DHT_ERR_TOO_FEW_BITS},
        // The queue was full and dropped the oldest: their numbers are missing.
        Case{"oldest_dropped", [] { return answer(1); }, DHT_OK},
        Case{"half_dropped",
             [] {
                 Edges e = answer();
                 for (int i = 1; i <= 40; ++i) e = without(e, 1);
                 return e;
             },
             DHT_ERR_EVENTS_LOST},
        // Edges folded into the next event: the period that survives tells
        // the bit. A 0's rise and fall: gap and high; a 1's fall: high and
        // gap; a whole bit: gap, high and gap.
        Case{"0_rise_folded", [] { return folded(answer(), rise_of(9)); }, DHT_OK},
        Case{"1_fall_folded", [] { return folded(answer(), fall_of(8)); }, DHT_OK},
        Case{"whole_bit_folded", [] { return folded(folded(answer(), rise_of(12)), rise_of(12)); }, DHT_OK},
        // Two bits in one event, a 0 and a 1 across bytes 0 and 1: the
        // checksum cannot tell which was the 1.
        Case{"bits_of_two_bytes_folded", [] { return folded(folded(answer(), fall_of(7)), fall_of(7)); },
             DHT_ERR_AMBIGUOUS},
        // Named for the next edge: the thread ran after it, before its
        // interrupt.
        Case{"misnamed", [] { return misnamed(answer(), rise_of(10)); }, DHT_OK},
        // A late stamp lengthens one part and shortens the next.
        Case{"1_rise_late", [] { return late(answer(), rise_of(12), 30000); }, DHT_OK},
        Case{"0_fall_late", [] { return late(answer(), fall_of(10), 18000); }, DHT_OK},
        // Every edge of a 0's high part stamped late by 15 us and a 1's early:
        // each part within what on-time stamps allow.
        Case{"parts_moved_by_the_jitter",
             [] {
                 Edges e = answer();
                 for (int k = 0; k < dht::kFrameBits; ++k) {
                     const bool one = dht::frame_bit(kFrame, k);
                     e.edge[one ? rise_of(k) : fall_of(k)].ns += 15000;
                 }
                 return e;
             },
             DHT_OK},
        // Only a frame with another bit fits a gap that long.
        Case{"a_gap_twice_its_length",
             [] {
                 Edges e = answer();
                 for (int i = rise_of(10); i < e.count; ++i) e.edge[i].ns += kParts.gap.max_ns;
                 return e;
             },
             DHT_ERR_CHECKSUM},
        Case{"a_checksum_that_does_not_match",
             [] {
                 Edges e = answer();
                 // The last bit, a 0 of 0xEE, made a 1.
                 const int fall = fall_of(39);
                 const int64_t stretch = kParts.one_high.mid_ns() - kParts.zero_high.mid_ns();
                 for (int i = fall; i < e.count; ++i) e.edge[i].ns += stretch;
                 return e;
             },
             DHT_ERR_CHECKSUM}),
    [](const ::testing::TestParamInfo<Case> &info) { return info.param.name; });

}  // namespace
