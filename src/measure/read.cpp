// One measurement from a DHT11 or DHT22 on a single GPIO line: capture the
// answer with the chosen source, decode it, convert the frame.
#include "src/measure/read.h"

#include "gpio/gpio.h"
#include "hygrolet/dht.h"
#include "src/measure/environment.h"
#include "src/measure/line_lock.h"
#include "src/measure/source_choice.h"

// The public header states the range of lines for C callers, who see no GPIO
// layer; it must be the chip's.
static_assert(DHT_PIN_MAX + 1 == BCM2835_GPIO_LINES, "DHT_PIN_MAX is not the BCM2835's last line");

namespace dht {

int read(int type, int line, Record *r, float *temp, float *hum) {
    // Reject what would measure nothing or drive a line nobody named, before
    // any line is touched.
    if (type != DHT11 && type != DHT22) return DHT_ERR_BAD_TYPE;
    if (line < DHT_PIN_MIN) return DHT_ERR_BAD_PIN;
    if (!temp || !hum) return DHT_ERR_NULL_OUTPUT;
    const SourceHold hold;
    const CaptureSource &source = measuring_source(line);
    if (!source.ready()) return DHT_ERR_NOT_MAPPED;
    r->source = &source;
    r->begun = false;
    // The lines a caller may name are the measuring source's.
    if (line >= source.lines()) return DHT_ERR_BAD_PIN;

    const LineLock lock{line, source.needs_line_lock, lock_dir_setting()};
    if (lock.status() != DHT_OK) return lock.status();
    const int recorded = source.measure(line, r);
    if (recorded != DHT_OK) return recorded;
    const Answer answer = source.answer(*r, type);
    if (answer.status != DHT_OK) return answer.status;
    if (answer.converted) return check_reading(type, answer.temp, answer.hum, temp, hum);
    return convert(type, answer.frame, temp, hum);
}

}  // namespace dht

extern "C" int initDHT(void) { return dht::init_source(); }

extern "C" const char *dht_init_error(void) { return dht::init_error(); }

extern "C" int readDHT(int type, int pin, float *temp_p, float *hum_p) {
    dht::Record record;
    return dht::read(type, pin, &record, temp_p, hum_p);
}
