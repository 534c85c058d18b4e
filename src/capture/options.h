// What the caller asks of GPIO access, read from the environment once, at
// initDHT (src/measure/environment.cpp), and handed to the sources' open.
#ifndef HYGROLET_SRC_CAPTURE_OPTIONS_H
#define HYGROLET_SRC_CAPTURE_OPTIONS_H

#include <string>

namespace dht {

struct Options {
    std::string source;    // HYGROLET_GPIO_SOURCE: that source only; "" the first that opens
    std::string gpiochip;  // HYGROLET_GPIOCHIP: the character device's chip, a path or a label or name
    bool realtime = false; // HYGROLET_REALTIME=1: the register source captures at SCHED_FIFO
};

}  // namespace dht

#endif
