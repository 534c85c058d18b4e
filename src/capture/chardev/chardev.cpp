// The character-device source through /dev/gpiochipN (uapi v2): finding the
// chip at init, then the start signal and the capture of the answer's falling
// edges on its line.
//
// The kernel's line ownership is the lock across processes: while another
// process holds the line its request fails with EBUSY, and the routine waits
// as it would for a lock. The start signal is sent on a request for output;
// the same request is then switched to an input with edge detection, so that
// no other process can take the line in between. The kernel stamps each
// fall with CLOCK_MONOTONIC in its interrupt handler and queues it; this
// process may sleep meanwhile and lose nothing, so it reads the events once
// the frame is over.
#include "src/capture/chardev/chardev.h"

#include <errno.h>
#include <linux/gpio.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "clock/clock.h"
#include "clock/units.h"
#include "devicetree/socs.h"
#include "gpio/chip.h"
#include "gpio/gpio.h"
#include "hygrolet/status.h"
#include "src/capture/chardev/edges_text.h"
#include "src/capture/text.h"
#include "src/dht_limits.h"

namespace dht {

namespace {

Gpiochip opened;

constexpr int kMaxChips = 64;

// The SoC's GPIO controller, by the label the kernel gives its chip.
const devicetree::Soc *soc_labelled(const std::string &label) {
    for (const devicetree::Soc &soc : devicetree::kSocs)
        if (label == soc.gpio_label) return &soc;
    return nullptr;
}

// Opens a chip and asks it its name, label and lines.
bool open_chip(const std::string &path, Gpiochip *c, std::string *name, std::string *why) {
    const int fd = hygrolet_chip_open(path.c_str());
    if (fd < 0) {
        *why = path + ": " + strerror(errno);
        return false;
    }
    gpiochip_info info;
    memset(&info, 0, sizeof info);
    if (hygrolet_chip_ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info) != 0) {
        *why = path + ": not a GPIO chip (" + strerror(errno) + ")";
        hygrolet_chip_close(fd);
        return false;
    }
    info.name[sizeof info.name - 1] = info.label[sizeof info.label - 1] = '\0';
    *c = Gpiochip{fd, path, info.label, int(info.lines)};
    *name = info.name;
    return true;
}

// Finds the chip: the one named, else the SoC's, else gpiochip0.
bool find_chip(const std::string &wanted, Gpiochip *found, std::string *why) {
    const bool named = !wanted.empty();
    if (named && wanted.find('/') != std::string::npos) {
        std::string name;
        return open_chip(wanted, found, &name, why);
    }
    Gpiochip first;
    std::string first_why;
    for (int i = 0; i < kMaxChips; ++i) {
        const std::string path = "/dev/gpiochip" + std::to_string(i);
        Gpiochip c;
        std::string name, failed;
        if (!open_chip(path, &c, &name, &failed)) {
            if (i == 0) first_why = failed;
            continue;
        }
        if (named ? (c.label == wanted || name == wanted) : soc_labelled(c.label) != nullptr) {
            if (first.fd >= 0) hygrolet_chip_close(first.fd);
            *found = c;
            return true;
        }
        if (i == 0 && !named) {
            first = c;  // kept in case no chip names the SoC's controller
            continue;
        }
        hygrolet_chip_close(c.fd);
    }
    if (named) {
        *why = std::string("no GPIO chip is labelled or named '") + wanted + "' (HYGROLET_GPIOCHIP)";
        return false;
    }
    if (first.fd >= 0) {
        *found = first;
        return true;
    }
    *why = first_why.empty() ? "no /dev/gpiochip*" : first_why;
    return false;
}

// From the answer's first edge to the frame's last, at the parts' longest.
constexpr int64_t kFrameSpanNs = kDht22Parts.answer_low.max_ns + kDht22Parts.answer_high.max_ns +
                                 kFrameBits * (kDht22Parts.gap.max_ns + kDht22Parts.one_high.max_ns) +
                                 kDht22Parts.closing_low.max_ns;
// After the frame's span, the kernel's threaded handler may still be queuing
// the last edges; events are read until none has come for this long.
constexpr int64_t kEventsSettleUs = 1000;
constexpr int kEventsQuietMs = 2;
// Events are read no longer than this after the first.
constexpr int64_t kEventsBoundUs = 20000;

constexpr char kConsumer[] = "hygrolet";
constexpr int kEventsPerRead = 32;

int request_output(int chip_fd, int line, bool high, int *line_fd) {
    gpio_v2_line_request request;
    memset(&request, 0, sizeof request);
    request.offsets[0] = uint32_t(line);
    request.num_lines = 1;
    strncpy(request.consumer, kConsumer, sizeof request.consumer - 1);
    request.event_buffer_size = kEventBufferEvents;
    request.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
    request.config.num_attrs = 1;
    request.config.attrs[0].mask = 1;
    request.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    request.config.attrs[0].attr.values = high ? 1 : 0;

    const int64_t deadline = hygrolet_now_ns() + kLineWaitMs * units::kNsPerMs;
    while (hygrolet_chip_ioctl(chip_fd, GPIO_V2_GET_LINE_IOCTL, &request) != 0) {
        if (errno == EINTR) continue;
        if (errno != EBUSY) return DHT_ERR_LINE_REQUEST;
        if (hygrolet_now_ns() >= deadline) return DHT_ERR_LINE_BUSY;
        hygrolet_sleep_until(hygrolet_now_ns() + kLineRetryUs * units::kNsPerUs);
    }
    *line_fd = request.fd;
    return DHT_OK;
}

bool set_value(int line_fd, bool high) {
    gpio_v2_line_values values;
    memset(&values, 0, sizeof values);
    values.mask = 1;
    values.bits = high ? 1 : 0;
    return hygrolet_chip_ioctl(line_fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &values) == 0;
}

bool make_input(int line_fd, uint64_t edges) {
    gpio_v2_line_config config;
    memset(&config, 0, sizeof config);
    config.flags = GPIO_V2_LINE_FLAG_INPUT | edges;
    return hygrolet_chip_ioctl(line_fd, GPIO_V2_LINE_SET_CONFIG_IOCTL, &config) == 0;
}

// Reads what the kernel has queued, without waiting.
void read_queued(int line_fd, Edges *e) {
    gpio_v2_line_event events[kEventsPerRead];
    while (hygrolet_chip_poll(line_fd, 0) > 0) {
        const ssize_t got = hygrolet_chip_read(line_fd, events, sizeof events);
        if (got <= 0) return;
        for (size_t i = 0; i < size_t(got) / sizeof events[0]; ++i) {
            ++e->events;
            if (e->count == kEventBufferEvents) continue;
            e->edge[e->count++] = Edge{int64_t(events[i].timestamp_ns), events[i].line_seqno,
                                       events[i].id == GPIO_V2_LINE_EVENT_RISING_EDGE};
        }
    }
}

// Waits for the answer's first edge, then lets the frame pass and reads its
// edges; reads until the line has been quiet for a while, within a bound.
int capture_edges(int line_fd, Edges *e) {
    // The kernel queues the edges whenever this process runs: a late wake-up
    // still finds them, so the queue is looked at once more past the bound.
    const int64_t answer_deadline = hygrolet_now_ns() + kAnswerTimeoutUs * units::kNsPerUs;
    for (;;) {
        const int64_t left_ms = (answer_deadline - hygrolet_now_ns() + units::kNsPerMs - 1) / units::kNsPerMs;
        if (hygrolet_chip_poll(line_fd, left_ms > 0 ? int(left_ms) : 0) < 0 && errno != EINTR)
            return DHT_ERR_LINE_REQUEST;
        read_queued(line_fd, e);
        if (e->events > 0) break;
        if (hygrolet_now_ns() >= answer_deadline) return DHT_ERR_NO_ANSWER;
    }
    const int64_t first = e->edge[0].ns;
    hygrolet_sleep_until(first + kFrameSpanNs + kEventsSettleUs * units::kNsPerUs);
    const int64_t bound = first + kEventsBoundUs * units::kNsPerUs;
    read_queued(line_fd, e);
    while (hygrolet_now_ns() < bound) {
        const int ready = hygrolet_chip_poll(line_fd, kEventsQuietMs);
        if (ready == 0) break;
        if (ready < 0 && errno != EINTR) return DHT_ERR_LINE_REQUEST;
        read_queued(line_fd, e);
    }
    return DHT_OK;
}

// The line request of the measurement in flight, if any. A child forked
// meanwhile shares it, and the line stays requested while either holds it:
// the child lets go.
std::atomic<int> request_fd{-1};

void let_go_after_fork() {
    const int fd = request_fd.exchange(-1);
    if (fd >= 0) hygrolet_chip_close(fd);
}
[[maybe_unused]] const int kForkHandled = pthread_atfork(nullptr, nullptr, let_go_after_fork);

int measure(int line, Record *r) {
    Edges *e = &RecordOf<Edges>::begin(r, chardev_source());
    int line_fd = -1;
    const int requested = request_output(opened.fd, line, true, &line_fd);  // the line rests high
    if (requested != DHT_OK) return requested;
    request_fd = line_fd;

    int status = DHT_ERR_LINE_REQUEST;
    hygrolet_sleep_until(hygrolet_now_ns() + kStartHighUs * units::kNsPerUs);
    if (set_value(line_fd, false)) {
        hygrolet_sleep_until(hygrolet_now_ns() + kStartLowUs * units::kNsPerUs);
        // Releasing the line hands it to the sensor and the pull-up. Only
        // falls are asked for: a bit is its period from fall to fall, the
        // kernel names each event by the request rather than by a level it
        // reads later, and it takes half as many interrupts.
        // The line rises inside the ioctl, before the kernel has its
        // interrupt, so the release lies between a stamp before it and one
        // after: on a slow board, the answer's first falls come before the
        // ioctl has returned.
        e->release_before_ns = hygrolet_now_ns();
        if (make_input(line_fd, GPIO_V2_LINE_FLAG_EDGE_FALLING)) {
            e->release_after_ns = hygrolet_now_ns();
            status = capture_edges(line_fd, e);
        }
    }
    // A line that cannot detect edges, or a failed ioctl, must not stay
    // driven: a released request leaves the line as it was last set.
    if (status == DHT_ERR_LINE_REQUEST) make_input(line_fd, 0);
    request_fd = -1;
    hygrolet_chip_close(line_fd);
    return status;
}

// The lines kept driven, each on its own request: the kernel may let a
// released line float (pinctrl-bcm2835 makes it an input), and a sensor fed
// from it would lose its supply, so a request is kept until the process ends
// and its value changed in place. A line is the chip's it was requested on.
struct Driven {
    int line = -1;
    int fd = -1;
    char gpiochip[64] = {};
};
Driven driven[kMostDrivenLines];

// A child forked meanwhile shares the requests, which stay the parent's
// while either holds them: the child lets go of its copies.
void forget_driven_after_fork() {
    for (Driven &d : driven) {
        if (d.fd >= 0) hygrolet_chip_close(d.fd);
        d = Driven();
    }
}
[[maybe_unused]] const int kDrivenForkHandled = pthread_atfork(nullptr, nullptr, forget_driven_after_fork);

int drive(int line, bool high) {
    Driven *kept = nullptr, *free_entry = nullptr;
    for (Driven &d : driven) {
        if (d.fd >= 0 && d.line == line && opened.path == d.gpiochip) kept = &d;
        if (d.fd < 0 && !free_entry) free_entry = &d;
    }
    if (kept) {
        if (set_value(kept->fd, high)) return DHT_OK;
        // A descriptor closed behind our back (a daemon that closes every
        // descriptor it did not open) is no request any more: ask anew.
        if (errno != EBADF) return DHT_ERR_LINE_REQUEST;
        *kept = Driven();
        free_entry = kept;
    }
    if (!free_entry || opened.path.size() >= sizeof free_entry->gpiochip) return DHT_ERR_NOT_DRIVABLE;
    int line_fd = -1;
    const int requested = request_output(opened.fd, line, high, &line_fd);
    if (requested != DHT_OK) return requested;
    free_entry->line = line;
    free_entry->fd = line_fd;
    memcpy(free_entry->gpiochip, opened.path.c_str(), opened.path.size() + 1);
    return DHT_OK;
}

// Which frame fits the timestamps depends on which readings are plausible.
Answer answer(const Record &r, int type, const Range *answer_delay) {
    RecordTiming timing;
    Answer a = frame_answer(decode_edges(*RecordOf<Edges>::in(r, chardev_source()), type, &timing, answer_delay));
    a.timing = timing;
    return a;
}

bool open_chardev(const Options &options, std::string *why) { return find_chip(options.gpiochip, &opened, why); }

void close_chardev() {
    if (opened.fd >= 0) hygrolet_chip_close(opened.fd);
    opened = Gpiochip();
}

bool ready() { return opened.fd >= 0; }

// A Raspberry Pi 5's header has the RP1 chip's bank 0 of its lines.
int lines() {
    const devicetree::Soc *soc = soc_labelled(opened.label);
    const bool rp1 = soc && soc->block == devicetree::GpioBlock::Rp1;
    return rp1 && opened.lines > RP1_BANK0_LINES ? RP1_BANK0_LINES : opened.lines;
}

// A requested line is the requester's only while it measures.
bool claims(int) { return false; }

std::string where(int) { return opened.path; }

// The kernel's name for the chip: the device node's.
std::string controller() { return opened.path.substr(opened.path.rfind('/') + 1); }

// The whole description replays: everything but the capture is a comment.
std::string describe(const Record &r, int type, int line) {
    std::string text;
    appendf(&text, "# source: chardev, %s (%s, %d lines), line %d\n", opened.path.c_str(), opened.label.c_str(),
            opened.lines, line);
    appendf(&text, "# replay: hygrolet-diagnose --replay %d FILE\n", type);
    if (const Edges *edges = RecordOf<Edges>::in(r, chardev_source())) text += capture_text(*edges);
    return text;
}

constexpr CaptureSource chardev() {
    CaptureSource s{};
    s.name = "chardev";
    s.title = "chardev";
    s.needs_line_lock = false;  // the kernel gives a requested line to one process at a time
    s.confirms_late_frames = true;
    s.open = open_chardev;
    s.close = close_chardev;
    s.ready = ready;
    s.lines = lines;
    s.claims = claims;
    s.where = where;
    s.controller = controller;
    s.follow = nullptr;  // it claims no line of its own
    s.measure = measure;
    s.drive = drive;
    s.answer = answer;
    s.describe = describe;
    return s;
}
constexpr CaptureSource kChardev = chardev();

}  // namespace

const CaptureSource &chardev_source() { return kChardev; }

const Gpiochip &gpiochip() { return opened; }

}  // namespace dht
