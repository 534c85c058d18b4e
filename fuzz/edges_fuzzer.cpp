// Arbitrary edge-event lists, decoded: mostly falls, as a falls-only request
// gives them, with now and then an event named rising.
//
// Input: one byte whose low bit chooses the sensor type (1: DHT22), one for
// the first event's number, one for how many events were read besides those
// kept (signed: count plus it, at least 0), six for the release time (ns);
// then three bytes an event: a 16-bit step from the previous stamp (from the
// release time for the first), and a byte whose bits 0-1 both set name the
// event rising, bit 1 alone makes the step backwards, bits 2-3 scale it by 1, 16, 256 or 4096 ns,
// and bits 4-7 give the step in its number from the previous event's.
//
// Checked on every input: the status is one that decode_edges gives; a frame
// comes with a matching checksum; decoding the same events twice gives the
// same answer; and so do those checks with a delay the line's sensor has
// shown, where a timed answer's delay is a range and comes with a calm frame.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "hygrolet/dht.h"
#include "hygrolet/status.h"
#include "src/decode/edges.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

bool edges_status(int status) {
    switch (status) {
    case DHT_OK:
    case DHT_ERR_NO_ANSWER:
    case DHT_ERR_TOO_FEW_BITS:
    case DHT_ERR_EVENTS_LOST:
    case DHT_ERR_INCONSISTENT:
    case DHT_ERR_CHECKSUM:
    case DHT_ERR_AMBIGUOUS:
    case DHT_ERR_OTHER_TYPE:
        return true;
    default:
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    constexpr size_t kHeader = 9, kPerEvent = 3;
    if (size < kHeader) return 0;
    const int type = (data[0] & 1) ? DHT22 : DHT11;
    uint32_t seqno = data[1];
    const int unkept = int8_t(data[2]);
    int64_t at = 0;
    for (int i = 3; i < 9; ++i) at = (at << 8) | data[i];
    dht::Edges e;
    e.release_before_ns = e.release_after_ns = at;
    data += kHeader;
    size -= kHeader;
    for (; size >= kPerEvent && e.count < dht::kEventBufferEvents; data += kPerEvent, size -= kPerEvent) {
        const uint8_t how = data[2];
        const int64_t step = int64_t((data[0] << 8) | data[1]) << (4 * ((how >> 2) & 3));
        const bool rising = (how & 3) == 3;
        at = int64_t(uint64_t(at) + ((how & 3) == 2 ? -uint64_t(step) : uint64_t(step)));
        if (e.count > 0) seqno += how >> 4;
        e.edge[e.count++] = dht::Edge{at, seqno, rising};
    }
    e.events = e.count + unkept < 0 ? 0 : e.count + unkept;

    const dht::Frame f = dht::decode_edges(e, type);
    check(edges_status(f.status));
    if (f.status == DHT_OK)
        check(f.bytes[dht::kChecksumByte] == ((f.bytes[0] + f.bytes[1] + f.bytes[2] + f.bytes[3]) & 0xFF));
    const dht::Frame again = dht::decode_edges(e, type);
    check(again.status == f.status && again.bits == f.bits && memcmp(again.bytes, f.bytes, sizeof f.bytes) == 0);

    const dht::Range shown = {20000, 50000};
    dht::RecordTiming timing;
    const dht::Frame settled = dht::decode_edges(e, type, &timing, &shown);
    check(edges_status(settled.status));
    if (settled.status == DHT_OK)
        check(settled.bytes[dht::kChecksumByte] ==
              ((settled.bytes[0] + settled.bytes[1] + settled.bytes[2] + settled.bytes[3]) & 0xFF));
    check(!timing.answer_timed || (timing.calm && timing.answer_delay.min_ns <= timing.answer_delay.max_ns));
    check(settled.status == DHT_OK || !timing.calm);
    return 0;
}
