// Real-time capture for the register source. The answer is timed by polling
// for about 5 ms; under the ordinary scheduler any other runnable task can take
// the CPU in the middle of a frame, and the reading is lost. While it captures,
// the calling thread may instead run at SCHED_FIFO, below the kernel's
// threaded interrupt handlers: it then beats every ordinary task and delays no
// interrupt.
//
// Off unless HYGROLET_REALTIME=1, so that a program that did not ask keeps
// its thread's scheduling untouched: no scheduling call at all is made.
#ifndef HYGROLET_SRC_CAPTURE_REGISTERS_REALTIME_H
#define HYGROLET_SRC_CAPTURE_REGISTERS_REALTIME_H

#include <sched.h>

namespace dht {

// The kernel runs threaded interrupt handlers at SCHED_FIFO 50
// (MAX_RT_PRIO / 2); the capture stays below them.
constexpr int kKernelIrqThreadPriority = 50;
constexpr int kCapturePriority = 10;
static_assert(kCapturePriority >= 1 && kCapturePriority < kKernelIrqThreadPriority,
              "the capture must run real-time, below the kernel's interrupt threads");

// How one capture was scheduled.
enum class Realtime {
    Off,        // not asked for (HYGROLET_REALTIME unset or 0)
    Raised,     // at SCHED_FIFO kCapturePriority, and back afterwards
    Kept,       // the thread already ran real-time at kCapturePriority or above
    Refused,    // not permitted (no RLIMIT_RTPRIO nor CAP_SYS_NICE): ran as it was
};

// For messages: "SCHED_FIFO 10", "not permitted: ...", and so on.
const char *realtime_text(Realtime use);

// Whether later captures ask for real time (HYGROLET_REALTIME=1).
void want_realtime(bool on);

// While it lives, the calling thread runs at SCHED_FIFO kCapturePriority if
// real-time capture is on and the thread may; when it ends, the thread's own
// policy and priority (and with them its nice value) are back.
class RealtimeWindow {
public:
    RealtimeWindow();
    ~RealtimeWindow();
    RealtimeWindow(const RealtimeWindow &) = delete;
    RealtimeWindow &operator=(const RealtimeWindow &) = delete;
    Realtime use() const { return use_; }

private:
    Realtime use_ = Realtime::Off;
    int policy_ = SCHED_OTHER;  // with SCHED_RESET_ON_FORK if the thread had it
    sched_param param_{};
};

}  // namespace dht

#endif
