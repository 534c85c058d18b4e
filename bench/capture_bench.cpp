// Level reads per second: in readDHT's capture against a loop that does
// nothing but read the level, on the same GPIO layer. The routine is built
// with a virtual clock, so its 520 ms of sleeping takes no time; what is left
// is the capture, plus a start signal and a checksum per measurement. The bare
// loop sends the same start signal before its reads, so that both read a line
// that is answering (on the simulator, the sensor's timeline costs time).
#include <benchmark/benchmark.h>

#include "gpio/gpio.h"
#include "hygrolet/dht.h"
#include "line_fixture.h"
#include "harness/virtual_clock.h"

namespace {

void start_signal(uint8_t line) {
    bcm2835_gpio_fsel(line, GPIO_FSEL_OUTPUT);
    bcm2835_gpio_write(line, GPIO_HIGH);
    virtual_usleep(500000);
    bcm2835_gpio_write(line, GPIO_LOW);
    virtual_usleep(20000);
    bcm2835_gpio_fsel(line, GPIO_FSEL_INPUT);
}

void BareLevelReads(benchmark::State &state) {
    const int line = prepare_line();
    const long reads = reads_per_measurement(line);
    for (auto _ : state) {
        start_signal(uint8_t(line));
        for (long i = 0; i < reads; ++i) benchmark::DoNotOptimize(bcm2835_gpio_lev(uint8_t(line)));
    }
    state.counters["reads_per_s"] =
        benchmark::Counter(double(reads) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void CaptureLevelReads(benchmark::State &state) {
    const int line = prepare_line();
    const long reads = reads_per_measurement(line);
    float t, h;
    for (auto _ : state) benchmark::DoNotOptimize(readDHT(DHT22, line, &t, &h));
    state.counters["reads_per_s"] =
        benchmark::Counter(double(reads) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["reads_per_measurement"] = double(reads);
}

BENCHMARK(BareLevelReads);
BENCHMARK(CaptureLevelReads);

}  // namespace

BENCHMARK_MAIN();
