// The routine's clock, answered by the simulated board: its time moves with
// the board's, which the routine's level reads and sleeps advance.
#include "clock/clock.h"
#include "sim/hygsim/board.h"

using hygsim::Board;

extern "C" {

int64_t hygrolet_now_ns(void) { return hygsim::kBootedNs + Board::instance().clock_ns(); }

// In whole microseconds, as the system's sleep is: the board's sleep may end
// late (wake_late), never early.
void hygrolet_sleep_until(int64_t deadline_ns) {
    for (int64_t left; (left = deadline_ns - hygrolet_now_ns()) > 0;)
        Board::instance().sleep_us((unsigned long)((left + 999) / 1000));
}

}
