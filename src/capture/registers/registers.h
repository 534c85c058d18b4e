// The register source: the GPIO block mapped into the process, the start
// signal driven through its registers, and the answer's phases timed by
// counting level reads.
#ifndef HYGROLET_SRC_CAPTURE_REGISTERS_REGISTERS_H
#define HYGROLET_SRC_CAPTURE_REGISTERS_REGISTERS_H

#include "src/capture/registers/realtime.h"
#include "src/capture/source.h"
#include "src/decode/polled.h"

namespace dht {

// What the register source records of one measurement: the answer's phases,
// and how the capture was scheduled.
struct RegisterRecord {
    Polled polled;
    Realtime realtime = Realtime::Off;
};

// Opens with bcm2835_init. A native caller that mapped the block with
// bcm2835_init itself finds it ready without initDHT.
const CaptureSource &register_source();

// The register source's record in `r`; nullptr if it made none there.
inline const RegisterRecord *register_record(const Record &r) { return RecordOf<RegisterRecord>::in(r, register_source()); }

}  // namespace dht

#endif
