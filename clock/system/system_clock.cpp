// The system's clock for the routine on a board.
#include "clock/clock.h"

#include <time.h>
#include <unistd.h>

#include "clock/units.h"

extern "C" {

int64_t hygrolet_now_ns(void) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * units::kNsPerS + now.tv_nsec;
}

// A signal handler cuts usleep short; sleeping again for what is left keeps
// every sleep its full length.
void hygrolet_sleep_until(int64_t deadline_ns) {
    for (int64_t left; (left = deadline_ns - hygrolet_now_ns()) > 0;)
        usleep(useconds_t((left + units::kNsPerUs - 1) / units::kNsPerUs));
}

}
