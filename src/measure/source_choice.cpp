#include "src/measure/source_choice.h"

#include <pthread.h>

#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>

#include "hygrolet/dht.h"
#include "src/measure/environment.h"
#include "src/measure/line_history.h"
#include "src/measure/sources.h"

namespace dht {

namespace {

// initDHT alone, or any number of measurements: a measurement in flight keeps
// its source open until it ends. A shared lock lets a new reader in while a
// writer waits, so readers that overlap would keep initDHT out for ever:
// everyone passes the turnstile first, and initDHT holds it while it waits.
std::shared_mutex sources_lock;
std::mutex turnstile;

// A child forked while a thread measured, or initDHT ran, has no such thread:
// it starts with the sources free, as they were chosen.
void free_after_fork() {
    new (&sources_lock) std::shared_mutex;
    new (&turnstile) std::mutex;
}
[[maybe_unused]] const int kForkHandled = pthread_atfork(nullptr, nullptr, free_after_fork);
const CaptureSource *chosen = nullptr;
std::string why_not;  // why the last init failed

void close_sources() {
    for (const CaptureSource *s : sources()) s->close();
    chosen = nullptr;
}

std::string source_names() {
    std::string names;
    const SourceTable table = sources();
    for (size_t i = 0; i < table.count; ++i) {
        if (i > 0) names += i + 1 == table.count ? " or " : ", ";
        names += table.first[i]->name;
    }
    return names;
}

std::shared_lock<std::shared_mutex> shared_hold() {
    const std::lock_guard<std::mutex> in_turn(turnstile);
    return std::shared_lock<std::shared_mutex>(sources_lock);
}

// Opens the first source that the options allow and that opens; 1, or 0
// with why not. A source that claims lines then finds its own on the
// controller whose numbering the opened one uses.
int open_source(std::string *why_not) {
    Options options;
    if (!read_environment(&options, why_not)) return 0;
    const bool any = options.source.empty();
    bool known = any;
    for (const CaptureSource *s : sources()) known = known || options.source == s->name;
    if (!known) {
        *why_not = "HYGROLET_GPIO_SOURCE must be " + source_names() + ", not '" + options.source + "'";
        return 0;
    }
    std::string tried;
    for (const CaptureSource *s : sources()) {
        if (!any && options.source != s->name) continue;
        std::string why;
        if (s->open(options, &why)) {
            chosen = s;
            for (const CaptureSource *other : sources())
                if (other != s && other->follow) other->follow(s->controller());
            return 1;
        }
        tried += (tried.empty() ? "" : "; ") + std::string(s->name) + ": " + why;
    }
    *why_not = "no GPIO access: " + tried;
    return 0;
}

const CaptureSource *claimant(int line) {
    for (const CaptureSource *s : sources())
        if (s->claims(line)) return s;
    return nullptr;
}

std::string titled(const CaptureSource &s, int line) {
    const std::string where = s.where(line);
    return where.empty() ? std::string(s.title) : std::string(s.title) + " (" + where + ")";
}

}  // namespace

int init_source() {
    std::unique_lock<std::mutex> in_turn(turnstile);
    const std::unique_lock<std::shared_mutex> alone(sources_lock);
    in_turn.unlock();
    close_sources();
    forget_histories();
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
    if (const CaptureSource *s = claimant(line)) return *s;
    return chosen ? *chosen : **sources().begin();
}

const CaptureSource *chosen_source() {
    const auto shared = shared_hold();
    return chosen;
}

std::string line_source(int line) {
    const auto shared = shared_hold();
    if (const CaptureSource *s = claimant(line)) return titled(*s, line);
    if (!chosen || line < DHT_PIN_MIN || line >= chosen->lines()) return "";
    return titled(*chosen, line);
}

bool line_claimed(int line) {
    const auto shared = shared_hold();
    return claimant(line) != nullptr;
}

int source_lines() {
    const auto shared = shared_hold();
    return chosen ? chosen->lines() : 0;
}

}  // namespace dht

extern "C" const char *dht_line_source(int pin) {
    // The calling thread's own copy, as dht_init_error's: another thread's
    // call leaves it as it was.
    thread_local std::string copy;
    copy = dht::line_source(pin);
    return copy.c_str();
}

extern "C" int dht_source_lines(void) { return dht::source_lines(); }

extern "C" int dht_line_claimed(int pin) { return dht::line_claimed(pin) ? 1 : 0; }
