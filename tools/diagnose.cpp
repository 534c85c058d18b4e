// hygrolet-diagnose TYPE PIN: one reading, with what the routine saw and
// decided from, for a bug report: the cost of a level read, the limits it
// used, every phase of the capture, and the status.
#include <stdio.h>
#include <stdlib.h>

#include "gpio/gpio.h"
#include "hygrolet/dht.h"
#include "src/dht_read.h"

namespace {

void print_capture(const dht::Capture &c) {
    printf("level read: %.1f ns (timed over %d reads); clock read: %lld ns\n", c.read_ns,
           dht::kCostBatchReads, static_cast<long long>(c.clock_ns));
    if (c.read_ns >= dht::kFastestReadNs) {
        printf("limits: a phase ends after %d polls (%lld us); a high part over %.0f reads is a 1 "
               "(%lld ns); reads over %lld ns are too slow\n",
               dht::timeout_polls(c.read_ns), static_cast<long long>(dht::kPhaseTimeoutNs / 1000),
               double(dht::kOneAboveNs) / c.read_ns, static_cast<long long>(dht::kOneAboveNs),
               static_cast<long long>(dht::kSlowestReadNs));
    }
    printf("phases: %d%s\n", c.phases, c.timed_out ? ", the last timed out" : "");
    printf("%5s %5s %7s %9s\n", "phase", "level", "polls", "ns");
    for (int i = 0; i < c.phases; ++i)
        printf("%5d %5d %7d %9lld\n", i, c.phase[i].level, c.phase[i].polls,
               static_cast<long long>(c.phase[i].ns));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s TYPE PIN\n", argv[0]);
        return 2;
    }
    if (!bcm2835_init()) {
        fprintf(stderr, "%s: no access to the GPIO block\n", argv[0]);
        return 3;
    }
    dht::Capture capture;
    float temperature = 0, humidity = 0;
    const int status = dht::read(atoi(argv[1]), atoi(argv[2]), &capture, &temperature, &humidity);
    print_capture(capture);
    printf("status: %d (%s)", status, dht_status_message(status));
    if (status == DHT_OK) printf(": %.1f C, %.1f %%", temperature, humidity);
    printf("\n");
    return status == DHT_OK ? 0 : 1;
}
