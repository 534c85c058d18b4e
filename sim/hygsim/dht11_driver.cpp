/*
 * Answers reads and listings of sysfs paths from the simulated board's state. A read first tries
 * the path as an IIO device's, whose value files may run a measurement that takes time on the
 * board's clock, and otherwise as a GPIO controller's device tree node. Both sides build their
 * phandles from the same base, so a caller can match a device's line to its controller. Failures
 * come back as -1 with errno set.
 */
#include "sim/hygsim/dht11_driver.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "clock/units.h"
#include "sim/hygsim/board.h"

namespace hygsim {

namespace {

constexpr char kIio[] = "/sys/bus/iio/devices";
constexpr char kGpio[] = "/sys/bus/gpio/devices";
constexpr int64_t kValidNs = 2 * units::kNsPerS;       // DHT11_DATA_VALID_TIME
constexpr int64_t kStartLowUs = 18000;                 // DHT11_START_TRANSMISSION
constexpr int64_t kEdgesTimeoutNs = units::kNsPerS;    // wait_for_completion_killable_timeout(HZ)
constexpr int64_t kAnswerNs = 5 * units::kNsPerMs;
constexpr uint32_t kFirstPhandle = 0x100;

// A buffer smaller than the text gets only its beginning. No terminating zero is added, so the
// caller must go by the count returned.
ssize_t give(const std::string &text, void *buffer, size_t size) {
    const size_t n = text.size() < size ? text.size() : size;
    memcpy(buffer, text.data(), n);
    return ssize_t(n);
}

ssize_t fail(int error) {
    errno = error;
    return -1;
}

// Device tree cells are big-endian, so shifts lay out the bytes whatever the host's own order:
// 0x101 becomes 00 00 01 01.
std::string be32(uint32_t value) {
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return std::string(bytes, 4);
}

// "iio:device3/name" after the folder: the device's index and what follows.
bool device_path(const std::string &path, int *index, std::string *rest) {
    const std::string folder = std::string(kIio) + "/iio:device";
    if (path.compare(0, folder.size(), folder) != 0) return false;
    int used = 0;
    // %n stores how many characters the number took and is not counted in sscanf's result, hence
    // the 1. From "3/name" come index 3, used 1 and the rest "/name". A negative number parses
    // too, so the caller checks the range.
    if (sscanf(path.c_str() + folder.size(), "%d%n", index, &used) != 1) return false;
    *rest = path.substr(folder.size() + size_t(used));
    return true;
}

}  // namespace

Dht11Driver::Dht11Driver() : keeps_ns(kValidNs) {}

// IIO numbers a new device with the lowest index that no device holds: one
// removed leaves its index to the next.
int Dht11Driver::add(int line, int controller) {
    for (size_t i = 0; i < devices_.size(); ++i)
        if (!devices_[i].present) {
            // The whole entry is replaced, which puts measured_at back to -1: the new device
            // cannot serve values its predecessor measured.
            devices_[i] = Device{line, controller};
            return int(i);
        }
    devices_.push_back(Device{line, controller});
    return int(devices_.size()) - 1;
}

void Dht11Driver::remove(int index) {
    // The entry is only marked, because erasing it would shift the indexes of the devices behind
    // it.
    if (index >= 0 && size_t(index) < devices_.size()) devices_[size_t(index)].present = false;
}

// As dht11_read_raw: a fresh measurement only when the last is 2 s old.
int Dht11Driver::measure(Board &board, Device &d) {
    // A failed measurement leaves measured_at alone, so the next read tries again at once instead
    // of waiting out keeps_ns.
    if (d.measured_at >= 0 && board.clock_ns() < d.measured_at + keeps_ns) return 0;
    ++measurements;
    board.sleep_us(kStartLowUs);
    if (slow_ns > 0) board.wait_ns(slow_ns);
    const DhtScript &s = board.sensor.script;
    // Asked only after the start low and any slowness have passed on the clock, so a sensor whose
    // power-on wait ends meanwhile still answers.
    const bool answers =
        board.sensor_line == d.line && s.fault == Fault::None && board.sensor.awake(board.clock_ns()) && s.bits >= 40;
    if (error != 0 || !answers) {
        board.wait_ns(error == 0 || error == ETIMEDOUT ? kEdgesTimeoutNs : kAnswerNs);
        return error != 0 ? error : ETIMEDOUT;
    }
    board.wait_ns(kAnswerNs);
    const uint8_t hum_int = s.frame[0], hum_dec = s.frame[1], temp_int = s.frame[2], temp_dec = s.frame[3];
    // The fifth byte must be the low eight bits of the others' sum: 02 + 8C + 01 + 5F gives EE.
    if (((hum_int + hum_dec + temp_int + temp_dec) & 0xFF) != s.frame[4]) return EIO;
    if (hum_int < 4) {
        // Tenths with the sign in the top bit, scaled to thousandths: 01 5F is 351 tenths, so
        // 35100, and 81 5F is -35100.
        d.temperature = (((temp_int & 0x7F) << 8) + temp_dec) * ((temp_int & 0x80) ? -100 : 100);
        d.humidity = ((hum_int << 8) + hum_dec) * 100;
    } else if (temp_dec == 0 && hum_dec == 0) {
        d.temperature = temp_int * 1000;
        d.humidity = hum_int * 1000;
    } else {
        return EIO;
    }
    d.measured_at = board.clock_ns();
    return 0;
}

ssize_t Dht11Driver::read(Board &board, const std::string &path, void *buffer, size_t size) {
    int index = -1;
    std::string rest;
    if (device_path(path, &index, &rest)) {
        if (index < 0 || size_t(index) >= devices_.size() || !devices_[size_t(index)].present) return fail(ENOENT);
        Device &d = devices_[size_t(index)];
        if (rest == "/name") return give("dht11@" + std::to_string(d.line) + "\n", buffer, size);
        if (rest == "/of_node/gpios") return give(be32(kFirstPhandle + uint32_t(d.controller)) +
                                                         be32(uint32_t(d.line)) + be32(0), buffer, size);
        const bool temperature = rest == "/in_temp_input";
        if (!temperature && rest != "/in_humidityrelative_input") return fail(ENOENT);
        // Temperature and humidity share one measurement, so reading the second within keeps_ns of
        // the first sends no new start signal.
        if (const int failed = measure(board, d)) return fail(failed);
        return give(std::to_string(temperature ? d.temperature : d.humidity) + "\n", buffer, size);
    }
    // The GPIO controllers' device tree nodes: the SoC's, and expanders.
    int chip = -1;
    const std::string folder = std::string(kGpio) + "/gpiochip";
    int used = 0;
    if (path.compare(0, folder.size(), folder) != 0 ||
        sscanf(path.c_str() + folder.size(), "%d%n", &chip, &used) != 1 || chip < 0 ||
        chip >= board.chip.settings.chips)
        return fail(ENOENT);
    rest = path.substr(folder.size() + size_t(used));
    if (rest == "/of_node/phandle") return give(be32(kFirstPhandle + uint32_t(chip)), buffer, size);
    if (rest != "/of_node/compatible") return fail(ENOENT);
    const bool soc = chip == board.chip.settings.soc_chip;
    const char *compatible = !soc ? "hygsim,expander" : board.user_lines < kRegisterLines ? "raspberrypi,rp1-gpio"
                                                                                         : "brcm,bcm2835-gpio";
    // The zero that ends the string is part of the property, so it is appended and counted in the
    // length.
    return give(std::string(compatible) + '\0', buffer, size);
}

int Dht11Driver::list(Board &board, const std::string &path, char *names, size_t size) {
    std::string text;
    int count = 0;
    if (path == kIio) {
        for (size_t i = 0; i < devices_.size(); ++i)
            if (devices_[i].present) text += "iio:device" + std::to_string(i) + "\n", ++count;
    } else if (path == kGpio) {
        for (int i = 0; i < board.chip.settings.chips; ++i) text += "gpiochip" + std::to_string(i) + "\n", ++count;
    } else {
        errno = ENOENT;
        return -1;
    }
    // A list that does not fit fails whole, since a cut one could end in half a name.
    if (text.size() > size) {
        errno = ENOSPC;
        return -1;
    }
    memcpy(names, text.data(), text.size());
    return count;
}

}  // namespace hygsim
