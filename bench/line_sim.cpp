// The simulated board, its DHT22 sending a whole frame on line 4.
#include "gpio/gpio.h"
#include "hygrolet/dht.h"
#include "sim/hygsim.h"
#include "line_fixture.h"

int prepare_line() {
    hygsim_reset();
    bcm2835_init();
    return 4;
}

long reads_per_measurement(int line) {
    float t, h;
    const long before = hygsim_level_reads();
    readDHT(DHT22, line, &t, &h);
    return hygsim_level_reads() - before;
}
