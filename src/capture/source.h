// A capture source: one way of taking the sensor's answer off a GPIO line.
// Each sends the start signal its own way, records the answer in its own
// form and hands its own decoder to turn that into a frame (src/decode/).
// initDHT tries the sources in the order that
// src/measure/source_choice.cpp lists them, and keeps the first that opens.
//
// A new source (say, a program on the RP1's PIO) is a file here that fills
// in a CaptureSource, a Source for it, its record among Record's, and its
// place in that order.
#ifndef HYGROLET_SRC_CAPTURE_SOURCE_H
#define HYGROLET_SRC_CAPTURE_SOURCE_H

#include <stdint.h>

#include <string>
#include <variant>

#include "hygrolet/status.h"
#include "src/capture/kernel_driver.h"
#include "src/capture/registers.h"
#include "src/decode/edges.h"

namespace dht {

enum class Source { None, Registers, Chardev, KernelDriver };

// What a source made of its record: a frame, which the routine converts for
// the sensor type; or values the source converted itself (the kernel's driver
// does), which the routine checks against the type's ranges; or why neither.
struct Answer {
    int status = DHT_OK;
    bool converted = false;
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

// What one measurement recorded: the source, and that source's own record,
// which only it writes and reads (the register source's phases, the
// character device's edge events, the kernel driver's values).
struct Record {
    Source source = Source::None;
    std::variant<std::monostate, RegisterRecord, Edges, DriverRecord> raw;
};

struct CaptureSource {
    Source id;
    const char *name;  // as HYGROLET_GPIO_SOURCE names it
    // Whether another process may take the line between two calls, so that
    // the routine must lock it across processes (the kernel's line ownership
    // does that for a source that requests the line).
    bool needs_line_lock;
    // Takes hold of GPIO access for later measurements; false with why not.
    bool (*open)(std::string *why);
    // Gives it up again; nothing held afterwards.
    void (*close)();
    // Whether it can measure now.
    bool (*ready)();
    // Lines, from 0, that the user may name: the routine refuses any other.
    int (*lines)();
    // Wakes the sensor on `line` and records its answer in its own form in
    // `record`. Returns DHT_OK, or why nothing was recorded. Leaves the line
    // an input.
    int (*measure)(int line, Record *record);
    // What a record it made tells, for sensor type `type`.
    Answer (*answer)(const Record &record, int type);
    // What it recorded, as text for a bug report: what measured, how, and
    // the record itself, which its lines not starting with # give in full.
    std::string (*describe)(const Record &record, int type, int line);
};

}  // namespace dht

#endif
