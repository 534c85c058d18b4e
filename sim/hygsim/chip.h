// The kernel's GPIO character device as the simulated board offers it: chips
// /dev/gpiochip0..N-1, one of them the SoC's pin controller whose lines are
// the board's, and line requests, one line each, that drive a line or report
// its edges. A line is one request's at a time, as the kernel has it.
//
// Edge events follow the kernel's handling (kernel_edges.h), numbered as a
// one-line request numbers them: by the events emitted. A full queue drops
// its oldest event; the numbers count on regardless.
#ifndef HYGROLET_SIM_HYGSIM_CHIP_H
#define HYGROLET_SIM_HYGSIM_CHIP_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <deque>
#include <string>
#include <vector>

#include "gpio/gpio.h"
#include "sim/hygsim/kernel_edges.h"

namespace hygsim {

class Board;

// A BCM2835's controller, as the kernel's pinctrl-bcm2835 driver gives it.
constexpr int kSocLines = BCM2835_GPIO_LINES;

// How the kernel and its chips behave; every length in ns of the board's clock.
struct ChipSettings {
    int chips = 1;               // /dev/gpiochip0 .. chips-1
    int soc_chip = 0;            // the one labelled as the SoC's controller; the others are 8-line expanders
    int soc_lines = kSocLines;   // the SoC's controller's lines
    bool denied = false;         // opening a chip fails with EACCES
    bool line_held = false;      // another process holds the sensor's line: requests fail with EBUSY
    bool no_edges = false;       // the line has no interrupt: edge detection fails with ENXIO
    int64_t config_ioctl = 0;    // the ioctl that switches a line to input takes this long,
    int64_t config_ioctl_max = 0;  //   plus up to this long more (evenly): the line is let go at
                                 //   its start, edge detection comes on at its end
    int64_t detect_after = 0;    // edge detection comes on this long after that,
    int64_t detect_after_max = 0;  //   plus up to this long more (evenly)
    std::string profile;         // a board's kernel (kernel_edges.h), or "": the settings below
    int64_t irq_jitter = 0;      // a hard interrupt runs up to this long after its edge (evenly)
    int64_t irq_late_per_million = 0;  // this often a hard interrupt is instead
    int64_t irq_late_min = 0, irq_late_max = 0;  //   this late
    int64_t thread_latency = 0;  // the threaded handler runs up to this long after its interrupt,
    int64_t thread_tail_per_million = 0;  //   or, this often,
    int64_t thread_tail = 0;     //   up to this long
    int64_t thread_p50 = 0, thread_p99 = 0;  // or through these quantiles, with p99.9 at 1.5 x p99
                                 //   and the longest at 2 x p99
    int64_t holdoff_every = 0;   // interrupts are held off, on average once in this long,
    int64_t holdoff_len = 0;     //   for this long: edges then are stamped at its end
    int bank_handler = -1;       // 1: Raspberry Pi's bank handler, 0: mainline's, -1: the profile's
    int64_t bank_handling = 0;   // how long the bank handler takes (0: the profile's)
    int64_t stamp_quantum = 0;   // the timestamps' resolution (0: the profile's)
    int64_t buffer_limit = 0;    // the queue holds at most this many events (0: as requested)
    bool edge_mask = false;      // edges while the thread is pending are lost (else folded)

    KernelTiming timing() const;
};

class Chip {
public:
    ChipSettings settings;
    int edge_requests = 0;  // times edge detection was switched on on the sensor's line: captures

    int open(const std::string &path);
    int ioctl(Board &board, int fd, unsigned long request, void *arg);
    int poll(Board &board, int fd, int timeout_ms);
    ssize_t read(Board &board, int fd, void *buffer, size_t bytes);
    int close(int fd);

private:
    struct Event {
        KernelEvent kernel;
        uint32_t seqno;
    };
    struct Request {
        int fd = -1;       // -1: free
        int chip = -1;     // the chip's index
        bool soc = false;  // on the SoC's chip, whose lines are the board's
        int line = -1;
        bool output = false;
        size_t capacity = 0;
        uint32_t seqno = 0;
        std::string consumer;
        std::vector<Event> coming;  // events the threaded handler will queue
        size_t next = 0;
        std::deque<Event> queue;    // queued, not yet read
    };
    bool is_chip(int fd) const;
    int chip_lines(int fd) const;
    Request *request(int fd);
    const Request *holder(int chip, int line) const;
    int request_line(Board &board, int fd, void *arg);
    int set_config(Board &board, Request &r, uint64_t flags, uint64_t values);
    void detect_edges(Board &board, Request &r, Detect detect, int64_t ioctl_ns);
    static void deliver(Request &r, int64_t now);

    std::vector<Request> requests_;
};

}  // namespace hygsim

#endif
