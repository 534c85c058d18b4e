#include "src/measure/environment.h"

#include <stdlib.h>

namespace dht {

namespace {

std::string variable(const char *name) {
    const char *value = getenv(name);
    return value ? value : "";
}

}  // namespace

bool read_environment(Options *options, std::string *why) {
    Options read;
    read.source = variable("HYGROLET_GPIO_SOURCE");
    read.gpiochip = variable("HYGROLET_GPIOCHIP");
    const std::string realtime = variable("HYGROLET_REALTIME");
    if (realtime == "1") {
        read.realtime = true;
    } else if (!realtime.empty() && realtime != "0") {
        *why = "HYGROLET_REALTIME must be 0 or 1, not '" + realtime + "'";
        return false;
    }
    *options = read;
    return true;
}

std::string lock_dir_setting() { return variable("HYGROLET_LOCK_DIR"); }

}  // namespace dht
