#include "src/decode/frame.h"

#include "hygrolet/dht.h"

namespace dht {

void FrameBits::add(int bit) {
    int &cell = cells_[bits_ / 8];
    cell = (cell << 1) | (bit & 1);
    ++bits_;
}

void FrameBits::bytes(uint8_t out[kFrameBytes]) const {
    for (int i = 0; i < kFrameBytes; ++i) out[i] = uint8_t(cells_[i]);
}

bool FrameBits::checksum_ok() const {
    const int sum = cells_[0] + cells_[1] + cells_[2] + cells_[3];
    return cells_[kChecksumByte] == (sum & 0xFF);
}

Frame FrameBits::finish() const {
    if (bits_ < kMinBits) return Frame{DHT_ERR_TOO_FEW_BITS, {}, bits_};
    if (!checksum_ok()) return Frame{DHT_ERR_CHECKSUM, {}, bits_};
    Frame f{DHT_OK, {}, bits_};
    bytes(f.bytes);
    return f;
}

namespace {

// A DHT11 sends tenths, 0 to 9, in byte 1 and in the low four bits of byte 3,
// and nothing in bits 4-6 of byte 3. A frame that does not fit is no DHT11's:
// most often a DHT22's, read with the wrong type.
bool fits_dht11(const uint8_t b[kFrameBytes]) { return b[1] <= 9 && (b[3] & 0x0F) <= 9 && (b[3] & 0x70) == 0; }

}  // namespace

int convert(int type, const uint8_t b[kFrameBytes], float *temp, float *hum) {
    constexpr float kTenths = 10.0f;
    float t, h;
    if (type == DHT11 && !fits_dht11(b)) return DHT_ERR_OTHER_TYPE;
    if (type == DHT11) {
        // Whole units in bytes 0 and 2. The current DHT11 sends tenths of
        // humidity in byte 1, tenths of a degree in the low four bits of byte
        // 3 and the sign in its top bit; older ones send 0 there.
        h = float(b[0] * 10 + b[1]) / kTenths;
        t = float(b[2] * 10 + (b[3] & 0x0F)) / kTenths;
        if (b[3] & 0x80) t = -t;
    } else {
        // DHT22: tenths, as 16-bit values. The temperature's top bit is its
        // sign, but some units send two's complement below zero: with the
        // top four bits all set, sign and magnitude would mean -3276.8 C or
        // lower, far outside any sensor's range.
        h = float(b[0] * 256 + b[1]) / kTenths;
        const int raw = b[2] * 256 + b[3];
        if ((raw & 0xF000) == 0xF000) {
            t = float(raw - 0x10000) / kTenths;
        } else {
            t = float(raw & 0x7FFF) / kTenths;
            if (raw & 0x8000) t = -t;
        }
    }
    if (h > kMaxHumidity) {
        // A DHT11's whole percent in byte 0 reads as a DHT22's humidity
        // above 100 %: say so when the frame is a plausible DHT11 reading.
        float t11, h11;
        if (type == DHT22 && convert(DHT11, b, &t11, &h11) == DHT_OK) return DHT_ERR_OTHER_TYPE;
    }
    return check_reading(type, t, h, temp, hum);
}

int check_reading(int type, float t, float h, float *temp, float *hum) {
    // No frame holds a humidity below 0; a source that converts may.
    if (h > kMaxHumidity || h < 0.0f) return DHT_ERR_HUMIDITY_RANGE;
    const float lo = type == DHT11 ? kDht11MinTemp : kDht22MinTemp;
    const float hi = type == DHT11 ? kDht11MaxTemp : kDht22MaxTemp;
    if (t < lo || t > hi) return DHT_ERR_TEMPERATURE_RANGE;
    *temp = t;
    *hum = h;
    return DHT_OK;
}

}  // namespace dht
