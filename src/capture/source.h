// A capture source: one way of taking the sensor's answer off a GPIO line.
// Each sends the start signal its own way, keeps what it recorded in its own
// form, which only it writes and reads, and hands out its own decoder
// (src/decode/) to turn that into a frame. initDHT tries the sources in the
// order of the table in src/measure/sources.cpp, and keeps the first that
// opens; this seam knows none of them.
//
// A new source (say, a program on the RP1's PIO) is a folder beside the
// others that fills in a CaptureSource, and a line in that table.
#ifndef HYGROLET_SRC_CAPTURE_SOURCE_H
#define HYGROLET_SRC_CAPTURE_SOURCE_H

#include <stddef.h>
#include <stdint.h>

#include <cstddef>
#include <new>
#include <string>
#include <type_traits>

#include "hygrolet/status.h"
#include "src/capture/options.h"
#include "src/decode/frame.h"

namespace dht {

struct CaptureSource;

// What a source made of its record: a frame, which the routine converts for
// the sensor type; or values the source converted itself (the kernel's driver
// does), which the routine checks against the type's ranges; or why neither.
struct Answer {
    int status = DHT_OK;
    bool converted = false;
    // What the decoder told of the record's timing: for a source that
    // confirms late frames, whether its frame stands alone and when the
    // sensor answered (src/measure/line_history.h).
    RecordTiming timing;
    uint8_t frame[kFrameBytes] = {};  // unless converted
    float temp = 0, hum = 0;          // if converted
};

// The answer a frame gives.
inline Answer frame_answer(const Frame &f) {
    Answer a;
    a.status = f.status;
    for (int i = 0; i < kFrameBytes; ++i) a.frame[i] = f.bytes[i];
    return a;
}

// Room for any source's record of one measurement: each source checks that
// its own fits (RecordOf).
constexpr size_t kRecordBytes = 2048;

// What one measurement recorded: the source that measured, and, once that
// source began it, its record, opaque to everyone else.
struct Record {
    const CaptureSource *source = nullptr;
    bool begun = false;
    alignas(alignof(std::max_align_t)) unsigned char bytes[kRecordBytes];
};

// A source's own record type T in a Record. Records are copied as bytes: T
// holds no pointer to itself and needs no destructor.
template <typename T>
struct RecordOf {
    static_assert(sizeof(T) <= kRecordBytes, "the record does not fit a Record's room");
    static_assert(alignof(T) <= alignof(std::max_align_t), "the record needs a stricter alignment");
    static_assert(std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value,
                  "a record is copied as bytes and never destroyed");

    // The measurement's record, fresh, as `source` begins it.
    static T &begin(Record *r, const CaptureSource &source) {
        r->source = &source;
        r->begun = true;
        return *new (r->bytes) T();
    }
    // The record that `source` began in `r`; nullptr if it began none.
    static const T *in(const Record &r, const CaptureSource &source) {
        if (r.source != &source || !r.begun) return nullptr;
        return std::launder(reinterpret_cast<const T *>(r.bytes));
    }
};

struct CaptureSource {
    const char *name;   // as HYGROLET_GPIO_SOURCE names it
    const char *title;  // for people: "registers", "kernel dht11 driver"
    // Whether another process may take the line between two calls, so that
    // the routine must lock it across processes (the kernel's line ownership
    // does that for a source that requests the line).
    bool needs_line_lock;
    // Whether a loaded kernel can make its record fit another frame than the
    // sensor's, so that on a line whose recent captures came late a frame is
    // given only when two captures agree (src/measure/line_history.h).
    bool confirms_late_frames;
    // Takes hold of GPIO access for later measurements, as `options` ask;
    // false with why not.
    bool (*open)(const Options &options, std::string *why);
    // Gives it up again; nothing held afterwards.
    void (*close)();
    // Whether it can measure now.
    bool (*ready)();
    // Lines, from 0, that the user may name: the routine refuses any other.
    int (*lines)();
    // Whether `line` is this source's alone, whatever source was opened:
    // nothing else may drive it (the kernel's driver owns its lines).
    bool (*claims)(int line);
    // Where it reads `line` from, for people ("/dev/gpiochip0",
    // "iio:device0"); "" where its title says all.
    std::string (*where)(int line);
    // The GPIO controller whose numbering its lines follow, as the kernel
    // names its chip ("gpiochip0"); "" for the SoC's.
    std::string (*controller)();
    // Another source opened with lines numbered on `controller`: a source
    // that claims lines finds its own there. nullptr if it claims none.
    void (*follow)(const std::string &controller);
    // Wakes the sensor on `line` and records its answer in its own form in
    // `record` (RecordOf::begin). Returns DHT_OK, or why nothing was
    // recorded. Leaves the line an input.
    int (*measure)(int line, Record *record);
    // Makes `line` an output at `high` (a sensor's supply fed from it) and
    // keeps it so until the process ends or the next drive asks otherwise:
    // DHT_OK, or why not. nullptr for a source that drives no line.
    int (*drive)(int line, bool high);
    // What a record it made tells, for sensor type `type`; `answer_delay`,
    // if given, is where the line's history has seen its sensor answer after
    // the release (from Answer::timing), for a source that times it.
    Answer (*answer)(const Record &record, int type, const Range *answer_delay);
    // What it recorded, as text for a bug report: what measured, how, and
    // the record itself, which its lines not starting with # give in full.
    std::string (*describe)(const Record &record, int type, int line);
};

}  // namespace dht

#endif
