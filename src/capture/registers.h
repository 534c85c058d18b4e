// The register source: the GPIO block mapped into the process, the start
// signal driven through its registers, and the answer's phases timed by
// counting level reads.
#ifndef HYGROLET_SRC_CAPTURE_REGISTERS_H
#define HYGROLET_SRC_CAPTURE_REGISTERS_H

#include "src/capture/source.h"

namespace dht {

// Opens with bcm2835_init. A native caller that mapped the block with
// bcm2835_init itself finds it ready without initDHT.
const CaptureSource &register_source();

}  // namespace dht

#endif
