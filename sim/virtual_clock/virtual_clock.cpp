#include "sim/virtual_clock/virtual_clock.h"

namespace {
int64_t now_ns = 0;
}

void virtual_clock_advance(int64_t nanoseconds) { now_ns += nanoseconds; }

extern "C" {

int64_t hygrolet_now_ns(void) { return now_ns; }

// In whole microseconds, as the system's sleep is.
void hygrolet_sleep_until(int64_t deadline_ns) {
    const int64_t left = deadline_ns - now_ns;
    if (left > 0) now_ns += (left + 999) / 1000 * 1000;
}

}
