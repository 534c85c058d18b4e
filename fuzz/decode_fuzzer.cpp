// Arbitrary phase records, decoded.
//
// Input: two bytes for the measured cost of a read (in ns, at least 1), one
// for the cost of a clock read, one whose low bit says whether the last phase
// timed out; then four bytes a phase: its level (top bit of the first), its
// polls (the rest of the first two bytes), and its clock time as a signed
// difference from what its polls account for at the measured cost.
//
// Checked on every input: the status is one that decoding gives; a frame
// comes only with at least 39 bits and a matching checksum; and decoding the
// same records twice gives the same answer.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "hygrolet/status.h"
#include "src/decode/polled.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

bool decoding_status(int status) {
    switch (status) {
    case DHT_OK:
    case DHT_ERR_TOO_FEW_BITS:
    case DHT_ERR_CHECKSUM:
    case DHT_ERR_LOST_STEP:
    case DHT_ERR_TOO_SLOW:
    case DHT_ERR_UNTIMED:
    case DHT_ERR_STALLED:
    case DHT_ERR_INCONSISTENT:
        return true;
    default:
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    dht::Polled c;
    c.read_ns = double((data[0] << 8) | data[1]);
    c.clock_ns = data[2];
    c.timed_out = data[3] & 1;
    data += 4;
    size -= 4;
    for (; size >= 4 && c.phases < dht::kMaxPhases; data += 4, size -= 4) {
        const int polls = ((data[0] & 0x7F) << 8) | data[1];
        const int16_t skew = int16_t((data[2] << 8) | data[3]);
        const int64_t ns = int64_t((polls + 2) * c.read_ns) + c.clock_ns + skew * 16;
        c.phase[c.phases++] = dht::Phase{data[0] >> 7, polls, ns < 0 ? 0 : ns};
    }

    const dht::Frame f = dht::decode_polled(c);
    check(decoding_status(f.status));
    if (f.status == DHT_OK) {
        check(f.bits >= dht::kMinBits);
        check(f.bytes[dht::kChecksumByte] == ((f.bytes[0] + f.bytes[1] + f.bytes[2] + f.bytes[3]) & 0xFF));
    }
    const dht::Frame again = dht::decode_polled(c);
    check(again.status == f.status && memcmp(again.bytes, f.bytes, sizeof f.bytes) == 0);
    return 0;
}
