#include "src/dht_source.h"

#include <errno.h>
#include <linux/gpio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "gpio/chip.h"
#include "gpio/gpio.h"

namespace dht {

namespace {

Source chosen = Source::None;
Chip opened;

// The labels that the kernel's pin controller drivers give the SoC's GPIO
// lines: BCM2835-2837 (drivers/pinctrl/bcm/pinctrl-bcm2835.c), BCM2711 (the
// same driver), and the Raspberry Pi 5's RP1.
constexpr const char *kSocLabels[] = {"pinctrl-bcm2835", "pinctrl-bcm2711", "pinctrl-rp1"};
constexpr char kRp1Label[] = "pinctrl-rp1";
constexpr int kRp1HeaderLines = 28;
constexpr int kMaxChips = 64;

bool is_soc(const std::string &label) {
    for (const char *soc : kSocLabels)
        if (label == soc) return true;
    return false;
}

// Opens a chip and asks it its name, label and lines.
bool open_chip(const std::string &path, Chip *c, std::string *name, std::string *why) {
    const int fd = hygrolet_chip_open(path.c_str());
    if (fd < 0) {
        *why = path + ": " + strerror(errno);
        return false;
    }
    gpiochip_info info;
    memset(&info, 0, sizeof info);
    if (hygrolet_chip_ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info) != 0) {
        *why = path + ": not a GPIO chip (" + strerror(errno) + ")";
        hygrolet_chip_close(fd);
        return false;
    }
    info.name[sizeof info.name - 1] = info.label[sizeof info.label - 1] = '\0';
    *c = Chip{fd, path, info.label, int(info.lines)};
    *name = info.name;
    return true;
}

// Finds the chip: the one named, else the SoC's, else gpiochip0.
bool find_chip(Chip *found, std::string *why) {
    const char *wanted = getenv("HYGROLET_GPIOCHIP");
    if (wanted && strchr(wanted, '/')) {
        std::string name;
        if (!open_chip(wanted, found, &name, why)) return false;
        return true;
    }
    Chip first;
    std::string first_why;
    for (int i = 0; i < kMaxChips; ++i) {
        const std::string path = "/dev/gpiochip" + std::to_string(i);
        Chip c;
        std::string name, failed;
        if (!open_chip(path, &c, &name, &failed)) {
            if (i == 0) first_why = failed;
            continue;
        }
        const bool match = wanted && *wanted ? (c.label == wanted || name == wanted) : is_soc(c.label);
        if (match || (i == 0 && !(wanted && *wanted))) {
            if (match) {
                if (first.fd >= 0) hygrolet_chip_close(first.fd);
                *found = c;
                return true;
            }
            first = c;  // kept in case no chip names the SoC's controller
            continue;
        }
        hygrolet_chip_close(c.fd);
    }
    if (wanted && *wanted) {
        *why = std::string("no GPIO chip is labelled or named '") + wanted + "' (HYGROLET_GPIOCHIP)";
        return false;
    }
    if (first.fd >= 0) {
        *found = first;
        return true;
    }
    *why = first_why.empty() ? "no /dev/gpiochip*" : first_why;
    return false;
}

void close_source() {
    if (opened.fd >= 0) hygrolet_chip_close(opened.fd);
    opened = Chip();
    chosen = Source::None;
}

}  // namespace

int init_source() {
    close_source();
    const char *forced = getenv("HYGROLET_GPIO_SOURCE");
    const bool any = !forced || !*forced;
    if (!any && strcmp(forced, "registers") != 0 && strcmp(forced, "chardev") != 0) {
        fprintf(stderr, "hygrolet: HYGROLET_GPIO_SOURCE must be registers or chardev, not '%s'\n", forced);
        return 0;
    }
    std::string tried;
    if (any || strcmp(forced, "registers") == 0) {
        if (bcm2835_init()) {
            chosen = Source::Registers;
            return 1;
        }
        tried = std::string("registers: ") + hygrolet_gpio_init_error();
    }
    if (any || strcmp(forced, "chardev") == 0) {
        std::string why;
        if (find_chip(&opened, &why)) {
            chosen = Source::Chardev;
            return 1;
        }
        tried += (tried.empty() ? "" : "; ") + std::string("chardev: ") + why;
    }
    fprintf(stderr, "hygrolet: no GPIO access: %s\n", tried.c_str());
    return 0;
}

Source source() { return chosen; }

const Chip &chip() { return opened; }

int source_lines() {
    switch (chosen) {
    case Source::Registers: return hygrolet_gpio_lines();
    case Source::Chardev:
        return opened.label == kRp1Label && opened.lines > kRp1HeaderLines ? kRp1HeaderLines : opened.lines;
    case Source::None: break;
    }
    return 0;
}

}  // namespace dht
