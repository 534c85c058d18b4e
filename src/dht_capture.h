// The line work of one measurement: the start signal, the wait for the
// sensor's answer, and the capture of its phases.
#ifndef HYGROLET_DHT_CAPTURE_H
#define HYGROLET_DHT_CAPTURE_H

#include <stdint.h>

#include "src/dht_decode.h"

namespace dht {

// Wakes the sensor on `line` and records its answer. Returns DHT_OK with the
// capture filled in, or DHT_ERR_NO_ANSWER (or DHT_ERR_UNTIMED). Leaves the
// line an input.
int measure(uint8_t line, Capture *capture);

}  // namespace dht

#endif
