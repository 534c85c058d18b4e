// The character-device source's record of the answer: the edges the kernel
// reported, with its timestamps, and how they become phase records. Pure
// functions: no GPIO, no clock.
#ifndef HYGROLET_DHT_EDGES_H
#define HYGROLET_DHT_EDGES_H

#include <stdint.h>

#include "src/decode/decode.h"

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

// Lays the answer's edges out as the register source's phases: phase 1 the
// answer low, 2 the answer high, 3 the first gap, from 4 the bits' high parts
// and the gaps after them, then the closing low and the released line.
// The frame is found from its end, so edges that came before detection was
// on are missing from the front only. Returns DHT_OK with `capture` filled,
// or why the edges are not a frame:
//   DHT_ERR_NO_ANSWER      no edge at all
//   DHT_ERR_EVENTS_LOST    the kernel dropped events (a gap in the sequence
//                          numbers) or merged edges into one event (two of one
//                          direction in a row)
//   DHT_ERR_TOO_FEW_BITS   fewer edges than a frame, or the line did not end high
//   DHT_ERR_INCONSISTENT   more edges than an answer has, or a part whose length
//                          is no part of the answer's
int phases_from_edges(const Edges &edges, Capture *capture);

}  // namespace dht

#endif
