// The character-device source: the line work of one measurement through the
// kernel's GPIO character device, which timestamps the answer's edges itself.
#ifndef HYGROLET_DHT_CHARDEV_H
#define HYGROLET_DHT_CHARDEV_H

#include <stdint.h>

#include "src/dht_edges.h"

namespace dht {

// Requests `line` of the open chip `chip_fd`, sends the start signal, then,
// in the same request, makes the line an input with edge detection and
// records the answer's edges. Releases the line, an input, in every case.
// Returns DHT_OK with `edges` filled, DHT_ERR_NO_ANSWER, DHT_ERR_LINE_BUSY
// (another process held the line for longer than the wait allows), or
// DHT_ERR_LINE_REQUEST (the kernel refused the line or edge detection on it).
int measure_chardev(int chip_fd, uint8_t line, Edges *edges);

}  // namespace dht

#endif
