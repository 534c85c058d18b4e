// The kernel's dht11 driver through sysfs (gpio/sysfs.h). Its devices are IIO
// devices named for their device tree node ("dht11@4", or "dht11"); the node
// (of_node) gives the line as `gpios`: the controller's phandle, the line,
// flags, as big-endian 32-bit cells. A line counts only on the controller whose numbering the caller
// uses: a board may have several.
//
// Reading in_temp_input starts a measurement (unless the last is under 2 s
// old); in_humidityrelative_input, read at once after it, gives the same
// measurement's humidity from the driver's cache.
#include "src/capture/kernel_driver/kernel_driver.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "clock/clock.h"
#include "devicetree/cells.h"
#include "devicetree/socs.h"
#include "clock/units.h"
#include "gpio/sysfs.h"
#include "hygrolet/status.h"
#include "src/capture/source.h"
#include "src/capture/text.h"

namespace dht {

namespace {

constexpr char kIioDevices[] = "/sys/bus/iio/devices";
constexpr char kGpioDevices[] = "/sys/bus/gpio/devices";
constexpr char kDriverName[] = "dht11";


// A value read from the driver's cache takes microseconds; a read this long
// took a measurement of its own, so the two values are of two measurements.
constexpr int64_t kCachedReadNs = 10 * units::kNsPerMs;
constexpr size_t kListBytes = 4096;
// A folder of sysfs lists at most this much: a few thousand devices.
constexpr size_t kListMostBytes = 1 << 20;
constexpr double kThousandths = 1000.0;

struct Device {
    int line;
    uint32_t controller;  // the phandle its node names
    std::string name;     // iio:deviceN
};
std::vector<Device> devices;

std::vector<std::string> names_in(const std::string &folder) {
    std::vector<std::string> names;
    // Zeroed, and one byte short of it: the names end where the bytes do.
    std::vector<char> listing(kListBytes);
    while (hygrolet_sysfs_list(folder.c_str(), listing.data(), listing.size() - 1) < 0) {
        if (errno != ENOSPC || listing.size() >= kListMostBytes) return names;
        listing.assign(listing.size() * 2, '\0');
    }
    const char *end = listing.data() + listing.size();
    for (const char *p = listing.data(); p < end && *p;) {
        const char *newline = static_cast<const char *>(memchr(p, '\n', size_t(end - p)));
        if (!newline) break;
        names.emplace_back(p, newline);
        p = newline + 1;
    }
    return names;
}

// The file's bytes; false if it cannot be read.
bool contents(const std::string &path, std::string *bytes) {
    char buffer[256];
    const ssize_t got = hygrolet_sysfs_read(path.c_str(), buffer, sizeof buffer);
    if (got < 0) return false;
    bytes->assign(buffer, size_t(got));
    return true;
}

uint32_t be32(const std::string &bytes, size_t cell) { return uint32_t(devicetree::cells(bytes, cell, 1)); }

// The SoC's GPIO controller, whose numbering the registers use.
bool soc_controller(const std::string &compatible) {
    for (const std::string &one : devicetree::strings(compatible))
        for (const devicetree::Soc &soc : devicetree::kSocs)
            if (one == soc.gpio_compatible) return true;
    return false;
}

// The phandle of the controller `gpiochip` is, or of the SoC's for "".
bool controller_phandle(const std::string &gpiochip, uint32_t *phandle) {
    for (const std::string &chip : names_in(kGpioDevices)) {
        const std::string node = std::string(kGpioDevices) + "/" + chip + "/of_node/";
        std::string compatible, bytes;
        if (gpiochip.empty() ? !(contents(node + "compatible", &compatible) && soc_controller(compatible))
                             : chip != gpiochip)
            continue;
        if (!contents(node + "phandle", &bytes) || bytes.size() < 4) return false;
        *phandle = be32(bytes, 0);
        return true;
    }
    return false;
}

// "dht11", or "dht11@4" as the node is named, ended by a line end.
bool dht11_device(const std::string &name) {
    const size_t n = strlen(kDriverName);
    return name.compare(0, n, kDriverName) == 0 &&
           (name.size() == n || name[n] == '\n' || name[n] == '@');
}

const Device *owner(int line) {
    for (const Device &d : devices)
        if (d.line == line) return &d;
    return nullptr;
}

int status_of(int error) {
    switch (error) {
    case ETIMEDOUT: return DHT_ERR_DRIVER_NO_ANSWER;
    case EAGAIN: return DHT_ERR_DRIVER_TIMER;
    case ENODEV:
    case ENOENT: return DHT_ERR_DRIVER_GONE;
    default: return DHT_ERR_DRIVER_FAILED;
    }
}

// One value in thousandths; false with errno set, or EIO for text that is
// not a number.
bool read_value(const std::string &path, long *value) {
    std::string text;
    if (!contents(path, &text)) return false;
    char *end = nullptr;
    errno = 0;
    *value = strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || (*end != '\n' && *end != '\0')) {
        errno = EIO;
        return false;
    }
    return true;
}

// The line a device's node names on its controller, or false: not the
// driver's device, no such node, or a cell that is no line number.
bool device_line(const std::string &folder, uint32_t *controller, int *line) {
    std::string driver, gpios;
    if (!contents(folder + "name", &driver) || !dht11_device(driver)) return false;
    if (!contents(folder + "of_node/gpios", &gpios) || gpios.size() < 8 || be32(gpios, 1) > DHT_LINE_MOST) return false;
    *controller = be32(gpios, 0);
    *line = int(be32(gpios, 1));
    return true;
}

// Finds the driver's devices whose line is on the GPIO controller that
// `gpiochip` ("gpiochip0") is, or, for "", on the SoC's GPIO controller: the
// lines' numbers are that controller's. True if there is any; false with why
// not.
bool find_driver_devices(const std::string &gpiochip, std::string *why) {
    devices.clear();
    uint32_t controller = 0;
    const bool numbered = controller_phandle(gpiochip, &controller);
    for (const std::string &name : names_in(kIioDevices)) {
        uint32_t on = 0;
        int line = -1;
        if (numbered && device_line(std::string(kIioDevices) + "/" + name + "/", &on, &line) && on == controller)
            devices.push_back(Device{line, controller, name});
    }
    if (!devices.empty()) return true;
    *why = "no device of the kernel's dht11 driver on " + (gpiochip.empty() ? std::string("the SoC's GPIO controller")
                                                                             : gpiochip);
    return false;
}

int measure(int line, Record *r) {
    const Device *device = owner(line);
    if (!device) return DHT_ERR_BAD_PIN;
    DriverRecord &d = RecordOf<DriverRecord>::begin(r, kernel_driver_source());
    snprintf(d.device, sizeof d.device, "%s", device->name.c_str());
    const std::string folder = std::string(kIioDevices) + "/" + device->name + "/";
    // IIO gives a removed device's index to the next: the index found at
    // init must still be the driver's device for this line.
    uint32_t controller = 0;
    int now_line = -1;
    if (!device_line(folder, &controller, &now_line) || controller != device->controller || now_line != line)
        return DHT_ERR_DRIVER_GONE;
    if (!read_value(folder + "in_temp_input", &d.temperature)) {
        d.error = errno;
        return status_of(d.error);
    }
    const int64_t before = hygrolet_now_ns();
    const bool got = read_value(folder + "in_humidityrelative_input", &d.humidity);
    d.second_read_ns = hygrolet_now_ns() - before;
    if (!got) {
        d.error = errno;
        return status_of(d.error);
    }
    if (d.second_read_ns > kCachedReadNs) return DHT_ERR_DRIVER_MIXED;
    return DHT_OK;
}

// Thousandths to the float the routine's own decoding gives for the same
// frame: both divisions round the same exact quotient.
Answer answer(const Record &r, int, const Range *) {
    const DriverRecord &d = *RecordOf<DriverRecord>::in(r, kernel_driver_source());
    Answer a;
    a.converted = true;
    a.temp = float(double(d.temperature) / kThousandths);
    a.hum = float(double(d.humidity) / kThousandths);
    return a;
}

std::string describe(const Record &r, int, int line) {
    std::string text;
    const DriverRecord *d = RecordOf<DriverRecord>::in(r, kernel_driver_source());
    appendf(&text, "source: kernel dht11 driver (%s), line %d\n", d ? d->device : "no device", line);
    if (!d) return text;
    if (d->error != 0) appendf(&text, "driver error: %s\n", strerror(d->error));
    appendf(&text, "in_temp_input: %ld\nin_humidityrelative_input: %ld (read in %lld us)\n", d->temperature,
            d->humidity, static_cast<long long>(d->second_read_ns / units::kNsPerUs));
    return text;
}

// Its own lines on the SoC's controller.
bool open_driver(const Options &, std::string *why) { return find_driver_devices("", why); }

void close_driver() { devices.clear(); }

bool ready() { return !devices.empty(); }

int lines() {
    int most = -1;
    for (const Device &d : devices) most = d.line > most ? d.line : most;
    return most + 1;
}

bool claims(int line) { return owner(line) != nullptr; }

std::string where(int line) {
    const Device *d = owner(line);
    return d ? d->name : std::string();
}

// Its devices' lines are the SoC controller's when it opened itself.
std::string controller() { return ""; }

void follow(const std::string &controller) {
    std::string none;
    find_driver_devices(controller, &none);
}

// The driver serialises its own measurements. Its line is the driver's to
// drive, and no other line is the driver's: it drives none.
constexpr CaptureSource kernel_driver() {
    CaptureSource s{};
    s.name = "driver";
    s.title = "kernel dht11 driver";
    s.needs_line_lock = false;
    s.confirms_late_frames = false;  // the driver times the answer itself
    s.open = open_driver;
    s.close = close_driver;
    s.ready = ready;
    s.lines = lines;
    s.claims = claims;
    s.where = where;
    s.controller = controller;
    s.follow = follow;
    s.measure = measure;
    s.drive = nullptr;
    s.answer = answer;
    s.describe = describe;
    return s;
}
constexpr CaptureSource kKernelDriver = kernel_driver();

}  // namespace

const CaptureSource &kernel_driver_source() { return kKernelDriver; }

}  // namespace dht
