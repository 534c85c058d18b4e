// From the kernel's falling-edge events to a frame, without a board: an
// answer's falls laid out from the datasheet's part lengths, then each way
// the kernel loses, delays or misses them.
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "hygrolet/dht.h"
#include "src/decode/edges.h"

namespace {

using dht::Edges;

constexpr uint8_t kFrame[dht::kFrameBytes] = {0x02, 0x8C, 0x01, 0x5F, 0xEE};
const dht::Parts &kParts = dht::kDht22Parts;
constexpr int64_t kReleasedNs = 1000000000;
constexpr int64_t kUs = 1000;

// The answer's 42 falls as the kernel reports them when nothing goes wrong:
// parts at their middle lengths, numbered from 1; the frame's checksum as
// given, or another frame.
Edges answer_of(const uint8_t frame[dht::kFrameBytes]) {
    Edges e;
    int64_t at = kReleasedNs + kParts.typical_answer_delay_ns;
    e.edge[e.count++] = dht::Edge{at, 1, false};
    at += kParts.answer_low.mid_ns() + kParts.answer_high.mid_ns();
    e.edge[e.count++] = dht::Edge{at, 2, false};
    for (int k = 0; k < dht::kFrameBits; ++k) {
        const bool one = dht::frame_bit(frame, k);
        at += kParts.gap.mid_ns() + (one ? kParts.one_high : kParts.zero_high).mid_ns();
        e.edge[e.count] = dht::Edge{at, uint32_t(e.count + 1), false};
        ++e.count;
    }
    e.events = e.count;
    e.release_before_ns = e.release_after_ns = kReleasedNs;
    return e;
}

Edges answer(uint8_t checksum = kFrame[dht::kChecksumByte]) {
    uint8_t frame[dht::kFrameBytes];
    for (int i = 0; i < dht::kFrameBytes; ++i) frame[i] = kFrame[i];
    frame[dht::kChecksumByte] = checksum;
    return answer_of(frame);
}

// The release between two stamps, `before_ns` and `after_ns` from the
// answer's own release.
Edges released_between(Edges e, int64_t before_ns, int64_t after_ns) {
    e.release_before_ns = kReleasedNs + before_ns;
    e.release_after_ns = kReleasedNs + after_ns;
    return e;
}

// Fall `k + 2` ends bit k.
constexpr int end_of(int bit) { return bit + 2; }

// Without the events from `from` up to `to` (not included): numbered as the
// kernel numbers what it emitted, or keeping their numbers, as when a full
// queue dropped them.
Edges without(Edges e, int from, int to, bool renumber = true) {
    const int gone = to - from;
    for (int i = from; i + gone < e.count; ++i) e.edge[i] = e.edge[i + gone];
    e.count -= gone;
    e.events = e.count;
    if (renumber)
        for (int i = 0; i < e.count; ++i) e.edge[i].seqno = uint32_t(i + 1);
    return e;
}

// Event `index` stamped `late_ns` later.
Edges late(Edges e, int index, int64_t late_ns) {
    e.edge[index].ns += late_ns;
    return e;
}

struct Case {
    std::string name;
    std::function<Edges()> edges;
    int status;  // DHT_OK with kFrame, or the refusal
};

std::ostream &operator<<(std::ostream &out, const Case &c) { return out << c.name; }

class FallStreams : public ::testing::TestWithParam<Case> {};

TEST_P(FallStreams, TheFrameOrARefusal) {
    const dht::Frame f = dht::decode_edges(GetParam().edges(), DHT22);
    ASSERT_EQ(GetParam().status, f.status) << dht_status_message(f.status);
    if (f.status == DHT_OK) {
        for (int i = 0; i < dht::kFrameBytes; ++i) EXPECT_EQ(kFrame[i], f.bytes[i]) << "byte " << i;
    }
}

// Bit 6 is a 1 and bit 7 a 0 (byte 0, 0x02); bits 38 and 39 a 1 and a 0
// (byte 4, 0xEE). A period that a late stamp could have lengthened reads
// either way, so the checksum must rule out every such swap too.
INSTANTIATE_TEST_SUITE_P(
    Kernel, FallStreams,
    ::testing::Values(
        Case{"whole_answer", [] { return answer(); }, DHT_OK},
        // Detection came on late: the answer's fall unseen, then the first
        // bits', which a humidity of at most 100 % makes 0s. A sensor may
        // answer up to 200 us after the release, so the release no longer
        // tells the falls from those a bit or two later, the last taken as
        // lost: their frames, with a stamp held off, are rivals.
        Case{"answer_missed", [] { return without(answer(), 0, 1); }, DHT_OK},
        Case{"leading_0s_missed", [] { return without(answer(), 0, end_of(4)); }, DHT_ERR_AMBIGUOUS},
        // Bit 6, a 1, unseen: nothing forces it.
        Case{"leading_1_missed", [] { return without(answer(), 0, end_of(6)); }, DHT_ERR_AMBIGUOUS},
        // A fall lost behind the threaded handler: one period spans bits 8
        // and 9 (0x8C's 1 and 0) in either order, and the checksum tells
        // which.
        Case{"fall_between_two_bits_lost", [] { return without(answer(), end_of(8), end_of(8) + 1); }, DHT_OK},
        // Two falls lost, bits 11 to 13 (0, 1, 1) in one period.
        Case{"two_falls_lost", [] { return without(answer(), end_of(11), end_of(11) + 2); }, DHT_OK},
        // The same in bytes 0 and 4: swapping either pair lowers both the
        // sum and the checksum by 1, so the checksum cannot tell.
        Case{"falls_lost_where_the_checksum_cannot_tell",
             [] { return without(without(answer(), end_of(38), end_of(38) + 1), end_of(6), end_of(6) + 1); },
             DHT_ERR_AMBIGUOUS},
        // The last fall lost (a masking controller): bit 39 is unseen.
        Case{"last_fall_lost", [] { return without(answer(), end_of(39), end_of(39) + 1); },
             DHT_ERR_TOO_FEW_BITS},
        // A full queue dropped the oldest: their numbers are missing.
        Case{"oldest_dropped", [] { return without(answer(), 0, 2, false); }, DHT_OK},
        Case{"half_dropped", [] { return without(answer(), 0, 21, false); }, DHT_ERR_EVENTS_LOST},
        // A late hard interrupt lengthens one period and shortens the next.
        Case{"a_stamp_30us_late", [] { return late(answer(), end_of(12), 30 * kUs); }, DHT_OK},
        // Every 0's fall stamped 10 us late, every 1's on time: each period
        // within what on-time stamps allow.
        Case{"stamps_within_the_jitter",
             [] {
                 Edges e = answer();
                 for (int k = 0; k < dht::kFrameBits; ++k)
                     if (!dht::frame_bit(kFrame, k)) e.edge[end_of(k)].ns += 10 * kUs;
                 return e;
             },
             DHT_OK},
        // A stamp a whole bit late: no reading of the stamps fits.
        Case{"a_stamp_far_too_late", [] { return late(answer(), end_of(12), 100 * kUs); },
             DHT_ERR_INCONSISTENT},
        Case{"no_event", [] { return Edges(); }, DHT_ERR_NO_ANSWER},
        // A rising event is none of a falls-only request's.
        Case{"an_event_named_rising",
             [] {
                 Edges e = answer();
                 e.edge[10].rising = true;
                 return e;
             },
             DHT_ERR_INCONSISTENT},
        Case{"more_events_than_kept",
             [] {
                 Edges e = answer();
                 e.events = e.count + 1;
                 return e;
             },
             DHT_ERR_INCONSISTENT},
        // A glitch: a fall 20 us after another.
        Case{"noise_among_the_falls",
             [] {
                 Edges e = answer();
                 for (int i = e.count; i > 11; --i) e.edge[i] = e.edge[i - 1];
                 e.edge[11].ns = e.edge[10].ns + 20 * kUs;
                 ++e.count;
                 e.events = e.count;
                 for (int i = 0; i < e.count; ++i) e.edge[i].seqno = uint32_t(i + 1);
                 return e;
             },
             DHT_ERR_INCONSISTENT},
        // The sensor's checksum 0xE0: no swap that late stamps could hide
        // makes the bytes agree.
        Case{"a_checksum_that_does_not_match", [] { return answer(0xE0); },
             DHT_ERR_CHECKSUM},
        // A DHT11's 55 % at 24 C fits on time: read as a DHT22's it is
        // 1408 %, so the type is what is wrong.
        Case{"a_dht11_frame",
             [] {
                 const uint8_t dht11[dht::kFrameBytes] = {0x37, 0x00, 0x18, 0x00, 0x4F};
                 return answer_of(dht11);
             },
             DHT_ERR_OTHER_TYPE},
        // A slow ioctl: the sensor answered before it returned, after the
        // stamp taken before it.
        Case{"answer_before_the_ioctl_returned",
             [] { return released_between(answer(), -5 * kUs, kParts.typical_answer_delay_ns + 40 * kUs); }, DHT_OK},
        // The answer's fall sooner after the line was let go than any sensor
        // answers, and the rest of the falls too soon for any later fall.
        Case{"answer_sooner_than_the_datasheet_allows",
             [] { return released_between(answer(), 20 * kUs, 20 * kUs); }, DHT_ERR_INCONSISTENT}),
    [](const ::testing::TestParamInfo<Case> &info) { return info.param.name; });

// Detection on after the answer's first falls: the datasheet's 20-200 us
// leave the falls' places open, the delay the line's sensor has shown settles
// them, and a frame so settled waits for another capture to confirm it.
TEST(LearnedDelay, PlacesFallsTheDatasheetLeavesOpen) {
    const Edges e = without(answer(), 0, end_of(4));
    dht::RecordTiming timing;
    EXPECT_EQ(DHT_ERR_AMBIGUOUS, dht::decode_edges(e, DHT22, &timing).status);
    const dht::Range shown = {kParts.typical_answer_delay_ns - 10 * kUs, kParts.typical_answer_delay_ns + 10 * kUs};
    const dht::Frame f = dht::decode_edges(e, DHT22, &timing, &shown);
    ASSERT_EQ(DHT_OK, f.status) << dht_status_message(f.status);
    for (int i = 0; i < dht::kFrameBytes; ++i) EXPECT_EQ(kFrame[i], f.bytes[i]) << "byte " << i;
    EXPECT_FALSE(timing.calm);
    // A whole answer, read calm from its own fall, times the delay.
    ASSERT_EQ(DHT_OK, dht::decode_edges(answer(), DHT22, &timing, &shown).status);
    EXPECT_TRUE(timing.calm);
    ASSERT_TRUE(timing.answer_timed);
    EXPECT_LE(timing.answer_delay.min_ns, kParts.typical_answer_delay_ns);
    EXPECT_GE(timing.answer_delay.max_ns, kParts.typical_answer_delay_ns);
}

}  // namespace
