// The character device's limits: how late the kernel's stamps on the
// answer's falling edges may be, and how hard the decoding may look, for a
// frame to be read from them.
#ifndef HYGROLET_SRC_DECODE_EDGES_LIMITS_H
#define HYGROLET_SRC_DECODE_EDGES_LIMITS_H

#include <stdint.h>

#include "src/dht_limits.h"

namespace dht {

// The line is requested with falling edges only. The kernel stamps a fall
// when its hard interrupt runs and names the event by the request, so every
// event is a fall and its stamp is a little late; a fall that comes before
// the threaded handler has run is lost (its stamp overwritten, or the edge
// masked), leaving one longer period between two events.
//
// A stamp is on time when at most this late: a few microseconds of hard
// interrupt latency on a Pi, with room for a busy one.
constexpr int64_t kStampOnTimeNs = 12000;
// A capture is calm when its frame fits with every stamp within this of on
// time: a calm kernel's hard interrupts vary by a few microseconds from one
// fall to the next (2-5 us on a Pi 3 or 4, 3-8 us on a Pi 5). A capture that
// needs more is one whose kernel was late somewhere, and so may have been late
// where it could swap two bits unseen (src/measure/line_history.h).
constexpr int64_t kStampCalmNs = 6000;
// At most this early: a 1 MHz clocksource (a Pi 1 or Zero) truncates it to
// the microsecond.
constexpr int64_t kStampEarlyNs = 1000;
// In the later passes, a few stamps may be later than on time (a loaded Pi 3
// holds 1 % of its interrupts off for 10-40 us), up to this: one more in
// each pass. A stamp that late can make a 1 followed by a 0 read as a 0
// followed by a 1, so each one allowed is a swap that only the checksum can
// rule out; letting every stamp be that late would let most bits be read
// either way.
constexpr int64_t kStampLateNs = 45000;
constexpr int kLateStampsMost = 3;
// Interrupts held off (by another driver, or a long critical section) stamp
// the falls meanwhile at their end, late by up to as long as they last. Read
// more loosely, a late stamp after the first may be this late.
constexpr int64_t kStampHeldOffNs = 120000;
// A frame is given only if no other frame that passes the checksum and fits
// the type fits the falls read more loosely: stamps this much later on time,
// this many more late ones (held off, perhaps), and periods this many more
// bits long. One more
// late stamp is one more swap, which the checksum always sees; two more could
// cancel, and would make most captures ambiguous: two late stamps that each
// turn a 0 and a 1 into a 1 and a 0, at matching places of a data byte and
// the checksum, leave another frame that fits on time.
constexpr int64_t kMarginOnTimeNs = 4000;
constexpr int kLateStampsMargin = 1;
constexpr int kPeriodsMargin = 1;
// A run of periods between two events may last this much beyond the
// datasheet's range for it: the sensor's own spread, which the datasheets
// give as "typical" figures.
constexpr int64_t kPartSlackNs = 4000;
// One period between two events may stand for this many of the frame's:
// falls lost behind a threaded handler up to about 300 us late.
constexpr int kMostPeriodsPerEvent = 4;
// An alignment of the events may leave bits unseen that nothing forces (the
// events missed at the front, or the last fall lost): such an alignment never
// gives a frame, but its frames are tried, this many unseen bits at most, as
// rivals of the one that would be given; with more, it rivals any.
constexpr int kUnseenBitsTried = 6;
// The search gives up, refusing, after this many steps from one event to the
// next, or this many frames tried, in a pass; the looser reading, which must
// show that no other frame fits, after this many steps.
constexpr long kSearchNodes = 8000;
constexpr long kSearchCandidates = 4000;
constexpr long kCheckNodes = 24000;
// Events requested of the kernel's queue, and kept for one measurement: a
// frame's falls, with room for a few more.
constexpr int kEventBufferEvents = 64;
static_assert(kEventBufferEvents >= kFrameFalls, "the kernel's queue must hold a whole frame's falls");

}  // namespace dht

#endif
