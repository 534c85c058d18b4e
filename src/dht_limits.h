// The limits the measurement routine decides by: how it drives the start
// signal, how long it waits, how it tells a 0 from a 1 and a sound capture
// from a doubtful one. Private to the routine, its tools, tests, benchmarks
// and fuzzers; the sensors' own facts are in sensor/dht_datasheet.h.
#ifndef HYGROLET_SRC_DHT_LIMITS_H
#define HYGROLET_SRC_DHT_LIMITS_H

#include <stdint.h>

#include "sensor/dht_datasheet.h"

namespace dht {

// Start signal: the line rests high, then is held low long enough for either
// sensor to notice.
constexpr int64_t kStartHighUs = 500000;
constexpr int64_t kStartLowUs = 20000;
static_assert(kStartLowUs >= kDht11MinStartLowUs && kStartLowUs >= kDht22MinStartLowUs,
              "the start signal is too short for a sensor to notice");

// The sensor pulls the line low 20 to 40 us after release (the DHT11's and
// the DHT22's datasheets; Aosong's AM2320 table allows up to 200 us). A line
// still high after 1 ms, five times the longest, has no sensor answering on
// it. The wait polls the clock and never sleeps: a sleep ends tens of
// microseconds late at best, and one past about 100 us sleeps through the
// answer's low.
constexpr int64_t kAnswerTimeoutUs = 1000;

// One measurement at a time on a line: a caller waits this long for another
// (a measurement takes about 0.53 s), then gives up.
constexpr int64_t kLineWaitMs = 3000;
// Between attempts at a line, or its lock, that another process holds.
constexpr int64_t kLineRetryUs = 5000;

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
constexpr int kMinBits = 39;  // taken as a whole frame, though byte 4 then holds only seven bits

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

// The character-device source: the kernel stamps each edge when its hard
// interrupt runs, so a part's length is the difference of two timestamps,
// whatever the reading process was doing.
// A stamp is on time when at most this late: a few microseconds on an idle
// board, up to 20 us on a busy one. The decoding tries the tightest bound
// first: the looser it is, the more frames fit a capture.
constexpr int kOnTimeSteps = 3;
constexpr int64_t kStampOnTimeNs[kOnTimeSteps] = {5000, 10000, 20000};
// A few stamps may be later than on time (a loaded Pi 3 holds 1 % of its
// interrupts off for 10-40 us), up to this and never past the next edge.
// Letting every stamp be that late would let most bits be read either way,
// each slip hidden by the parts around it.
constexpr int64_t kStampLateNs = 80000;
constexpr int kLateStampsMost = 2;
// A frame is given only if no other passes the checksum with any names, with
// this many more late stamps, and, where it needed the loosest bound, with
// stamps this much later on time.
constexpr int kLateStampsMargin = 2;
constexpr int64_t kMarginOnTimeNs = 10000;
// And a few events may be named for neither their own edge nor the one after
// it, as when the threaded handler ran after that edge but before its
// interrupt: that one takes the next event's name.
constexpr int kMisnamedMost = 2;
// And at most this early: a 1 MHz clocksource (a Pi 1 or Zero) truncates it to
// the microsecond.
constexpr int64_t kStampEarlyNs = 1000;
// A run of parts between two events may last this much beyond the
// datasheet's range for it: the sensor's own spread, which the datasheets give
// as "typical" figures.
constexpr int64_t kPartSlackNs = 4000;
// One event may stand for this many edges at most: a threaded handler late by
// up to about 300 us, the tail of a loaded Pi 3 or 4.
constexpr int kMaxFoldedEdges = 12;
// The alignment search gives up, refusing, after visiting this many partial
// alignments or trying this many frames.
constexpr long kSearchNodes = 200000;
constexpr long kSearchCandidates = 20000;
// Events the kernel may queue for one measurement: three answers' worth.
constexpr int kEventBufferEvents = 256;
// From the answer's first edge to the frame's last, at the parts' longest.
constexpr int64_t kFrameSpanNs = kDht22Parts.answer_low.max_ns + kDht22Parts.answer_high.max_ns +
                                 kFrameBits * (kDht22Parts.gap.max_ns + kDht22Parts.one_high.max_ns) +
                                 kDht22Parts.closing_low.max_ns;
// After the frame's span, the kernel's threaded handler may still be queuing
// the last edges; events are read until none has come for this long.
constexpr int64_t kEventsSettleUs = 1000;
constexpr int kEventsQuietMs = 2;
// Events are read no longer than this after the first.
constexpr int64_t kEventsBoundUs = 20000;

// Plausible readings: humidity at most the sensor's 100 %, temperature within
// the sensor's range widened by 10 C.
constexpr float kTempMarginC = 10.0f;
constexpr float kDht22MinTemp = kDht22LowestTemp - kTempMarginC, kDht22MaxTemp = kDht22HighestTemp + kTempMarginC;
constexpr float kDht11MinTemp = kDht11LowestTemp - kTempMarginC, kDht11MaxTemp = kDht11HighestTemp + kTempMarginC;

}  // namespace dht

#endif
