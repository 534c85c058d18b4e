// Turning a capture of the sensor's answer into a frame, and a frame into a
// reading. Pure functions: no GPIO, no clock.
#ifndef HYGROLET_DHT_DECODE_H
#define HYGROLET_DHT_DECODE_H

#include <stdint.h>

#include "src/dht_limits.h"

namespace dht {

// One level phase of the line as the capture saw it.
struct Phase {
    int level;   // the level it timed: 1 high, 0 low
    int polls;   // level reads that still showed that level (the count)
    int64_t ns;  // clock time from the end of the previous phase to the end of this one
};

// What the register source's capture recorded, and how the board's timing
// looked when it ran.
struct Capture {
    Phase phase[kMaxPhases];
    int phases = 0;          // phases recorded
    bool timed_out = false;  // the last phase held its level for the whole limit
    double read_ns = 0;      // cost of a level read, timed in a batch before the capture
    int64_t clock_ns = 0;    // cost of reading the clock, taken at every phase boundary
};

struct Frame {
    int status;                  // DHT_OK, or why no frame
    uint8_t bytes[kFrameBytes];  // valid on DHT_OK
    int bits;                    // bits taken
};

// The count limit for a phase, at a measured cost of a level read.
int timeout_polls(double read_ns);

// Decodes the bits of a register capture and checks the frame's checksum.
Frame decode(const Capture &capture);

// Converts a frame for sensor type 11 or 22; DHT_OK with the values, or the
// range check that failed.
int convert(int type, const uint8_t bytes[kFrameBytes], float *temp, float *hum);

}  // namespace dht

#endif
