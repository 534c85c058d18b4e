#include "src/dht_clock.h"

#include <time.h>
#include <unistd.h>

namespace dht {

int64_t now_ns() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A signal handler cuts usleep short; sleeping again for what is left keeps
// every sleep its full length.
void sleep_until(int64_t deadline_ns) {
    for (int64_t left; (left = deadline_ns - now_ns()) > 0;)
        usleep(useconds_t((left + kNsPerUs - 1) / kNsPerUs));
}

}  // namespace dht
