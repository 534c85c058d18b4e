// The kernel's own dht11 driver as a source (drivers/iio/humidity/dht11.c,
// bound by a device tree node such as dtoverlay=dht11,gpiopin=4 gives). It
// owns its line: the kernel sends the start signal, stamps each edge and reads
// the level in its hard interrupt handler, decodes the frame and keeps the
// values, in thousandths, for 2 s. A reading on such a line goes through the
// driver, whatever source measures the other lines; nothing else drives it.
#ifndef HYGROLET_SRC_CAPTURE_KERNEL_DRIVER_KERNEL_DRIVER_H
#define HYGROLET_SRC_CAPTURE_KERNEL_DRIVER_KERNEL_DRIVER_H

#include <stdint.h>

#include "src/capture/source.h"

namespace dht {

// What the driver gave for one measurement.
struct DriverRecord {
    char device[32] = {};            // "iio:device0"
    int error = 0;                   // errno of the read that failed; 0 if none did
    long temperature = 0;            // in_temp_input, thousandths of a degree
    long humidity = 0;               // in_humidityrelative_input, thousandths of a percent
    int64_t second_read_ns = 0;      // how long reading the second value took
};

// HYGROLET_GPIO_SOURCE=driver: the driver's lines, and no other. Whatever
// source opened, it claims the lines it owns, on that source's controller.
const CaptureSource &kernel_driver_source();

}  // namespace dht

#endif
