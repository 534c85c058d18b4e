// Arbitrary bytes as what a GPIO line does, measured by readDHT.
//
// Input: byte 0 chooses how the call is made (sensor type, a huge pin,
// registers mapped or not, the level the line keeps after the waveform),
// byte 1 feeds an arbitrary type, byte 2 the pin; then every two bytes are a
// run of the waveform: the top bit its level, the other 15 its length in
// level reads. The five GPIO calls are answered here, from that waveform.
//
// Checked on every input: the status is one of the defined ones; a rejected
// call touches no line; outputs change only on success; every GPIO call names
// the caller's line; and the number of level reads stays within the routine's
// bounds (the batch that times a read, the answer wait of 1 ms polled at the
// cost of a read, plus every phase at its limit and a fresh read).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>

#include "gpio/gpio.h"
#include "sim/virtual_clock/virtual_clock.h"
#include "hygrolet/dht.h"
#include "src/decode/polled.h"
#include "src/decode/polled_limits.h"

namespace {

constexpr int64_t kReadNs = 250;
constexpr int64_t kMaxWaitReads = dht::kAnswerTimeoutUs * 1000 / kReadNs + 1;
const int64_t kMaxCaptureReads = dht::kMaxPhases * (dht::timeout_polls(kReadNs) + int64_t{1});
constexpr float kUntouched = -999.0f;

struct Waveform {
    const uint8_t *runs = nullptr;
    size_t runs_left = 0;
    int64_t left_in_run = 0;
    int level = 1;
    int level_after = 1;
    bool mapped = true;
    int line = -1;  // the line the GPIO calls must name
    int64_t reads = 0;
    int64_t calls = 0;
    uint32_t page[1024];
} wave;

void check(bool ok) {
    if (!ok) abort();
}

void touch(uint8_t pin) {
    ++wave.calls;
    check(pin == wave.line);
}

}  // namespace

extern "C" {

uint32_t *bcm2835_regbase(uint8_t regbase) {
    return wave.mapped && regbase == BCM2835_REGBASE_GPIO ? wave.page
                                                          : static_cast<uint32_t *>(MAP_FAILED);
}

void bcm2835_gpio_fsel(uint8_t pin, uint8_t) { touch(pin); }

void bcm2835_gpio_write(uint8_t pin, uint8_t) { touch(pin); }

uint8_t bcm2835_gpio_lev(uint8_t pin) {
    touch(pin);
    ++wave.reads;
    virtual_clock_advance(kReadNs);
    while (wave.left_in_run == 0 && wave.runs_left > 0) {
        wave.level = wave.runs[0] >> 7;
        wave.left_in_run = ((wave.runs[0] & 0x7F) << 8) | wave.runs[1];
        wave.runs += 2;
        wave.runs_left -= 1;
    }
    if (wave.left_in_run == 0) return uint8_t(wave.level_after);
    --wave.left_in_run;
    return uint8_t(wave.level);
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    const uint8_t how = data[0];
    const int types[] = {DHT11, DHT22, int8_t(data[1]), int(uint32_t(data[1]) << 24) + DHT22};
    const int type = types[how & 3];
    const int pin = (how & 0x10) ? int(uint32_t(data[2]) << 24) + 4 : int8_t(data[2]);

    wave.runs = data + 3;
    wave.runs_left = (size - 3) / 2;
    wave.left_in_run = 0;
    wave.level = 1;
    wave.level_after = (how >> 6) & 1;
    wave.mapped = !(how & 0x20);
    wave.line = uint8_t(pin);
    wave.reads = 0;
    wave.calls = 0;

    float temp = kUntouched, hum = kUntouched;
    const int status = readDHT(type, pin, &temp, &hum);

    check(dht_status_known(status));
    const bool valid_type = type == DHT11 || type == DHT22;
    // The lines are the registers': a negative one is no line anywhere, one
    // past 53 only once the registers say they have 54.
    if (!valid_type) check(status == DHT_ERR_BAD_TYPE);
    else if (pin < DHT_PIN_MIN) check(status == DHT_ERR_BAD_PIN);
    else if (!wave.mapped) check(status == DHT_ERR_NOT_MAPPED);
    else if (pin > DHT_PIN_MAX) check(status == DHT_ERR_BAD_PIN);
    if (dht_status_rejected(status)) check(wave.calls == 0);
    if (status == DHT_OK) {
        check(temp != kUntouched && hum != kUntouched);
    } else {
        check(temp == kUntouched && hum == kUntouched);
    }
    check(wave.reads <= dht::kCostBatchReads + kMaxWaitReads + kMaxCaptureReads);
    return 0;
}

}
