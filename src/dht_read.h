// readDHT with its working shown: the capture it decided from.
#ifndef HYGROLET_DHT_READ_H
#define HYGROLET_DHT_READ_H

#include "src/dht_decode.h"

namespace dht {

// One measurement as readDHT takes it; `capture` keeps what was recorded
// (nothing, if the call was rejected).
int read(int type, int pin, Capture *capture, float *temp, float *hum);

}  // namespace dht

#endif
