// What the capture benchmark needs of a GPIO layer: a line to read, and how
// many level reads one measurement on it makes.
#ifndef HYGROLET_BENCH_LINE_FIXTURE_H
#define HYGROLET_BENCH_LINE_FIXTURE_H

// Readies the layer; returns the line the benchmarks read.
int prepare_line();

// Level reads that one readDHT makes on that line.
long reads_per_measurement(int line);

#endif
