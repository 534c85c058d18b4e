#include "src/measure/dht_source.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "src/capture/chardev.h"
#include "src/capture/realtime.h"
#include "src/capture/registers.h"

namespace dht {

namespace {

// In the order init tries them: the registers are the finer measure, the
// character device works where they cannot be mapped.
const CaptureSource *const kSources[] = {&register_source(), &chardev_source()};

const CaptureSource *chosen = nullptr;

void close_sources() {
    for (const CaptureSource *s : kSources) s->close();
    chosen = nullptr;
}

std::string source_names() {
    std::string names;
    for (size_t i = 0; i < sizeof kSources / sizeof kSources[0]; ++i) {
        if (i > 0) names += i + 1 == sizeof kSources / sizeof kSources[0] ? " or " : ", ";
        names += kSources[i]->name;
    }
    return names;
}

}  // namespace

int init_source() {
    close_sources();
    const char *forced = getenv("HYGROLET_GPIO_SOURCE");
    const bool any = !forced || !*forced;
    bool known = any;
    for (const CaptureSource *s : kSources) known = known || strcmp(forced, s->name) == 0;
    if (!known) {
        fprintf(stderr, "hygrolet: HYGROLET_GPIO_SOURCE must be %s, not '%s'\n", source_names().c_str(), forced);
        return 0;
    }
    std::string why;
    if (!read_realtime_setting(&why)) {
        fprintf(stderr, "hygrolet: %s\n", why.c_str());
        return 0;
    }
    std::string tried;
    for (const CaptureSource *s : kSources) {
        if (!any && strcmp(forced, s->name) != 0) continue;
        why.clear();
        if (s->open(&why)) {
            chosen = s;
            return 1;
        }
        tried += (tried.empty() ? "" : "; ") + std::string(s->name) + ": " + why;
    }
    fprintf(stderr, "hygrolet: no GPIO access: %s\n", tried.c_str());
    return 0;
}

const CaptureSource &measuring_source() { return chosen ? *chosen : register_source(); }

Source source() { return chosen ? chosen->id : Source::None; }

int source_lines() { return chosen ? chosen->lines() : 0; }

}  // namespace dht
