// Which capture source measures, chosen by initDHT from the table of
// sources; and, on each line, the one that claims it.
#ifndef HYGROLET_SRC_MEASURE_SOURCE_CHOICE_H
#define HYGROLET_SRC_MEASURE_SOURCE_CHOICE_H

#include <shared_mutex>

#include "src/capture/source.h"

namespace dht {

// Chooses and opens a source; 1 on success, else 0, and init_error() says
// what was tried and why each failed. Waits for measurements in flight to
// end first. The environment decides (src/measure/environment.h): the one
// source it names, or the first in the table (src/measure/sources.cpp) that
// opens.
int init_source();

// Why the last init_source failed, one line; "" if it did not. A copy of
// the calling thread's own, good until its next call.
const char *init_error();

// A measurement's hold on the sources, from before it looks at the chosen
// source to after it is done with it: init_source waits for every hold to
// end before it closes them, and no new hold begins while it waits.
class SourceHold {
public:
    SourceHold();

private:
    std::shared_lock<std::shared_mutex> lock_;
};

// The source that measures `line`: one that claims it, else the one init
// opened, else the table's first, which a native caller may have opened
// itself. Whether it can measure now is its ready(). Only under a
// SourceHold.
const CaptureSource &measuring_source(int line);

// The source init opened; nullptr before a successful init.
const CaptureSource *chosen_source();

// What measures `line`, for people: "registers", "chardev (/dev/gpiochip0)",
// "kernel dht11 driver (iio:device0)"; "" before a successful init, and for a
// line that the source lacks.
std::string line_source(int line);

// Lines, from 0, that the user may name on this source: a Raspberry Pi 5's
// header has the RP1's bank 0 (RP1_BANK0_LINES).
int source_lines();

// Whether a source owns `line` whatever source was opened, and decodes its
// frame itself (the kernel's dht11 driver): nothing else may measure it.
bool line_claimed(int line);

}  // namespace dht

#endif
