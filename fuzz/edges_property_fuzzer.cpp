// A plausible frame's answer, through the kernel's handling of a falls-only
// request (with a later fall's stamp overwriting the pending one's, or the
// later fall lost), decoded: the frame or a refusal, never another reading.
//
// That holds within what the decoding reads loosely: every stamp on time
// (hard interrupts at most kStampOnTimeNs + kMarginOnTimeNs late) but one,
// which may be late, and the threaded handler as late as it likes. Two
// stamps late enough to turn a 0 and a 1 into a 1 and a 0 each can leave
// another frame that fits on time; docs/chardev_sweeps.md gives how often
// that happens in the sweeps, where latencies are random rather than chosen.
//
// The answer is laid out as sensor/dht_datasheet.h gives its parts, each
// drawn from the input within the DHT22's ranges (which hold the DHT11's):
// the line is high when the host lets go of it; after the answer delay the
// sensor pulls it low for the answer's low, lets it rise for the answer's
// high, then for each bit pulls it low for a gap and lets it rise for the
// bit's high part, a 0's or a 1's; after the last bit it holds it low for the
// closing low, then lets go and the line rises for good. The kernel's model
// (sim/hygsim/kernel_edges.h) turns these edges into events for a request of
// falling edges, its latencies drawn from the input, and the events are
// decoded as the character-device source would receive them: numbered from
// 1, stamped in ns, named.
//
// Input, a missing byte reading as 0 unless said otherwise:
//   byte 0      bit 0: a DHT22 (else a DHT11); bit 1: a DHT22's temperature
//               below zero in two's complement (else sign and magnitude);
//               bit 2: Raspberry Pi's bank handler; bit 3: a 1 us
//               clocksource; bit 4: one late hard interrupt; bit 5: a fall
//               while the threaded handler is pending is lost (else its
//               stamp overwrites the pending one's)
//   bytes 1-4   humidity and temperature, two bytes each, folded into the
//               type's plausible readings; byte 4 of the frame is their checksum
//   bytes 5-9   hard interrupt latency: its largest up to the decoding's
//               looser on-time bound, then its p99.9, p99, p50 and p0, each
//               a share of the one before
//   bytes 10-14 threaded handler's latency likewise, up to 300 us
//   byte 15     the bank handler's time, up to 8 us
//   bytes 16-18 one late hard interrupt: which event (a share of them), and
//               how late its stamp (10 to 40 us, before the next event's)
//   bytes 19-20 when edge detection came on after the release, up to 500 us
//   84 bytes    the answer's parts in turn, each from its shortest (0) to its
//               longest (255); a missing one at its middle
//   the rest    the kernel's draws, two bytes each as a share of 65536; 0.5
//               once the input is spent
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "hygrolet/dht.h"
#include "hygrolet/status.h"
#include "sim/hygsim/kernel_edges.h"
#include "src/decode/polled.h"
#include "src/decode/edges.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

constexpr int64_t kUs = 1000;
constexpr int64_t kReleasedNs = 1000000000;

class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    int byte(int otherwise = 0) { return at_ < size_ ? data_[at_++] : otherwise; }
    int word() { return (byte() << 8) | byte(); }
    // A share of [0, 1) from the next two bytes, or the middle once spent.
    double share() { return at_ + 2 <= size_ ? word() / 65536.0 : 0.5; }
    // From `lo` to `hi` by the next byte, or `otherwise` once spent.
    int64_t within(int64_t lo, int64_t hi, int otherwise = 0) { return lo + (hi - lo) * byte(otherwise) / 255; }

private:
    const uint8_t *data_;
    size_t size_, at_ = 0;
};

// A plausible reading for the type, with its checksum.
void reading(Input &in, int type, bool twos_complement, uint8_t b[dht::kFrameBytes]) {
    const int humidity = in.word() % 1001;  // tenths of a percent, at most 100 %
    if (type == DHT11) {
        // Whole units and tenths; the temperature's sign in the top bit.
        const int tenths = in.word() % 1001 - 300;  // -30.0 to 70.0 C
        const int size = tenths < 0 ? -tenths : tenths;
        b[0] = uint8_t(humidity / 10);
        b[1] = uint8_t(humidity % 10);
        b[2] = uint8_t(size / 10);
        b[3] = uint8_t((size % 10) | (tenths < 0 ? 0x80 : 0));
    } else {
        const int tenths = in.word() % 1401 - 500;  // -50.0 to 90.0 C
        const int raw = tenths >= 0 ? tenths : twos_complement ? 0x10000 + tenths : 0x8000 | -tenths;
        b[0] = uint8_t(humidity >> 8);
        b[1] = uint8_t(humidity);
        b[2] = uint8_t(raw >> 8);
        b[3] = uint8_t(raw);
    }
    b[dht::kChecksumByte] = uint8_t(b[0] + b[1] + b[2] + b[3]);
}

