// From the kernel's edge events to a frame, without a board: an answer's edges
// laid out from the datasheet's part lengths, then the ways the kernel and
// the line spoil them.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hygrolet/dht.h"
#include "src/decode/decode.h"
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
        const bool one = (kFrame[k / 8] >> (7 - k % 8)) & 1;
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

Edges without(Edges e, int index) {
    for (int i = index; i + 1 < e.count; ++i) e.edge[i] = e.edge[i + 1];
    --e.count;
    --e.events;
    return e;
}

struct Case {
    std::string name;
    std::function<Edges()> edges;
    int status;  // of the whole decoding: the edges, then the bits
};

std::ostream &operator<<(std::ostream &out, const Case &c) { return out << c.name; }

int decoded(const Edges &e, uint8_t bytes[dht::kFrameBytes]) {
    dht::Capture c;
    const int laid_out = dht::phases_from_edges(e, &c);
    if (laid_out != DHT_OK) return laid_out;
    const dht::Frame f = dht::decode(c);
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

// The high part of bit k starts at edge 3 + 2k of a whole answer.
constexpr int rise_of(int bit) { return dht::kAnswerEdges + 2 * bit; }

INSTANTIATE_TEST_SUITE_P(
    Kernel, EdgeRecords,
    ::testing::Values(
        Case{"whole_answer", [] { return answer(); }, DHT_OK},
        Case{"answer_low_missed", [] { return renumbered(answer(1)); }, DHT_OK},
        Case{"whole_answer_missed", [] { return renumbered(answer(3)); }, DHT_OK},
        Case{"release_rise_seen_too",
             [] {
                 Edges e = answer();
                 for (int i = e.count; i > 0; --i) e.edge[i] = e.edge[i - 1];
                 e.edge[0] = dht::Edge{kReleasedNs + 1000, 0, true};
                 ++e.count;
                 return renumbered(e);
             },
             DHT_OK},
        Case{"first_bit_missed", [] { return renumbered(answer(4)); }, DHT_ERR_TOO_FEW_BITS},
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
        // The queue was full: the kernel dropped the oldest and numbered on.
        Case{"oldest_dropped", [] { return answer(1); }, DHT_ERR_EVENTS_LOST},
        Case{"one_dropped_inside", [] { return without(answer(), rise_of(20)); }, DHT_ERR_EVENTS_LOST},
        // Two edges in one event: named by the level after the second.
        Case{"two_edges_merged",
             [] {
                 Edges e = without(answer(), rise_of(20));
                 return renumbered(e);
             },
             DHT_ERR_EVENTS_LOST},
        // Three edges in one event keep the directions alternating; the part
        // that spans them is no part of the answer.
        Case{"three_edges_merged",
             [] { return renumbered(without(without(answer(), rise_of(20)), rise_of(20))); },
             DHT_ERR_INCONSISTENT},
        Case{"line_ends_low", [] { return renumbered(without(answer(), answer().count - 1)); },
             DHT_ERR_TOO_FEW_BITS},
        Case{"a_high_part_between_a_0_and_a_1",
             [] {
                 Edges e = answer();
                 // Bit 6 is a 0 (0x02): stretch its high part to 45 us.
                 const int fall = rise_of(6) + 1;
                 const int64_t stretch = 45000 - (e.edge[fall].ns - e.edge[fall - 1].ns);
                 for (int i = fall; i < e.count; ++i) e.edge[i].ns += stretch;
                 return e;
             },
             DHT_ERR_INCONSISTENT},
        Case{"a_gap_twice_its_length",
             [] {
                 Edges e = answer();
                 for (int i = rise_of(10); i < e.count; ++i) e.edge[i].ns += kParts.gap.max_ns;
                 return e;
             },
             DHT_ERR_INCONSISTENT},
        // Every edge of a 0's high part stamped late by the tolerance and a
        // 1's early: still within it.
        Case{"parts_moved_by_the_tolerance",
             [] {
                 Edges e = answer();
                 for (int k = 0; k < dht::kFrameBits; ++k) {
                     const bool one = (kFrame[k / 8] >> (7 - k % 8)) & 1;
                     e.edge[rise_of(k) + 1].ns += one ? -10000 : 10000;
                 }
                 return e;
             },
             DHT_OK},
        Case{"a_checksum_that_does_not_match",
             [] {
                 Edges e = answer();
                 // The last bit, a 0 of 0xEE, made a 1.
                 const int fall = rise_of(39) + 1;
                 const int64_t stretch = kParts.one_high.mid_ns() - kParts.zero_high.mid_ns();
                 for (int i = fall; i < e.count; ++i) e.edge[i].ns += stretch;
                 return e;
             },
             DHT_ERR_CHECKSUM}),
    [](const ::testing::TestParamInfo<Case> &info) { return info.param.name; });

// The phases read as the register source's: bit k's high part in phase
// 4 + 2k, timed by the kernel.
TEST(EdgeLayout, PhasesAsTheRegisterSourceLaysThemOut) {
    dht::Capture c;
    ASSERT_EQ(DHT_OK, dht::phases_from_edges(answer(), &c));
    EXPECT_TRUE(c.kernel_timed);
    EXPECT_EQ(1, c.first_timed);
    EXPECT_EQ(kParts.answer_low.mid_ns(), c.phase[1].ns);
    EXPECT_EQ(kParts.answer_high.mid_ns(), c.phase[2].ns);
    EXPECT_EQ(kParts.zero_high.mid_ns(), c.phase[dht::kFirstBitPhase].ns);
    EXPECT_EQ(kParts.closing_low.mid_ns(), c.phase[dht::kFirstBitPhase + 2 * dht::kFrameBits - 1].ns);
    EXPECT_EQ(dht::kFirstBitPhase + 2 * dht::kFrameBits + 1, c.phases);

    ASSERT_EQ(DHT_OK, dht::phases_from_edges(renumbered(answer(2)), &c));
    EXPECT_EQ(3, c.first_timed);  // the answer's low and high unseen
}

}  // namespace
