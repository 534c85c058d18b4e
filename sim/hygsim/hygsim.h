/* Control of the simulated board and sensor, for tests: from C and C++, and
 * from Python through ctypes. */
#ifndef HYGROLET_SIM_HYGSIM_HYGSIM_H
#define HYGROLET_SIM_HYGSIM_HYGSIM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Power-on: registers unmapped, every line input, a DHT22 on line 4 that
 * answers with 65.2 % and 35.1 C, fed by no line, and nothing recorded. */
void hygsim_reset(void);

/* Changes one setting; returns 0, or -1 for an unknown name or a value out of
 * range. Lengths and times are in nanoseconds of the board's clock, which each
 * level read advances by read_cost (240 unless set). Settings:
 *   line         the sensor's line, 0-511 (the registers reach 0-53)
 *   model        11 or 22 (the DHT11 needs an 18 ms start low, the DHT22 1 ms)
 *   byte0-byte4  the frame; extra: bits 40-47, sent when bits > 40
 *   bits         how many bits the sensor sends, 0-48
 *   delay, answer_low, answer_high, bit_low, zero_high, one_high, closing_low
 *   delay_max    if longer than delay, each answer's delay is drawn evenly
 *                from delay to this
 *   spread       each part of the answer lasts its length +- up to this, at random
 *   fault        0 none, 1 silent (never answers), 2 stuck low after the delay,
 *                3 hung: silent until its supply is cut for at least 1 s
 *                (hygsim's figure) and restored; then, after the datasheet's
 *                power-on wait, it answers, no longer hung
 *   power_line   the line that feeds the sensor's supply (VCC), -1 none (after
 *                reset): while the host drives it low the sensor answers
 *                nothing; driven high again, or let go, it is powered, and
 *                after a cut of at least 1 s it starts afresh, answering
 *                nothing for the power-on wait
 *   glitch       ns after release: the one level read then sees the line inverted, -1 none
 *   read_cost    ns per level read, at least 1
 *   cost_step_at, cost_step_to
 *                from level read number cost_step_at (counted from reset) on,
 *                a read costs cost_step_to ns; -1: never
 *   wake_late    every sleep of the host ends up to this many ns late, at random
 *   real_sleep   1: the host's sleeps wait in real time, until real time has
 *                caught up with the board's clock; 0: they only advance it
 *   real_clock   1: the board's clock is the real monotonic clock: reads and
 *                sleeps take real time, the sensor answers in real ns from the
 *                release, and read_cost, stalls, wake_late and the preemption
 *                model no longer apply; 0: the board's own clock
 * What takes the CPU from the host between level reads after a release:
 *   tick_hz, tick_cost    the timer tick, and how long its interrupt takes
 *   irq_every, irq_cost   a device's periodic interrupt (a Pi 1-3's USB)
 *   cfs_slice, cfs_wait   other runnable tasks: the host runs cfs_slice, then
 *                waits cfs_wait for them; not if the thread that released the
 *                line ran at SCHED_FIFO or SCHED_RR
 *   signal_at    ns after a release: that level read raises SIGUSR1 in the
 *                reading thread; -1 never
 *   stall_per_million, stall_min, stall_max
 *                the chance of a stall before a level read, and its length
 *   random       restarts the random sequence behind spreads and stalls
 *   init_fails   1: bcm2835_init returns 0 and leaves the registers unmapped
 *   lines        lines the user may drive: 54, or 28 as on a Raspberry Pi 5
 *   has_device   1: the board has a device node, hygsim-gpiomem in
 *                HYGROLET_LOCK_DIR (or /tmp), that lines are locked on; 0: none
 * The kernel's GPIO character device (chip.h):
 *   chips        /dev/gpiochip0..chips-1, 1-16
 *   soc_chip     which of them is the SoC's controller ("pinctrl-bcm2835", or
 *                "pinctrl-rp1" with lines 28); the others are 8-line expanders
 *   soc_lines    the SoC's controller's lines: 54 unless set, up to 512
 *   chip_denied  1: opening a chip fails with EACCES
 *   line_held    1: another process holds the sensor's line (EBUSY)
 *   no_edges     1: the line has no interrupt; edge detection fails (ENXIO)
 *   config_ioctl, config_ioctl_max
 *                the ioctl that switches the line to input takes config_ioctl,
 *                plus up to config_ioctl_max more (evenly): the line is let
 *                go as it begins, and edge detection is on as it ends
 *   detect_after, detect_after_max
 *                edge detection comes on detect_after after that, plus up to
 *                detect_after_max more (evenly)
 *   irq_jitter   a hard interrupt runs up to this long after its edge
 *                (evenly; overrides the profile's)
 *   irq_late_per_million, irq_late_min, irq_late_max
 *                this often a hard interrupt is instead late by this much
 *   thread_latency, thread_tail_per_million, thread_tail
 *                the threaded handler runs up to thread_latency after its
 *                interrupt, or, this often, up to thread_tail
 *   thread_p50, thread_p99
 *                or through these quantiles (p99.9 1.5 x p99, longest 2 x p99)
 *   holdoff_every, holdoff_len
 *                interrupts held off, on average once in holdoff_every, for
 *                holdoff_len
 *   bank_handler 1: Raspberry Pi's bank handler, 0: mainline's, -1: the
 *                profile's (mainline's without one)
 *   bank_handling how long the bank handler takes (0: the profile's)
 *   stamp_quantum the timestamps' resolution (0: the profile's, else 1 ns)
 *   buffer_limit the kernel's event queue holds at most this many events
 *   edge_mask    1: the controller masks the line while the threaded handler
 *                is pending, so an edge then is lost and the first stamp
 *                kept; 0: a later hard interrupt overwrites the stamp (BCM2835
 *                and RP1, handle_edge_irq)
 * The kernel's dht11 driver (hygsim_dht11_device):
 *   driver_error every measurement fails with this errno (ETIMEDOUT, EIO,
 *                EAGAIN); 0: as the sensor answers
 *   driver_slow  a measurement takes this many ns longer
 *   driver_keeps how long it keeps a measurement's values: 2 s unless set */
