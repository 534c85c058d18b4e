// One measurement from a DHT11 or DHT22 on a single GPIO line: capture the
// answer, decode it, convert the frame.
#include "src/dht_read.h"

#include "gpio/gpio.h"
#include "hygrolet/dht.h"
#include "src/dht_capture.h"
#include "src/dht_line_lock.h"

// The public header states the range of lines for C callers, who see no GPIO
// layer; it must be the chip's.
static_assert(DHT_PIN_MAX + 1 == BCM2835_GPIO_LINES, "DHT_PIN_MAX is not the BCM2835's last line");

namespace dht {

int read(int type, int pin, Capture *capture, float *temp, float *hum) {
    // Reject what would measure nothing or drive a line nobody named, before
    // any line is touched.
    if (type != DHT11 && type != DHT22) return DHT_ERR_BAD_TYPE;
    if (pin < DHT_PIN_MIN || pin > DHT_PIN_MAX) return DHT_ERR_BAD_PIN;
    if (!temp || !hum) return DHT_ERR_NULL_OUTPUT;
    if (bcm2835_regbase(BCM2835_REGBASE_GPIO) == MAP_FAILED) return DHT_ERR_NOT_MAPPED;

    const LineLock lock{uint8_t(pin)};
    if (lock.status() != DHT_OK) return lock.status();
    const int measured = measure(uint8_t(pin), capture);
    if (measured != DHT_OK) return measured;
    const Frame frame = decode(*capture);
    if (frame.status != DHT_OK) return frame.status;
    return convert(type, frame.bytes, temp, hum);
}

}  // namespace dht

extern "C" int readDHT(int type, int pin, float *temp_p, float *hum_p) {
    dht::Capture capture;
    return dht::read(type, pin, &capture, temp_p, hum_p);
}
