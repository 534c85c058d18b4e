// The frame, the step both decoders share: the sensor's bits, most
// significant first, into the frame's five bytes, the checksum, and the
// frame read as a reading of a sensor type. Pure functions.
#ifndef HYGROLET_SRC_DECODE_FRAME_H
#define HYGROLET_SRC_DECODE_FRAME_H

#include <stdint.h>

#include "src/dht_limits.h"

namespace dht {

struct Frame {
    int status;                  // DHT_OK, or why no frame
    uint8_t bytes[kFrameBytes];  // valid on DHT_OK
    int bits;                    // bits taken
};

// What a decoder tells of its record's timing besides the frame.
struct RecordTiming {
    // The frame fit with the record's timing at its calmest: for the
    // character device, every stamp within kStampCalmNs of on time.
    bool calm = false;
    // The record timed the sensor's answer from the line's release (the
    // character device: its first event was the answer's own fall, read
    // calm), the delay between them within these bounds.
    bool answer_timed = false;
    Range answer_delay = {0, 0};
};

// Bits as they arrive: bit j shifts into byte j / 8, so that 39 bits leave
// byte 4 with seven, and bits past the 40th land past the frame.
class FrameBits {
public:
    void add(int bit);
    int count() const { return bits_; }
    // The bytes so far.
    void bytes(uint8_t out[kFrameBytes]) const;
    // Byte 4 is the low 8 bits of the sum of bytes 0 to 3.
    bool checksum_ok() const;
    // The frame: too few bits (fewer than kMinBits), a checksum mismatch, or
    // the bytes.
    Frame finish() const;

private:
    int cells_[kMostBits / 8] = {};
    int bits_ = 0;
};

// Converts a frame for sensor type 11 or 22; DHT_OK with the values, or the
// range check that failed.
int convert(int type, const uint8_t bytes[kFrameBytes], float *temp, float *hum);

// The range checks of a sensor type on values already converted: DHT_OK with
// them in `temp` and `hum`, or the check that failed.
int check_reading(int type, float t, float h, float *temp, float *hum);

}  // namespace dht

#endif
