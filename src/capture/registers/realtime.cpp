#include "src/capture/registers/realtime.h"

#include <errno.h>

#include <atomic>

namespace dht {

namespace {

// linux/uapi/sched.h; not every C library's <sched.h> names it.
constexpr int kSchedDeadline = 6;

std::atomic<bool> wanted{false};

}  // namespace

const char *realtime_text(Realtime use) {
    switch (use) {
    case Realtime::Off: return "off (HYGROLET_REALTIME=1 turns it on)";
    case Realtime::Raised: return "SCHED_FIFO 10 while capturing";
    case Realtime::Kept: return "the thread's own real-time policy, at least SCHED_FIFO 10";
    case Realtime::Refused:
        return "not permitted (no RLIMIT_RTPRIO of 10 nor CAP_SYS_NICE): captured at the thread's own policy";
    }
    return "unknown";
}
static_assert(kCapturePriority == 10, "realtime_text names the priority");

void want_realtime(bool on) { wanted = on; }

// sched_*(0, ...) acts on the calling thread alone, as Linux defines it.
RealtimeWindow::RealtimeWindow() {
    if (!wanted) return;
    const int saved_errno = errno;
    const int policy = sched_getscheduler(0);
    if (policy < 0 || sched_getparam(0, &param_) != 0) {
        use_ = Realtime::Refused;
    } else {
        const int reset_on_fork = policy & SCHED_RESET_ON_FORK;
        const int base = policy & ~SCHED_RESET_ON_FORK;
        const bool realtime = base == SCHED_FIFO || base == SCHED_RR;
        sched_param fifo{};
        fifo.sched_priority = kCapturePriority;
        if (base == kSchedDeadline || (realtime && param_.sched_priority >= kCapturePriority)) {
            use_ = Realtime::Kept;
        } else if (sched_setscheduler(0, SCHED_FIFO | reset_on_fork, &fifo) == 0) {
            policy_ = policy;
            use_ = Realtime::Raised;
        } else {
            use_ = Realtime::Refused;
        }
    }
    errno = saved_errno;
}

// A thread may always return from a real-time policy to the one it had: the
// kernel checks only raising a priority, and leaves the nice value as it was.
RealtimeWindow::~RealtimeWindow() {
    if (use_ != Realtime::Raised) return;
    const int saved_errno = errno;
    sched_setscheduler(0, policy_, &param_);
    errno = saved_errno;
}

}  // namespace dht
