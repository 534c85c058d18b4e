// A sensor fed from a GPIO line: its supply driven on and off through the
// source that serves the line, so that a sensor that stopped answering can be
// started afresh.
#include "hygrolet/dht.h"
#include "src/dht_limits.h"
#include "src/measure/environment.h"
#include "src/measure/line_lock.h"
#include "src/measure/source_choice.h"

extern "C" int powerDHT(int pin, int on) {
    using namespace dht;
    if (pin < DHT_PIN_MIN) return DHT_ERR_BAD_PIN;
    const SourceHold hold;
    const CaptureSource &source = measuring_source(pin);
    if (!source.ready()) return DHT_ERR_NOT_MAPPED;
    if (!source.drive) return DHT_ERR_NOT_DRIVABLE;
    if (pin >= source.lines()) return DHT_ERR_BAD_PIN;
    // Taken as a measurement takes it, so that no measurement of this process
    // rewrites a function select that this line shares meanwhile; and kept
    // against other processes until this one ends, since the line stays
    // driven after the call: a measurement there would fight the supply.
    const LineLock lock{pin, source.needs_line_lock, lock_dir_setting(), Hold::Process};
    if (lock.status() != DHT_OK) return lock.status();
    return source.drive(pin, on != 0);
}

extern "C" int dht_most_driven_lines(void) { return dht::kMostDrivenLines; }
