/* The routine's clock: CLOCK_MONOTONIC in nanoseconds, and a sleep until the
 * clock reads a given time. The system's (clock/system/) on a board, the
 * simulated board's (sim/hygsim/) in a simulator build, and a clock that only
 * moves when told (sim/virtual_clock/) for the benchmarks and the fuzzer:
 * chosen when the project is linked; the routine never knows which. */
#ifndef HYGROLET_CLOCK_CLOCK_H
#define HYGROLET_CLOCK_CLOCK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int64_t hygrolet_now_ns(void);
/* Returns once the clock reads deadline_ns or later, whatever signals arrive. */
void hygrolet_sleep_until(int64_t deadline_ns);

#ifdef __cplusplus
}
#endif

#endif
