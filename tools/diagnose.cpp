// hygrolet-diagnose TYPE PIN: one reading, with what the routine saw and
// decided from, for a bug report: the source that measured describes its
// record (for the registers how the capture was scheduled, the cost of a
// level read, the limits it used and every phase; for the character device
// the chip, the line and the kernel's edge events, printed so that they can
// be replayed, both captures of a reading that took two), then the status.
//
// hygrolet-diagnose --replay TYPE FILE: decodes captures of the character
// device's events, as printed here (FILE - for standard input), as one line's
// history in the order they were taken, as readDHT would meet them; one line
// each: "ok TEMP HUM", "refused STATUS TEXT", or "held" (the frame waits for
// the next capture to confirm it). No GPIO access.
//
// hygrolet-diagnose --help (-h), --version: the usage or the version on
// standard output, exit status 0.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "gpio/gpio.h"
#include "hygrolet/dht.h"
#include "src/capture/chardev/edges_text.h"
#include "src/measure/line_history.h"
#include "src/measure/read.h"
#include "src/measure/source_choice.h"

namespace {

// The kernel numbers a chip's lines in 32 bits; no chip has more than this.
constexpr long kMostLine = 65535;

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

// The reading a capture gives after the ones before it, or why none, as one
// line.
void print_replayed(int type, const dht::Edges &edges, dht::LineHistory *history) {
    dht::RecordTiming timing;
    dht::Range delay;
    const bool learned = history->answer_delay(&delay);
    const dht::Frame frame = dht::decode_edges(edges, type, &timing, learned ? &delay : nullptr);
    float temperature = 0, humidity = 0;
    const int status = frame.status == DHT_OK ? dht::convert(type, frame.bytes, &temperature, &humidity)
                                              : frame.status;
    switch (history->judge(type, status, frame.bytes, timing)) {
    case dht::Verdict::Reading:
        printf("ok %.1f %.1f\n", temperature, humidity);
        break;
    case dht::Verdict::Held:
        printf("held\n");
        break;
    case dht::Verdict::Refused:
        printf("refused %d %s\n", status, dht_status_message(status));
        break;
    }
}

int replay(const char *program, int type, const char *path) {
    FILE *in = strcmp(path, "-") == 0 ? stdin : fopen(path, "r");
    if (!in) {
        fprintf(stderr, "%s: %s: %s\n", program, path, strerror(errno));
        return 2;
    }
    dht::CaptureReader reader(in);
    static dht::Edges edges;
    dht::LineHistory history;
    std::string error;
    while (reader.next(&edges, &error)) print_replayed(type, edges, &history);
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
            "       %s --help | --version\n"
            "TYPE 11 or 22, PIN a GPIO line from %d: to %d with the registers (%d on a Raspberry Pi 5),\n"
            "any of the chip's with the character device\n",
            program, program, program, DHT_PIN_MIN, DHT_PIN_MAX, RP1_BANK0_LINES - 1);
}

}  // namespace

int main(int argc, char **argv) {
    int type = 0, line = 0;
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        usage(stdout, argv[0]);
        return fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("hygrolet-diagnose %s\n", HYGROLET_VERSION);
        return fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc == 4 && strcmp(argv[1], "--replay") == 0 && parse_type(argv[2], &type))
        return replay(argv[0], type, argv[3]);
    if (argc != 3 || !parse_type(argv[1], &type) || !parse(argv[2], DHT_PIN_MIN, kMostLine, &line)) {
        usage(stderr, argv[0]);
        return 2;
    }
    if (!initDHT()) {
        fprintf(stderr, "%s: %s\n", argv[0], dht_init_error());
        return 3;
    }
    static dht::Record record, held;
    float temperature = 0, humidity = 0;
    const int status = dht::read(type, line, &record, &temperature, &humidity, &held);
    // What measured and what it recorded, each capture of the reading in
    // turn; the rest is comments, so that a character device's whole report
    // replays, as the reading's history.
    if (held.begun && held.source) printf("%s\n", held.source->describe(held, type, line).c_str());
    if (const dht::CaptureSource *source = record.source)
        printf("%s", source->describe(record, type, line).c_str());
    printf("# status: %d (%s)", status, dht_status_message(status));
    if (status == DHT_OK) printf(": %.1f C, %.1f %%", temperature, humidity);
    if (status == DHT_ERR_OTHER_TYPE) printf(": likely a DHT%d", type == DHT11 ? DHT22 : DHT11);
    printf("\n");
    return status == DHT_OK ? 0 : 1;
}
