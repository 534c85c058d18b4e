// The kernel's dht11 driver (drivers/iio/humidity/dht11.c) as sysfs shows it:
// its IIO devices, each with the GPIO line its device tree node names, and
// the GPIO controllers' nodes that such a line refers to.
//
// Reading a device's in_temp_input or in_humidityrelative_input takes a
// measurement unless the last one is under 2 s old: the driver holds the line
// low for 18 ms, then waits up to 1 s for the answer's edges, and keeps the
// values it decoded in thousandths. It tells a DHT11 from a DHT22 itself
// (humidity's whole part under 4: a DHT22), and refuses a DHT11 frame with
// tenths in it. Its failures are errno values: ETIMEDOUT (too few edges, or
// none), EIO (a checksum, lost sync, a frame it cannot read), EAGAIN (a timer
// too coarse); a removed device is ENODEV.
#ifndef HYGROLET_SIM_HYGSIM_DHT11_DRIVER_H
#define HYGROLET_SIM_HYGSIM_DHT11_DRIVER_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace hygsim {

class Board;

class Dht11Driver {
public:
    Dht11Driver();
    // A device on `line` of chip `controller` (/dev/gpiochipN's); its index.
    int add(int line, int controller);
    // The device is unbound: it vanishes from sysfs.
    void remove(int index);

    int error = 0;            // every measurement fails with this errno; 0: as the sensor answers
    int64_t slow_ns = 0;      // a measurement takes this much longer
    int64_t keeps_ns;         // how long it keeps a measurement's values (2 s, as the driver)
    int measurements = 0;     // taken since power-on

    // The calls of gpio/sysfs.h on the modelled paths.
    ssize_t read(Board &board, const std::string &path, void *buffer, size_t size);
    int list(Board &board, const std::string &path, char *names, size_t size);

private:
    struct Device {
        int line;
        int controller;
        bool present = true;
        int64_t measured_at = -1;  // board clock of the last good measurement
        int temperature = 0, humidity = 0;  // thousandths
    };
    int measure(Board &board, Device &device);

    std::vector<Device> devices_;
};

}  // namespace hygsim

#endif
