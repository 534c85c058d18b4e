// One measurement from a DHT11 or DHT22 on a single GPIO line: capture the
// answer with the chosen source, decode it, convert the frame.
#include "src/measure/read.h"

#include "clock/clock.h"
#include "clock/units.h"
#include "gpio/gpio.h"
#include "hygrolet/dht.h"
#include "src/measure/environment.h"
#include "src/measure/line_history.h"
#include "src/measure/line_lock.h"
#include "src/measure/source_choice.h"

// The public header states the range of lines for C callers, who see no GPIO
// layer; it must be the chip's.
static_assert(DHT_PIN_MAX + 1 == BCM2835_GPIO_LINES, "DHT_PIN_MAX is not the BCM2835's last line");

namespace dht {

namespace {

// One capture and what it tells, for sensor type `type`: the reading in
// `temp` and `hum`, or why none; what the source made of its record in
// `answer`.
int capture(const CaptureSource &source, int type, int line, Record *r, float *temp, float *hum, Answer *answer) {
    *answer = Answer();
    const int recorded = source.measure(line, r);
    if (recorded != DHT_OK) return recorded;
    Range delay;
    const bool learned = source.confirms_late_frames && learned_answer_delay(&source, line, &delay);
    *answer = source.answer(*r, type, learned ? &delay : nullptr);
    if (answer->status != DHT_OK) return answer->status;
    if (answer->converted) return check_reading(type, answer->temp, answer->hum, temp, hum);
    return convert(type, answer->frame, temp, hum);
}

}  // namespace

int read(int type, int line, Record *r, float *temp, float *hum, Record *held) {
    // Reject what would measure nothing or drive a line nobody named, before
    // any line is touched.
    if (type != DHT11 && type != DHT22) return DHT_ERR_BAD_TYPE;
    if (line < DHT_PIN_MIN) return DHT_ERR_BAD_PIN;
    if (!temp || !hum) return DHT_ERR_NULL_OUTPUT;
    const SourceHold hold;
    const CaptureSource &source = measuring_source(line);
    if (!source.ready()) return DHT_ERR_NOT_MAPPED;
    r->source = &source;
    r->begun = false;
    if (held) *held = Record();
    // The lines a caller may name are the measuring source's.
    if (line >= source.lines()) return DHT_ERR_BAD_PIN;

    // The lock is held across both captures of a confirmed reading, so that
    // this process's other threads leave the sensor its interval; the
    // kernel's line ownership, which keeps other processes off, lasts one
    // capture.
    const LineLock lock{line, source.needs_line_lock, lock_dir_setting()};
    if (lock.status() != DHT_OK) return lock.status();
    float t = 0, h = 0;
    Answer answer;
    int status = capture(source, type, line, r, &t, &h, &answer);
    if (source.confirms_late_frames) {
        // A frame held for the next capture to confirm is confirmed, if at
        // all, after the sensor's interval: sooner, it may not answer, or
        // answer with what it measured before.
        const int64_t interval_ms = type == DHT11 ? kDht11MinIntervalMs : kDht22MinIntervalMs;
        Verdict verdict = judge_on_line(&source, line, type, status, answer.frame, answer.timing);
        if (verdict == Verdict::Held) {
            if (held) *held = *r;
            hygrolet_sleep_until(hygrolet_now_ns() + interval_ms * units::kNsPerMs);
            status = capture(source, type, line, r, &t, &h, &answer);
            verdict = judge_on_line(&source, line, type, status, answer.frame, answer.timing);
            if (verdict == Verdict::Held) status = DHT_ERR_UNCONFIRMED;
        }
    }
    if (status != DHT_OK) return status;
    *temp = t;
    *hum = h;
    return DHT_OK;
}

}  // namespace dht

extern "C" int initDHT(void) { return dht::init_source(); }

extern "C" const char *dht_init_error(void) { return dht::init_error(); }

extern "C" int readDHT(int type, int pin, float *temp_p, float *hum_p) {
    dht::Record record;
    return dht::read(type, pin, &record, temp_p, hum_p);
}