int hygsim_set(const char *setting, int64_t value);

/* The kernel's edge handling of a board, from published latencies: "pi1",
 * "pi3", "pi4", "pi4-loaded" or "pi5"; "" for none (the settings alone).
 * Returns 0, or -1 for another name. */
int hygsim_kernel_profile(const char *name);

/* Lays the sensor's answer out as its datasheet gives it: each part at the
 * middle of its range, for model 11 or 22 (which it also sets). Returns 0, or
 * -1 for another model. */
int hygsim_datasheet_timing(int model);

/* A device of the kernel's dht11 driver whose device tree node names `line`
 * of chip `controller` (/dev/gpiochipN's number): iio:deviceK, K returned,
 * the lowest index no device holds, as IIO numbers them. Only the sensor's
 * line answers it. */
int hygsim_dht11_device(int line, int controller);
/* Unbinds device K: it vanishes from sysfs. */
void hygsim_dht11_remove(int index);
/* Measurements the driver has taken since power-on. */
int hygsim_dht11_measurements(void);

/* Times the sensor was started afresh by a cut of its supply (power_line)
 * and its restore, since the last reset. */
int hygsim_power_cycles(void);

/* Times edge detection was switched on on the sensor's line since the last
 * reset: the character device's captures. */
int hygsim_edge_captures(void);

/* Lets `ns` nanoseconds pass on the board's clock, as if the host slept. */
void hygsim_wait(int64_t ns);

/* What the host did since the last reset. */
int64_t hygsim_level_reads(void);
int hygsim_init_calls(void);
int hygsim_event_count(void);
/* Event `index` in order: call 'F' (function select) or 'W' (write), the
 * line, the mode or level, and microseconds since reset. 0, or -1 if none. */
int hygsim_event(int index, int *call, int *line, int *value, int64_t *at_us);
/* When event `index` happened on the real monotonic clock, in ns; -1 if none.
 * Comparable between processes. */
int64_t hygsim_event_real_ns(int index);
/* Forgets the function selects and writes recorded so far, the board and
 * sensor staying as they are: a long run's record stays small. */
void hygsim_forget_events(void);
/* The reading thread's scheduling policy and priority when it last released
 * the sensor's line; -1 and -1 if it never did. */
void hygsim_release_policy(int *policy, int *priority);
/* 1 if the line is an output, 0 if input, -1 if there is no such line. */
int hygsim_line_is_output(int line);

#ifdef __cplusplus
}
#endif

#endif
