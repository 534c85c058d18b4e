// Level reads per second: in the routine's line work (start signal, the batch
// that times a read, answer wait and capture) against a loop that does
// nothing but read the level, on the same GPIO layer. The routine's sleeps
// take no time here. The bare loop sends the same start signal before its
// reads, so that both read a line that is answering (on hygsim, the sensor's
// timeline costs time). A third benchmark times whole readDHT calls: the line
// work, plus the line's locks and the decoding.
#include <benchmark/benchmark.h>

#include "bench/line_fixture.h"
#include "gpio/gpio.h"
#include "hygrolet/dht.h"
#include "src/capture/registers/registers.h"
#include "src/capture/source.h"

namespace {

// Level reads that one measurement makes on `line`.
int64_t reads_per_measurement(int line) {
    float t, h;
    const int64_t before = level_reads();
    readDHT(DHT22, line, &t, &h);
    return level_reads() - before;
}

void BareLevelReads(benchmark::State &state) {
    const int line = prepare_line();
    const int64_t reads = reads_per_measurement(line);
    for (auto _ : state) {
        start_signal(line);
        for (int64_t i = 0; i < reads; ++i) benchmark::DoNotOptimize(bcm2835_gpio_lev(uint8_t(line)));
    }
    state.counters["reads_per_s"] =
        benchmark::Counter(double(reads) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void CaptureLevelReads(benchmark::State &state) {
    const int line = prepare_line();
    const int64_t reads = reads_per_measurement(line);
    for (auto _ : state) {
        dht::Record record;
        benchmark::DoNotOptimize(dht::register_source().measure(uint8_t(line), &record));
    }
    state.counters["reads_per_s"] =
        benchmark::Counter(double(reads) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["reads_per_measurement"] = double(reads);
}

void ReadDhtCalls(benchmark::State &state) {
    const int line = prepare_line();
    float t, h;
    for (auto _ : state) benchmark::DoNotOptimize(readDHT(DHT22, line, &t, &h));
}

BENCHMARK(BareLevelReads);
BENCHMARK(CaptureLevelReads);
BENCHMARK(ReadDhtCalls);

}  // namespace

BENCHMARK_MAIN();
