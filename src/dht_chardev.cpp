// Start signal and edge capture through /dev/gpiochipN (uapi v2).
//
// The kernel's line ownership is the lock across processes: while another
// process holds the line its request fails with EBUSY, and the routine waits
// as it would for a lock. The start signal is sent on a request for output;
// the same request is then switched to an input with edge detection, so that
// no other process can take the line in between. The kernel stamps each edge
// with CLOCK_MONOTONIC in its interrupt handler and queues it; this process
// may sleep meanwhile and lose nothing, so it reads the events once the frame
// is over.
#include "src/dht_chardev.h"

#include <errno.h>
#include <linux/gpio.h>
#include <string.h>

#include "gpio/chip.h"
#include "hygrolet/status.h"
#include "src/dht_clock.h"

namespace dht {

namespace {

constexpr char kConsumer[] = "hygrolet";
constexpr int kEventsPerRead = 32;
constexpr int64_t kNsPerMs = 1000000;

int request_output(int chip_fd, uint8_t line, int *line_fd) {
    gpio_v2_line_request request;
    memset(&request, 0, sizeof request);
    request.offsets[0] = line;
    request.num_lines = 1;
    strncpy(request.consumer, kConsumer, sizeof request.consumer - 1);
    request.event_buffer_size = kEventBufferEvents;
    request.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
    request.config.num_attrs = 1;
    request.config.attrs[0].mask = 1;
    request.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    request.config.attrs[0].attr.values = 1;  // the line rests high

    const int64_t deadline = now_ns() + kLineWaitMs * kNsPerMs;
    while (hygrolet_chip_ioctl(chip_fd, GPIO_V2_GET_LINE_IOCTL, &request) != 0) {
        if (errno == EINTR) continue;
        if (errno != EBUSY) return DHT_ERR_LINE_REQUEST;
        if (now_ns() >= deadline) return DHT_ERR_LINE_BUSY;
        sleep_until(now_ns() + kLineRetryUs * kNsPerUs);
    }
    *line_fd = request.fd;
    return DHT_OK;
}

bool drive_low(int line_fd) {
    gpio_v2_line_values values;
    memset(&values, 0, sizeof values);
    values.mask = 1;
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
    const int64_t answer_deadline = now_ns() + kAnswerTimeoutUs * kNsPerUs;
    for (;;) {
        const int64_t left_ms = (answer_deadline - now_ns() + kNsPerMs - 1) / kNsPerMs;
        if (hygrolet_chip_poll(line_fd, left_ms > 0 ? int(left_ms) : 0) < 0 && errno != EINTR)
            return DHT_ERR_LINE_REQUEST;
        read_queued(line_fd, e);
        if (e->events > 0) break;
        if (now_ns() >= answer_deadline) return DHT_ERR_NO_ANSWER;
    }
    const int64_t first = e->edge[0].ns;
    sleep_until(first + kFrameSpanNs + kEventsSettleUs * kNsPerUs);
    const int64_t bound = first + kEventsBoundUs * kNsPerUs;
    read_queued(line_fd, e);
    while (now_ns() < bound) {
        const int ready = hygrolet_chip_poll(line_fd, kEventsQuietMs);
        if (ready == 0) break;
        if (ready < 0 && errno != EINTR) return DHT_ERR_LINE_REQUEST;
        read_queued(line_fd, e);
    }
    return DHT_OK;
}

}  // namespace

int measure_chardev(int chip_fd, uint8_t line, Edges *e) {
    int line_fd = -1;
    const int requested = request_output(chip_fd, line, &line_fd);
    if (requested != DHT_OK) return requested;

    int status = DHT_ERR_LINE_REQUEST;
    sleep_until(now_ns() + kStartHighUs * kNsPerUs);
    if (drive_low(line_fd)) {
        sleep_until(now_ns() + kStartLowUs * kNsPerUs);
        // Releasing the line hands it to the sensor and the pull-up.
        if (make_input(line_fd, GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING)) {
            e->released_ns = now_ns();
            status = capture_edges(line_fd, e);
        }
    }
    // A line that cannot detect edges, or a failed ioctl, must not stay
    // driven: a released request leaves the line as it was last set.
    if (status == DHT_ERR_LINE_REQUEST) make_input(line_fd, 0);
    hygrolet_chip_close(line_fd);
    return status;
}

}  // namespace dht
