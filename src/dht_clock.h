// The routine's clock: CLOCK_MONOTONIC in nanoseconds, and sleeps that last
// their full length. The only place where the routine reads the clock or
// sleeps; a simulator build answers these calls with the simulated board's.
#ifndef HYGROLET_DHT_CLOCK_H
#define HYGROLET_DHT_CLOCK_H

#include <stdint.h>

namespace dht {

constexpr int64_t kNsPerUs = 1000;

int64_t now_ns();

// Sleeps until the clock reads `deadline_ns`, whatever signals arrive.
void sleep_until(int64_t deadline_ns);

}  // namespace dht

#endif
