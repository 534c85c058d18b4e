// hygrolet-diagnose TYPE PIN: one reading, with what the routine saw and
// decided from, for a bug report: the source that measured; for the registers
// how the capture was scheduled, the cost of a level read, the limits it used and every phase; for the
// character device the chip, the line and the kernel's edge events, printed
// so that they can be replayed; the status.
//
// hygrolet-diagnose --replay TYPE FILE: decodes captures of the character
// device's events, as printed here (FILE - for standard input), one line each:
// "ok TEMP HUM" or "refused STATUS TEXT". No GPIO access.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "hygrolet/dht.h"
#include "src/capture/chardev.h"
#include "src/measure/read.h"
#include "tools/capture_text.h"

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

// A whole decimal number from `low` to `high`, or false.
bool parse(const char *text, long low, long high, int *value) {
    char *end = nullptr;
    errno = 0;
    const long v = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
    *value = int(v);
    return true;
}

bool parse_type(const char *text, int *type) {
    return parse(text, DHT11, DHT22, type) && (*type == DHT11 || *type == DHT22);
}

// The reading a capture gives, or why none, as one line.
void print_replayed(int type, const dht::Edges &edges) {
    const dht::Frame frame = dht::decode_edges(edges, type);
    float temperature = 0, humidity = 0;
    const int status = frame.status == DHT_OK ? dht::convert(type, frame.bytes, &temperature, &humidity)
                                              : frame.status;
    if (status == DHT_OK)
        printf("ok %.1f %.1f\n", temperature, humidity);
    else
        printf("refused %d %s\n", status, dht_status_message(status));
}

int replay(const char *program, int type, const char *path) {
    FILE *in = strcmp(path, "-") == 0 ? stdin : fopen(path, "r");
    if (!in) {
        fprintf(stderr, "%s: %s: %s\n", program, path, strerror(errno));
        return 2;
    }
    dht::CaptureReader reader(in);
    static dht::Edges edges;
    std::string error;
    while (reader.next(&edges, &error)) print_replayed(type, edges);
    if (in != stdin) fclose(in);
    if (!error.empty()) {
        fprintf(stderr, "%s: %s: %s\n", program, path, error.c_str());
        return 2;
    }
    return fflush(stdout) == 0 ? 0 : 1;
}

void usage(FILE *out, const char *program) {
    fprintf(out,
            "usage: %s TYPE PIN         one reading, with what the routine saw\n"
            "       %s --replay TYPE FILE  decode the character device's captures (FILE - for stdin)\n"
            "TYPE 11 or 22, PIN a GPIO line from %d to %d\n",
            program, program, DHT_PIN_MIN, DHT_PIN_MAX);
}

}  // namespace

int main(int argc, char **argv) {
    int type = 0, pin = 0;
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        usage(stdout, argv[0]);
        return 0;
    }
    if (argc == 4 && strcmp(argv[1], "--replay") == 0 && parse_type(argv[2], &type))
        return replay(argv[0], type, argv[3]);
    if (argc != 3 || !parse_type(argv[1], &type) || !parse(argv[2], DHT_PIN_MIN, DHT_PIN_MAX, &pin)) {
        usage(stderr, argv[0]);
        return 2;
    }
    if (!initDHT()) {
        fprintf(stderr, "%s: %s\n", argv[0], dht_init_error());
        return 3;
    }
    static dht::Record record;
    float temperature = 0, humidity = 0;
    const int status = dht::read(type, pin, &record, &temperature, &humidity);
    // The character device's report is a capture to replay, the rest comments.
    const bool chardev = record.source == dht::Source::Chardev;
    const char *note = chardev ? "# " : "";
    if (chardev) {
        printf("# source: chardev, %s (%s, %d lines), line %d\n", dht::chip().path.c_str(),
               dht::chip().label.c_str(), dht::chip().lines, pin);
        printf("# replay: hygrolet-diagnose --replay %d FILE\n", type);
        if (const auto *edges = std::get_if<dht::Edges>(&record.raw)) dht::write_capture(stdout, *edges);
    } else {
        printf("source: registers, line %d\n", pin);
        if (const auto *registers = std::get_if<dht::RegisterRecord>(&record.raw)) {
            printf("real-time capture: %s\n", dht::realtime_text(registers->realtime));
            if (registers->capture.phases > 0) print_capture(registers->capture);
        }
    }
    printf("%sstatus: %d (%s)", note, status, dht_status_message(status));
    if (status == DHT_OK) printf(": %.1f C, %.1f %%", temperature, humidity);
    if (status == DHT_ERR_OTHER_TYPE) printf(": likely a DHT%d", type == DHT11 ? DHT22 : DHT11);
    printf("\n");
    return status == DHT_OK ? 0 : 1;
}
