// readDHT with its working shown: what the source recorded and the decoding
// decided from.
#ifndef HYGROLET_SRC_MEASURE_READ_H
#define HYGROLET_SRC_MEASURE_READ_H

#include "src/capture/source.h"

namespace dht {

// One measurement as readDHT takes it; `record` keeps what was recorded
// (nothing, if the call was rejected). Where the measurement took two
// captures (the first held for the second to confirm), `held`, if given,
// keeps the first, and `record` the second; else `held` is left unbegun.
int read(int type, int line, Record *record, float *temp, float *hum, Record *held = nullptr);

}  // namespace dht

#endif
