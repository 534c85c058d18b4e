// The capture sources, in the order initDHT tries them.
#ifndef HYGROLET_SRC_MEASURE_SOURCES_H
#define HYGROLET_SRC_MEASURE_SOURCES_H

#include <stddef.h>

#include "src/capture/source.h"

namespace dht {

struct SourceTable {
    const CaptureSource *const *begin() const { return first; }
    const CaptureSource *const *end() const { return first + count; }
    const CaptureSource *const *first;
    size_t count;
};

// Every source; the first is the one that a native caller can open without
// initDHT (libbcm2835's bcm2835_init maps the registers).
SourceTable sources();

}  // namespace dht

#endif
