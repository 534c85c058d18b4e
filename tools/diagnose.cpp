// hygrolet-diagnose TYPE PIN: one reading, with what the routine saw and
// decided from, for a bug report: the source that measured; for the registers
// the cost of a level read and the limits it used, for the character device
// the chip, the line and the kernel's edge events; every phase; the status.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "hygrolet/dht.h"
#include "src/capture/chardev.h"
#include "src/measure/dht_read.h"

namespace {

void print_edges(const dht::Edges &e) {
    printf("edge events: %d%s (released at %lld ns)\n", e.events,
           e.events > e.count ? ", more than were kept" : "", static_cast<long long>(e.released_ns));
    printf("%5s %6s %7s %16s %9s\n", "event", "seqno", "edge", "timestamp ns", "after ns");
    for (int i = 0; i < e.count; ++i)
        printf("%5d %6u %7s %16lld %9lld\n", i, e.edge[i].seqno, e.edge[i].rising ? "rising" : "falling",
               static_cast<long long>(e.edge[i].ns),
               static_cast<long long>(i ? e.edge[i].ns - e.edge[i - 1].ns : e.edge[i].ns - e.released_ns));
}

void print_capture(const dht::Capture &c) {
    if (c.kernel_timed) {
        printf("limits: a high part over %lld ns is a 1; parts within %lld ns of the datasheet's\n",
               static_cast<long long>(dht::kOneAboveNs), static_cast<long long>(dht::kEdgeToleranceNs));
        printf("phases: %d (from phase %d timed by the kernel)\n", c.phases, c.first_timed);
        printf("%5s %5s %9s\n", "phase", "level", "ns");
        for (int i = 0; i < c.phases; ++i)
            printf("%5d %5d %9lld\n", i, c.phase[i].level, static_cast<long long>(c.phase[i].ns));
        return;
    }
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

// A whole decimal number from `low` to `high`, or false.
bool parse(const char *text, long low, long high, int *value) {
    char *end = nullptr;
    errno = 0;
    const long v = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
    *value = int(v);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    int type = 0, pin = 0;
    if (argc != 3 || !parse(argv[1], DHT11, DHT22, &type) || (type != DHT11 && type != DHT22) ||
        !parse(argv[2], DHT_PIN_MIN, DHT_PIN_MAX, &pin)) {
        fprintf(stderr, "usage: %s TYPE PIN: TYPE 11 or 22, PIN a GPIO line from %d to %d\n", argv[0],
                DHT_PIN_MIN, DHT_PIN_MAX);
        return 2;
    }
    if (!initDHT()) {
        fprintf(stderr, "%s: no access to the GPIO block nor to a GPIO character device\n", argv[0]);
        return 3;
    }
    static dht::Record record;
    float temperature = 0, humidity = 0;
    const int status = dht::read(type, pin, &record, &temperature, &humidity);
    if (record.source == dht::Source::Chardev) {
        printf("source: chardev, %s (%s, %d lines), line %d\n", dht::chip().path.c_str(),
               dht::chip().label.c_str(), dht::chip().lines, pin);
        print_edges(record.edges);
    } else {
        printf("source: registers, line %d\n", pin);
    }
    if (record.capture.phases > 0) print_capture(record.capture);
    printf("status: %d (%s)", status, dht_status_message(status));
    if (status == DHT_OK) printf(": %.1f C, %.1f %%", temperature, humidity);
    if (status == DHT_ERR_OTHER_TYPE) printf(": likely a DHT%d", type == DHT11 ? DHT22 : DHT11);
    printf("\n");
    return status == DHT_OK ? 0 : 1;
}
