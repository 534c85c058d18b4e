/*
 * Sleeps and explicit advances add to one nanosecond counter, the sole source for clock reads.
 */
#include "virtual_clock/virtual_clock.h"

namespace {
int64_t now_ns = 0;
}

void virtual_clock_advance(int64_t nanoseconds) { now_ns += nanoseconds; }

extern "C" int virtual_usleep(useconds_t microseconds) {
    // Widened before multiplying, as a 32-bit product would wrap past about 4.29 s.
    now_ns += int64_t(microseconds) * 1000;
    return 0;
}

// Every clock reads the same virtual time.
extern "C" int virtual_clock_gettime(clockid_t, struct timespec *now) {
    now->tv_sec = time_t(now_ns / 1000000000);
    now->tv_nsec = long(now_ns % 1000000000);
    return 0;
}
