// A clock that moves only when something sleeps or says so. Code compiled with
//   -Dusleep=virtual_usleep -Dclock_gettime=virtual_clock_gettime
// sleeps without waiting and reads this clock instead of the system's, so a
// measurement's 520 ms of sleeping takes no time at all.
#ifndef HYGROLET_VIRTUAL_CLOCK_H
#define HYGROLET_VIRTUAL_CLOCK_H

#include <stdint.h>
#include <sys/types.h>
#include <time.h>

extern "C" {
int virtual_usleep(useconds_t microseconds);
int virtual_clock_gettime(clockid_t clock, struct timespec *now);
}

void virtual_clock_advance(int64_t nanoseconds);

#endif
