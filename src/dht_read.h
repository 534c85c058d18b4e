// readDHT with its working shown: what the source recorded and the decoding
// decided from.
#ifndef HYGROLET_DHT_READ_H
#define HYGROLET_DHT_READ_H

#include "src/dht_decode.h"
#include "src/dht_edges.h"
#include "src/dht_source.h"

namespace dht {

// What one measurement recorded: the source, the character device's edges if
// it measured, and the phases the decoding read.
struct Record {
    Source source = Source::None;
    Edges edges;
    Capture capture;
};

// One measurement as readDHT takes it; `record` keeps what was recorded
// (nothing, if the call was rejected).
int read(int type, int pin, Record *record, float *temp, float *hum);

}  // namespace dht

#endif
