// Which capture source measures: the GPIO registers, mapped into the process
// and polled, or the kernel's GPIO character device. Chosen by initDHT.
#ifndef HYGROLET_SRC_MEASURE_SOURCE_CHOICE_H
#define HYGROLET_SRC_MEASURE_SOURCE_CHOICE_H

#include <shared_mutex>

#include "src/capture/source.h"

namespace dht {

// Chooses and opens a source; 1 on success, else 0, and init_error() says
// what was tried and why each failed. Waits for measurements in flight to
// end first. The environment decides:
//   HYGROLET_GPIO_SOURCE  registers | chardev | driver: that source only
//                         (the driver's lines are the driver's whatever it says)
//   HYGROLET_GPIOCHIP     the chip for the character device: a path, or a
//                         chip's label or name
//   HYGROLET_REALTIME     1: the register source captures at SCHED_FIFO
//                         (src/capture/realtime.h); unset or 0: not
// Otherwise the registers where they can be mapped, else the character
// device on the chip whose label names the SoC's GPIO controller, else on
// gpiochip0.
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

// The source that measures `line`: the kernel's dht11 driver where it owns
// the line, else the one init opened, else the registers, which a native
// caller may have mapped with bcm2835_init itself. Whether it can measure now
// is its ready(). Only under a SourceHold.
const CaptureSource &measuring_source(int line);

Source source();

// What measures `line`, for people: "registers", "chardev (/dev/gpiochip0)",
// "kernel dht11 driver (iio:device0)"; "" before a successful init, and for a
// line that the source lacks.
std::string line_source(int line);

// The source that `id` names, for describing a record it made; nullptr for
// Source::None.
const CaptureSource *source_named(Source id);

// Lines, from 0, that the user may name on this source: a Raspberry Pi 5's
// header has the RP1's bank 0 (RP1_BANK0_LINES).
int source_lines();

}  // namespace dht

#endif
