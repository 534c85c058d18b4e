// The character-device source's record of the answer: the falling edges the
// kernel reported, with its timestamps, and their decoding into a frame.
// Pure functions: no GPIO, no clock.
#ifndef HYGROLET_SRC_DECODE_EDGES_H
#define HYGROLET_SRC_DECODE_EDGES_H

#include <stdint.h>

#include "src/decode/edges_limits.h"
#include "src/decode/frame.h"

namespace dht {

// One edge event as the kernel queued it.
struct Edge {
    int64_t ns;       // the kernel's timestamp, CLOCK_MONOTONIC
    uint32_t seqno;   // the line's event count, from 1 for each request
    bool rising;      // the kernel's name for it: falling for every event of a falls-only request
};

struct Edges {
    Edge edge[kEventBufferEvents];
    int count = 0;          // edges kept, at most kEventBufferEvents
    int events = 0;         // events read, kept or not
    // The release of the line, between two stamps of CLOCK_MONOTONIC: just
    // before the ioctl that makes it an input with edge detection, and when
    // that ioctl returned. The line rises inside it, before detection is on.
    int64_t release_before_ns = 0;
    int64_t release_after_ns = 0;
};

// Finds the frame that a falls-only request's events tell, for sensor type 11
// or 22. Each event is one of the answer's falls, stamped a little late;
// falls may be missing (lost behind the threaded handler, before detection
// came on, or dropped from a full queue), so the period between two events
// may span several bits. A frame is given only when it is the one frame that
// the stamps, the datasheet's periods, the checksum and the type's plausible
// readings allow, and stays the one when the stamps are read more loosely.
// DHT_OK with the frame, or:
//   DHT_ERR_NO_ANSWER      no event at all
//   DHT_ERR_TOO_FEW_BITS   bits are unseen that the sensor's range does not
//                          force: missed at the front, or the last fall lost
//   DHT_ERR_EVENTS_LOST    the kernel dropped events and the rest do not tell
//                          the frame
//   DHT_ERR_INCONSISTENT   no alignment of the events fits the answer; more
//                          events than a frame has falls; or an event named
//                          rising, which no falls-only request reports
//   DHT_ERR_CHECKSUM       every frame that fits fails the checksum
//   DHT_ERR_AMBIGUOUS      more than one frame fits, or the search reached
//                          its bounds
//   DHT_ERR_OTHER_TYPE     the one frame that fits with every stamp on time
//                          passes the checksum and is a plausible reading of
//                          the other type only, whatever looser readings find
// A frame that passes the checksum but fits no reading of either type is
// given when it is the only one, so that the caller's conversion says why.
// The sensor answers the release within the datasheet's delay, or within
// `answer_delay` where the line's history has seen its sensor answer.
// `timing`, if given, says whether the frame fits with every stamp within
// kStampCalmNs of on time (a frame that needed later stamps came from a
// kernel that was late somewhere: src/measure/line_history.h), and, when its
// first event was the answer's own fall, how long after the release that
// came.
// Allocates nothing and throws nothing; its work is bounded by
// kSearchNodes and kSearchCandidates a pass.
Frame decode_edges(const Edges &edges, int type, RecordTiming *timing = nullptr,
                   const Range *answer_delay = nullptr) noexcept;

}  // namespace dht

#endif
