// The character device's record as text, for bug reports and replay
// (hygrolet-diagnose). One capture after another, in the order they were
// taken, separated by a blank line:
//   released BEFORE AFTER   CLOCK_MONOTONIC just before the ioctl that let
//                           the line go, and when it returned; a capture
//                           written with one stamp (released NS) is read as
//                           both
//   NS SEQNO rising|falling one line per event, as the kernel queued it
// Lines starting with # are comments. Lines may be of any length.
#ifndef HYGROLET_SRC_CAPTURE_CHARDEV_EDGES_TEXT_H
#define HYGROLET_SRC_CAPTURE_CHARDEV_EDGES_TEXT_H

#include <stdio.h>

#include <string>

#include "src/decode/edges.h"

namespace dht {

// A capture's text, ending with its last line's end.
std::string capture_text(const Edges &edges);

// Reads captures one at a time from a stream.
class CaptureReader {
public:
    explicit CaptureReader(FILE *in) : in_(in) {}
    ~CaptureReader();
    CaptureReader(const CaptureReader &) = delete;
    CaptureReader &operator=(const CaptureReader &) = delete;
    // The next capture: true with it, false at the end or on a line that is
    // not of the format (then `error` says which and why).
    bool next(Edges *edges, std::string *error);

private:
    bool line(std::string *text);

    FILE *in_;
    char *buffer_ = nullptr;  // getline's, as long as the longest line
    size_t size_ = 0;
    long number_ = 0;
    std::string pending_;
    bool has_pending_ = false;
};

}  // namespace dht

#endif