// A latency's quantiles from the largest down, each a share of the one above.
hygsim::Quantiles quantiles(Input &in, int64_t most) {
    hygsim::Quantiles q;
    q.max = in.within(0, most);
    q.p999 = in.within(0, q.max);
    q.p99 = in.within(0, q.p999);
    q.p50 = in.within(0, q.p99);
    q.p0 = in.within(0, q.p50);
    return q;
}

// The line's edges for the frame, from the release at 0.
std::vector<hygsim::LineEdge> answer(Input &in, const uint8_t frame[dht::kFrameBytes]) {
    const dht::Parts &d = dht::kDht22Parts;
    auto part = [&](const dht::Range &r) { return in.within(r.min_ns, r.max_ns, 128); };
    std::vector<hygsim::LineEdge> edges;
    int64_t at = part(d.answer_delay);
    edges.push_back({at, false});
    at += part(d.answer_low);
    edges.push_back({at, true});
    at += part(d.answer_high);
    for (int k = 0; k < dht::kFrameBits; ++k) {
        edges.push_back({at, false});
        at += part(d.gap);
        edges.push_back({at, true});
        const bool one = dht::frame_bit(frame, k);
        at += part(one ? d.one_high : d.zero_high);
    }
    edges.push_back({at, false});
    at += part(d.closing_low);
    edges.push_back({at, true});
    return edges;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    const int flags = in.byte();
    const int type = (flags & 1) ? DHT22 : DHT11;
    uint8_t frame[dht::kFrameBytes];
    reading(in, type, flags & 2, frame);
    float temp, hum;
    check(dht::convert(type, frame, &temp, &hum) == DHT_OK);

    hygsim::KernelTiming t;
    t.irq = quantiles(in, dht::kStampOnTimeNs + dht::kMarginOnTimeNs);
    t.thread = quantiles(in, 300 * kUs);
    t.bank_handler = flags & 4;
    t.bank_handling = in.within(0, 8 * kUs);
    t.stamp_quantum = (flags & 8) ? kUs : 1;
    t.masks = flags & 32;
    const int late_share = in.byte();
    const int64_t late_ns = in.within(10 * kUs, 40 * kUs);
    // The ioctl that lets the line go: it rises as the ioctl begins, and
    // detection is on by its end, or later.
    const int64_t ioctl_ns = in.byte() * 400;
    const int64_t detect_on = ioctl_ns + (in.word() * 500 * kUs) / 65535;

    const std::vector<hygsim::LineEdge> edges = answer(in, frame);
    const std::vector<hygsim::KernelEvent> events =
        hygsim::kernel_events(edges, hygsim::Detect::Falling, detect_on, t, [&] { return in.share(); });

    dht::Edges e;
    e.release_before_ns = kReleasedNs;
    e.release_after_ns = kReleasedNs + ioctl_ns;
    for (const hygsim::KernelEvent &k : events) {
        if (e.count < dht::kEventBufferEvents)
            e.edge[e.count++] = dht::Edge{kReleasedNs + k.stamp, uint32_t(e.events + 1), k.rising};
        ++e.events;
    }
    if ((flags & 16) && e.count > 0) {
        dht::Edge &late = e.edge[late_share * e.count / 256];
        const dht::Edge *next = &late + 1 < e.edge + e.count ? &late + 1 : nullptr;
        late.ns = next ? std::min(late.ns + late_ns, next->ns - 1) : late.ns + late_ns;
    }

    // A frame that is not the one sent is given only when it fits no reading
    // of the type, so that converting it says why it is refused.
    const dht::Frame f = dht::decode_edges(e, type);
    check(f.status < 0 || memcmp(f.bytes, frame, sizeof frame) == 0 || dht::convert(type, f.bytes, &temp, &hum) != DHT_OK);
    return 0;
}
