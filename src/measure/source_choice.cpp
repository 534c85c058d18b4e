#include "src/measure/source_choice.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>

#include "src/capture/chardev.h"
#include "src/capture/kernel_driver.h"
#include "src/capture/realtime.h"
#include "src/capture/registers.h"

namespace dht {

namespace {

// In the order init tries them: the registers are the finer measure, the
// character device works where they cannot be mapped, and the kernel's dht11
// driver, where neither opens, still reads the lines it owns.
const CaptureSource *const kSources[] = {&register_source(), &chardev_source(), &kernel_driver_source()};

// initDHT alone, or any number of measurements: a measurement in flight keeps
// its source open until it ends. A shared lock lets a new reader in while a
// writer waits, so readers that overlap would keep initDHT out for ever:
// everyone passes the turnstile first, and initDHT holds it while it waits.
std::shared_mutex sources;
std::mutex turnstile;

// A child forked while a thread measured, or initDHT ran, has no such thread:
// it starts with the sources free, as they were chosen.
void free_after_fork() {
    new (&sources) std::shared_mutex;
    new (&turnstile) std::mutex;
}
[[maybe_unused]] const int kForkHandled = pthread_atfork(nullptr, nullptr, free_after_fork);
const CaptureSource *chosen = nullptr;
std::string why_not;  // why the last init failed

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

std::shared_lock<std::shared_mutex> shared_hold() {
    const std::lock_guard<std::mutex> in_turn(turnstile);
    return std::shared_lock<std::shared_mutex>(sources);
}

}  // namespace

namespace {

// The lines the kernel's dht11 driver owns on the controller whose numbering
// the chosen source uses are the driver's to read: nothing else drives them.
void find_driver_lines() {
    if (chosen == &kernel_driver_source()) return;  // it found them when it opened
    std::string gpiochip;
    if (chosen == &chardev_source()) gpiochip = chip().path.substr(chip().path.rfind('/') + 1);
    std::string none;
    find_driver_devices(gpiochip, &none);
}

// Opens the first source that the environment allows and that opens; 1, or 0
// with why not.
int open_source(std::string *why_not) {
    const char *forced = getenv("HYGROLET_GPIO_SOURCE");
    const bool any = !forced || !*forced;
    bool known = any;
    for (const CaptureSource *s : kSources) known = known || strcmp(forced, s->name) == 0;
    if (!known) {
        *why_not = "HYGROLET_GPIO_SOURCE must be " + source_names() + ", not '" + forced + "'";
        return 0;
    }
    if (!read_realtime_setting(why_not)) return 0;
    std::string tried;
    for (const CaptureSource *s : kSources) {
        if (!any && strcmp(forced, s->name) != 0) continue;
        std::string why;
        if (s->open(&why)) {
            chosen = s;
            find_driver_lines();
            return 1;
        }
        tried += (tried.empty() ? "" : "; ") + std::string(s->name) + ": " + why;
    }
    *why_not = "no GPIO access: " + tried;
    return 0;
}

}  // namespace

int init_source() {
    std::unique_lock<std::mutex> in_turn(turnstile);
    const std::unique_lock<std::shared_mutex> alone(sources);
    in_turn.unlock();
    close_sources();
    why_not.clear();
    return open_source(&why_not);
}

const char *init_error() {
    // A copy, the calling thread's own: another initDHT may change the
    // message as soon as the lock is let go.
    thread_local std::string copy;
    const auto shared = shared_hold();
    copy = why_not;
    return copy.c_str();
}

SourceHold::SourceHold() : lock_(shared_hold()) {}

const CaptureSource &measuring_source(int line) {
    if (kernel_driver_owns(line)) return kernel_driver_source();
    return chosen ? *chosen : register_source();
}

Source source() {
    const auto shared = shared_hold();
    return chosen ? chosen->id : Source::None;
}

std::string line_source(int line) {
    const auto shared = shared_hold();
    if (kernel_driver_owns(line)) return "kernel dht11 driver (" + kernel_driver_device(line) + ")";
    if (!chosen || line < DHT_PIN_MIN || line >= chosen->lines()) return "";
    if (chosen == &chardev_source()) return std::string(chosen->name) + " (" + chip().path + ")";
    return chosen->name;
}

const CaptureSource *source_named(Source id) {
    for (const CaptureSource *s : kSources)
        if (s->id == id) return s;
    return nullptr;
}

int source_lines() {
    const auto shared = shared_hold();
    return chosen ? chosen->lines() : 0;
}

}  // namespace dht
