// The host's clock and sleep, answered by the simulated board. Built with
// usleep and clock_gettime renamed to the board's, as the measurement routine
// is in a simulator build, so the C library's own declarations check these.
#include <time.h>
#include <unistd.h>

#include "hygsim/board.h"

using hygsim::Board;

extern "C" {

int usleep(useconds_t microseconds) { return Board::instance().sleep_us(microseconds); }

int clock_gettime(clockid_t, struct timespec *now) __THROW {
    const int64_t ns = hygsim::kBootedNs + Board::instance().clock_ns();
    now->tv_sec = time_t(ns / 1000000000);
    now->tv_nsec = long(ns % 1000000000);
    return 0;
}

}
