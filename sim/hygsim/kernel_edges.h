// How the kernel turns a line's edges into the events a process reads from
// the GPIO character device (drivers/gpio/gpiolib-cdev.c on BCM2835 and RP1
// pin controllers). Pure: the line's edges and a source of randomness in,
// the queued events out.
//
// Each edge sets the line's edge-detect status. The hard interrupt runs some
// time later (its latency); edges before it are folded into it, since the
// status bit only says "an edge came". It stamps the event with the time it
// runs and wakes the threaded handler. Until that thread runs, a later hard
// interrupt overwrites the stamp, and the thread runs once: one event for
// all of them, named by the level the thread reads when it runs.
//
// A request for one kind of edge (falls, say) sets the edge-detect status on
// those only, and the threaded handler names each event by the request, not
// by a level. How a hard interrupt that comes while the thread is pending is
// handled depends on the controller's flow handler: BCM2835 and RP1 use
// handle_edge_irq, which runs it and so overwrites the stamp (fold); one that
// masks the line until the thread has run loses the edge and keeps the first
// stamp (mask).
//
// Raspberry Pi's own kernel handles a bank at a time: it acknowledges the
// bank, dispatches, then reads the status and levels again and makes one
// more event, stamped late, for a line whose level changed meanwhile. An odd
// number of edges while it handled the bank becomes that one event; an even
// number vanishes.
#ifndef HYGROLET_SIM_HYGSIM_KERNEL_EDGES_H
#define HYGROLET_SIM_HYGSIM_KERNEL_EDGES_H

#include <stdint.h>

#include <functional>
#include <vector>

namespace hygsim {

// A latency as a distribution: drawn through its quantiles p0, p50, p99,
// p99.9 and p100 with a straight line between each two.
struct Quantiles {
    int64_t p0 = 0, p50 = 0, p99 = 0, p999 = 0, max = 0;
    int64_t at(double u) const;  // u uniform in [0, 1)
    static Quantiles even(int64_t most);  // evenly from 0 to `most`
};

// The kernel's behaviour, in ns. Either a named board's (kernel_profile), or
// built from the single settings that hygsim has always had.
struct KernelTiming {
    Quantiles irq;                    // edge to hard interrupt (and its stamp)
    int64_t irq_late_per_million = 0;  // this often a hard interrupt is instead
    int64_t irq_late_min = 0, irq_late_max = 0;  //   this late (evenly)
    Quantiles thread;                 // hard interrupt to the threaded handler,
    int64_t thread_tail_per_million = 0;  //   or, this often,
    int64_t thread_tail = 0;          //   up to this long (evenly)
    int64_t holdoff_every = 0;        // interrupts held off, on average once in this long,
    int64_t holdoff_len = 0;          //   for this long
    bool bank_handler = false;        // Raspberry Pi's kernel: the whole bank at once
    int64_t bank_handling = 0;        //   taking this long, during which edges fold
    int64_t stamp_quantum = 1;        // the clocksource's resolution (1 us on a Pi 1 or Zero)
    bool masks = false;               // edges while the thread is pending are lost (else: folded)
};

// Which edges the line's request asks for.
enum class Detect { Both, Rising, Falling };

// The boards' profiles, from published latency measurements: "pi1", "pi3",
// "pi4", "pi4-loaded", "pi5". False for another name.
bool kernel_profile(const char *name, KernelTiming *timing);

struct LineEdge {
    int64_t at;  // ns
    bool rising;
};

struct KernelEvent {
    int64_t queued_at;  // when the threaded handler queued it
    int64_t stamp;      // the timestamp it carries
    bool rising;        // the level the thread read
};

// The events for `edges` (in time order, the line high before the first),
// with detection of `detect` on from `detect_on`. `uniform` gives numbers in
// [0, 1).
std::vector<KernelEvent> kernel_events(const std::vector<LineEdge> &edges, Detect detect, int64_t detect_on,
                                       const KernelTiming &timing, const std::function<double()> &uniform);

}  // namespace hygsim

#endif
