// What takes the CPU from a process that polls a line, on the board's clock:
//   the timer tick     every 1/tick_hz s, for tick_cost ns;
//   a periodic device interrupt, such as the USB controller's on a
//                      Raspberry Pi 1 to 3 (about 4.5 us every 125 us);
//   other runnable tasks, under the ordinary scheduler: the poller runs out
//                      its time slice, then waits while they run theirs.
// A thread at a real-time policy (SCHED_FIFO, SCHED_RR) when it releases the
// line is not made to wait for ordinary tasks; interrupts still take their
// time. The model is pure: the board hands it the time and the chance.
#ifndef HYGROLET_SIM_HYGSIM_PREEMPTION_H
#define HYGROLET_SIM_HYGSIM_PREEMPTION_H

#include <stdint.h>

#include <random>

namespace hygsim {

struct PreemptionSettings {
    int64_t tick_hz = 0;     // 0: no tick
    int64_t tick_cost = 0;   // ns the tick's interrupt takes
    int64_t irq_every = 0;   // ns between a device's interrupts; 0: none
    int64_t irq_cost = 0;    // ns each takes
    int64_t cfs_slice = 0;   // ns the poller runs before the others get the CPU
    int64_t cfs_wait = 0;    // ns it then waits for them; 0: no other task
};

class Preemption {
public:
    PreemptionSettings settings;

    // The line was released at `at`, by a thread at a real-time policy or
    // not: where in its slice it is, is chance.
    void released(int64_t at, bool realtime, std::mt19937_64 &random);

    // A read that would start at `at` starts at the returned time instead,
    // once every interrupt and wait due by then has had the CPU.
    int64_t run_from(int64_t at);

private:
    int64_t next_tick_ = -1;
    int64_t next_irq_ = -1;
    int64_t next_wait_ = -1;  // -1: nobody else to run
};

}  // namespace hygsim

#endif
