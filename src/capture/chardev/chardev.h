// The character-device source: the line requested from the kernel's GPIO
// character device, which timestamps the answer's falling edges itself.
#ifndef HYGROLET_SRC_CAPTURE_CHARDEV_CHARDEV_H
#define HYGROLET_SRC_CAPTURE_CHARDEV_CHARDEV_H

#include <string>

#include "src/capture/source.h"
#include "src/decode/edges.h"

namespace dht {

// Opens a chip: HYGROLET_GPIOCHIP (a path, or a chip's label or name), else
// the chip whose label names the SoC's GPIO controller, else gpiochip0.
// A measurement requests the line, sends the start signal, then, in the same
// request, makes the line an input with detection of falling edges and records
// the answer's falls; the line is released, an input, in every case. Besides the
// decoding's statuses it returns DHT_ERR_LINE_BUSY (another process held the
// line for longer than the wait allows) or DHT_ERR_LINE_REQUEST (the kernel
// refused the line or edge detection on it). A line driven to power a sensor
// keeps its request, an output, until the process ends.
const CaptureSource &chardev_source();

// The chip, as open found it.
struct Gpiochip {
    int fd = -1;
    std::string path;
    std::string label;
    int lines = 0;  // the chip's lines
};
const Gpiochip &gpiochip();

}  // namespace dht

#endif
