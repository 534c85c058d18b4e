// One measurement from a DHT11 or DHT22 on a single GPIO line: capture the
// answer with the chosen source, decode it, convert the frame.
#include "src/dht_read.h"

#include "gpio/gpio.h"
#include "hygrolet/dht.h"
#include "src/dht_capture.h"
#include "src/dht_chardev.h"
#include "src/dht_line_lock.h"

// The public header states the range of lines for C callers, who see no GPIO
// layer; it must be the chip's.
static_assert(DHT_PIN_MAX + 1 == BCM2835_GPIO_LINES, "DHT_PIN_MAX is not the BCM2835's last line");

namespace dht {

namespace {

// The answer, as phases, from whichever source measures.
int record_answer(uint8_t line, Record *r) {
    if (r->source == Source::Registers) return measure(line, &r->capture);
    const int measured = measure_chardev(chip().fd, line, &r->edges);
    if (measured != DHT_OK) return measured;
    return phases_from_edges(r->edges, &r->capture);
}

}  // namespace

int read(int type, int pin, Record *r, float *temp, float *hum) {
    // Reject what would measure nothing or drive a line nobody named, before
    // any line is touched.
    if (type != DHT11 && type != DHT22) return DHT_ERR_BAD_TYPE;
    if (pin < DHT_PIN_MIN || pin > DHT_PIN_MAX) return DHT_ERR_BAD_PIN;
    if (!temp || !hum) return DHT_ERR_NULL_OUTPUT;
    r->source = source();
    // A native caller may have mapped the registers with bcm2835_init itself.
    if (r->source == Source::None && bcm2835_regbase(BCM2835_REGBASE_GPIO) != MAP_FAILED)
        r->source = Source::Registers;
    if (r->source == Source::None) return DHT_ERR_NOT_MAPPED;
    if (r->source == Source::Registers && bcm2835_regbase(BCM2835_REGBASE_GPIO) == MAP_FAILED)
        return DHT_ERR_NOT_MAPPED;
    if (r->source == Source::Chardev && pin >= chip().lines) return DHT_ERR_BAD_PIN;

    const LineLock lock{uint8_t(pin), r->source == Source::Registers};
    if (lock.status() != DHT_OK) return lock.status();
    const int recorded = record_answer(uint8_t(pin), r);
    if (recorded != DHT_OK) return recorded;
    const Frame frame = decode(r->capture);
    if (frame.status != DHT_OK) return frame.status;
    return convert(type, frame.bytes, temp, hum);
}

}  // namespace dht

extern "C" int initDHT(void) { return dht::init_source(); }

extern "C" int readDHT(int type, int pin, float *temp_p, float *hum_p) {
    dht::Record record;
    return dht::read(type, pin, &record, temp_p, hum_p);
}
