// The character device's limits: how late, early or misnamed the kernel's
// timestamped edge events may be for a frame to be read from them.
#ifndef HYGROLET_SRC_DECODE_EDGES_LIMITS_H
#define HYGROLET_SRC_DECODE_EDGES_LIMITS_H

#include <stdint.h>

#include "src/dht_limits.h"

namespace dht {

// The kernel stamps each edge when its hard interrupt runs, so a part's
// length is the difference of two timestamps, whatever the reading process
// was doing.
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

}  // namespace dht

#endif
