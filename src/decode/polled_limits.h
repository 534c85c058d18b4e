// The register source's limits: a phase's length is counted in level reads,
// so each limit stands for a time at a reference cost of a read, and the
// clock read at phase boundaries says which counts can be trusted.
#ifndef HYGROLET_SRC_DECODE_POLLED_LIMITS_H
#define HYGROLET_SRC_DECODE_POLLED_LIMITS_H

#include <stdint.h>

#include "src/dht_limits.h"

namespace dht {

// While the start signal holds the line low, the routine times this many level
// reads to learn what one costs on this board, at this moment.
constexpr int kCostBatchReads = 2048;

// Lengths are counted in level reads. Every count limit stands for the time
// it stands for at this reference cost of a read:
constexpr int64_t kReferenceReadNs = 240;
// A phase's length is its polls and the two reads that fall into it besides
// them: the poll that ended the phase before, and the fresh read after it.
constexpr int kReadsBesidePolls = 2;
// A high part longer than 48 us of polls is a 1: more than 200 polls, 202 reads.
constexpr int64_t kOneAboveNs = 48000 + kReadsBesidePolls * kReferenceReadNs;
// A level polled this long: the sensor has let go (1000 polls).
constexpr int64_t kPhaseTimeoutNs = 240000;
// A read faster than this means the clock did not time the batch at all.
constexpr double kFastestReadNs = 1.0;
// A read slower than this leaves too few reads in the 20 us between the
// longest 0 and the shortest 1 to tell them apart.
constexpr int64_t kSlowestReadNs = 10000;

// The capture's phases: from kFirstBitPhase on, even phases time a bit's
// high part and odd phases the gap after it.
enum CapturePhase {
    kReachingLowPhase = 0,  // the line is already low: ends at once
    kAnswerLowPhase = 1,
    kAnswerHighPhase = 2,
    kFirstGapPhase = 3,     // the gap before the first bit
    kFirstBitPhase = 4,
};
constexpr int kMaxPhases = 100;
constexpr int kMaxBits = (kMaxPhases - kFirstBitPhase) / 2;
static_assert(kMaxBits <= kMostBits, "the phases hold more bits than a frame's bits take");

// A bit's period, its high part and one gap beside it, decides a bit whose own
// edges the process may have missed: a 0's is at most 85 us, a 1's at least
// 116 us. Two bits merged by a missed gap last at least 140 us.
constexpr int64_t kPeriodOneAboveNs =
    (kDht22Parts.zero_high.max_ns + kDht22Parts.gap.max_ns + kDht22Parts.one_high.min_ns +
     kDht22Parts.gap.min_ns) / 2;
constexpr int64_t kPeriodMinNs = kDht22Parts.zero_high.min_ns + kDht22Parts.gap.min_ns - 10000;
constexpr int64_t kPeriodMaxNs =
    (kDht22Parts.one_high.max_ns + kDht22Parts.gap.max_ns +
     2 * (kDht22Parts.zero_high.min_ns + kDht22Parts.gap.min_ns)) / 2;

// A phase whose clock time exceeds what its reads account for by more than
// this lost the CPU at some point: an edge at its end may have been seen late.
constexpr int64_t kStallToleranceNs = 2000;
constexpr int kStallToleranceShare = 16;  // plus 1/16 of the phase, for a read's jitter

}  // namespace dht

#endif
