#include "sim/hygsim/preemption.h"

#include "clock/units.h"

namespace hygsim {

namespace {


int64_t draw(std::mt19937_64 &random, int64_t below) {
    return below > 0 ? std::uniform_int_distribution<int64_t>(0, below - 1)(random) : 0;
}

// Skips the interrupts due before `until`: they came while the others ran.
void skip_to(int64_t *next, int64_t period, int64_t until) {
    if (*next < 0) return;
    while (*next < until) *next += period;
}

}  // namespace

void Preemption::released(int64_t at, bool realtime, std::mt19937_64 &random) {
    const int64_t tick_period = settings.tick_hz > 0 ? units::kNsPerS / settings.tick_hz : 0;
    next_tick_ = tick_period > 0 ? at + draw(random, tick_period) : -1;
    next_irq_ = settings.irq_every > 0 ? at + draw(random, settings.irq_every) : -1;
    const bool others = settings.cfs_wait > 0 && settings.cfs_slice > 0 && !realtime;
    next_wait_ = others ? at + draw(random, settings.cfs_slice) : -1;
}

// Each interruption moves the read on by its length, during which another
// may fall due: loop until none is.
int64_t Preemption::run_from(int64_t at) {
    const int64_t tick_period = settings.tick_hz > 0 ? units::kNsPerS / settings.tick_hz : 0;
    for (;;) {
        if (next_wait_ >= 0 && next_wait_ <= at) {
            at += settings.cfs_wait;
            skip_to(&next_tick_, tick_period, at);
            skip_to(&next_irq_, settings.irq_every, at);
            next_wait_ = at + settings.cfs_slice;
        } else if (next_tick_ >= 0 && next_tick_ <= at) {
            at += settings.tick_cost;
            next_tick_ += tick_period;
        } else if (next_irq_ >= 0 && next_irq_ <= at) {
            at += settings.irq_cost;
            next_irq_ += settings.irq_every;
        } else {
            return at;
        }
    }
}

}  // namespace hygsim
