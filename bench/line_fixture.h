// What the capture benchmark needs of a GPIO layer: a line to read, a start
// signal on it, and how many level reads the layer has answered.
#ifndef HYGROLET_BENCH_LINE_FIXTURE_H
#define HYGROLET_BENCH_LINE_FIXTURE_H

#include <stdint.h>

// Readies the layer; returns the line the benchmarks read.
int prepare_line();

// The start signal's GPIO calls on `line`, its sleeps taking no time.
void start_signal(int line);

// Level reads answered so far.
int64_t level_reads();

#endif
