// The character-device source's record of the answer: the edge events the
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
    bool rising;      // the kernel's name for it: the level when its handler ran
};

struct Edges {
    Edge edge[kEventBufferEvents];
    int count = 0;          // edges kept, at most kEventBufferEvents
    int events = 0;         // events read, kept or not
    int64_t released_ns = 0;  // when the line became an input with edge detection on
};

// Finds the frame that the events tell, for sensor type 11 or 22. The events
// are aligned to the answer's edges from its end: an event may stand for
// several edges (the kernel folds those that come before it has handled the
// first) and carries the last one's time, up to kStampLateNs late; its name
// is only the level some time after. A frame is given only when it is the one
// frame that the timestamps, the datasheet's part lengths, the checksum and
// the type's plausible readings allow. DHT_OK with the frame, or:
//   DHT_ERR_NO_ANSWER      no event at all
//   DHT_ERR_TOO_FEW_BITS   the line did not end high, or bits are missing at
//                          the front that the sensor's range does not force
//   DHT_ERR_EVENTS_LOST    the kernel dropped events and the rest do not tell
//                          the frame
//   DHT_ERR_INCONSISTENT   no alignment of the events fits the answer
//   DHT_ERR_CHECKSUM       every frame that fits fails the checksum
//   DHT_ERR_AMBIGUOUS      more than one frame fits
// The frame is checked against the type (convert) only to choose between
// frames; converting the one frame is the caller's.
Frame decode_edges(const Edges &edges, int type);

}  // namespace dht

#endif
