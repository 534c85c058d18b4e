// One measurement from a DHT11 or DHT22 on a single GPIO line: capture the
// answer, decode it, convert the frame.
#include "hygrolet/dht.h"

#include "src/dht_capture.h"
#include "src/dht_decode.h"
#include "gpio/gpio.h"

extern "C" int readDHT(int type, int pin, float *temp_p, float *hum_p) {
    // Reject what would measure nothing or drive a line nobody named, before
    // any line is touched.
    if (type != DHT11 && type != DHT22) return DHT_ERR_BAD_TYPE;
    if (pin < DHT_PIN_MIN || pin > DHT_PIN_MAX) return DHT_ERR_BAD_PIN;
    if (bcm2835_regbase(BCM2835_REGBASE_GPIO) == MAP_FAILED) return DHT_ERR_NOT_MAPPED;

    dht::Capture capture;
    const int measured = dht::measure(uint8_t(pin), &capture);
    if (measured != DHT_OK) return measured;
    const dht::Frame frame = dht::decode(capture);
    if (frame.status != DHT_OK) return frame.status;
    return dht::convert(type, frame.bytes, temp_p, hum_p);
}
