// A clock that moves only when something sleeps or says so, answering
// clock/clock.h for the benchmarks and the fuzzer: a measurement's 520 ms of
// sleeping takes no time at all, and the test's own GPIO calls move the clock
// on by what a level read costs.
#ifndef HYGROLET_SIM_VIRTUAL_CLOCK_VIRTUAL_CLOCK_H
#define HYGROLET_SIM_VIRTUAL_CLOCK_VIRTUAL_CLOCK_H

#include <stdint.h>

#include "clock/clock.h"

void virtual_clock_advance(int64_t nanoseconds);

#endif
