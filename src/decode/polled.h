// The register source's record of the answer, polled: each level phase
// timed by counting level reads, and its decoding into a frame. Pure
// functions: no GPIO, no clock.
#ifndef HYGROLET_SRC_DECODE_POLLED_H
#define HYGROLET_SRC_DECODE_POLLED_H

#include <stdint.h>

#include "src/decode/frame.h"
#include "src/decode/polled_limits.h"

namespace dht {

// One level phase of the line as the capture saw it.
struct Phase {
    int level;   // the level it timed: 1 high, 0 low
    int polls;   // level reads that still showed that level (the count)
    int64_t ns;  // clock time from the end of the previous phase to the end of this one
};

// The register source's polled phases of the answer, and how the board's timing
// looked when it ran.
struct Polled {
    Phase phase[kMaxPhases];
    int phases = 0;          // phases recorded
    bool timed_out = false;  // the last phase held its level for the whole limit
    double read_ns = 0;      // cost of a level read, timed in a batch before the capture
    int64_t clock_ns = 0;    // cost of reading the clock, taken at every phase boundary
};

// The count limit for a phase, at a measured cost of a level read.
int timeout_polls(double read_ns);

// Decodes the bits of a register capture and checks the frame's checksum.
Frame decode_polled(const Polled &p);

}  // namespace dht

#endif
