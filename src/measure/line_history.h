// A line's recent captures, and when one capture's frame may be given alone;
// the table of them that read() keeps.
//
// The character device's kernel stamps each fall when its hard interrupt
// runs. With falls only, two stamps 31-50 us late at matching places of a
// data byte and the checksum can leave another frame that fits with every
// stamp on time and passes the checksum: nothing in the one capture tells it
// from the sensor's. Such stamps come on a line whose kernel is late now and
// then, and that shows in its other captures, which then need late stamps to
// fit. So a frame stands alone only on a line whose recent captures were all
// calm, fitting with every stamp within kStampCalmNs of on time; elsewhere,
// and before the line has any history, it is held until the next capture
// agrees with it. Two captures' latencies are independent: the late stamps
// that forge a frame do not come again at the same places.
//
// LineHistory is pure: no GPIO, no clock. read() keeps one per line of a
// source whose frames a loaded kernel can forge; hygrolet-diagnose --replay
// keeps one for a file.
#ifndef HYGROLET_SRC_MEASURE_LINE_HISTORY_H
#define HYGROLET_SRC_MEASURE_LINE_HISTORY_H

#include <stdint.h>

#include "src/decode/frame.h"
#include "src/dht_limits.h"

namespace dht {

// A line is calm when this many of its latest captures were calm, or all of
// them since the first, when it has had fewer. On a kernel that stamps 1 % of
// its falls 10-40 us late, about 1 capture in 3 needs a late stamp, and 32
// calm in a row come in about 1 of 400,000.
constexpr int kCalmCaptures = 32;

// A sensor answers its line's release after much the same delay each time
// (its firmware's), anywhere in the datasheet's 20-200 us. Where the history
// has timed it, the sensor is taken to answer within this of what it has
// shown: the release then places a capture whose first falls came before
// detection was on, where the datasheet's 180 us leave a bit or two open.
constexpr int64_t kAnswerDelaySpreadNs = 10000;

// What a line's history makes of one capture.
enum class Verdict {
    Reading,  // the frame is given
    Held,     // the frame waits for the next capture to confirm it
    Refused,  // the capture gave no frame
};

class LineHistory {
public:
    // One capture read as `type`: its status once converted (DHT_OK with the
    // frame's `bytes`, or the refusal), and what its decoder told of its
    // timing. A frame is given when the line was calm and this capture is
    // calm too, or when the frame held before it is the same. A frame given
    // teaches the history when the sensor answered, if its capture timed it.
    Verdict judge(int type, int status, const uint8_t bytes[kFrameBytes], const RecordTiming &timing);

    // Whether a calm capture's frame would be given alone.
    bool calm() const { return captures_ > 0 && calm_run_ >= (captures_ < kCalmCaptures ? captures_ : kCalmCaptures); }

    // Where the line's sensor answers after the release, as the frames given
    // have timed it, widened by kAnswerDelaySpreadNs within the datasheet's
    // range; false before any has.
    bool answer_delay(Range *delay) const;

private:
    int captures_ = 0;   // judged, counted up to kCalmCaptures
    int calm_run_ = 0;   // the latest of them in a row that were calm, likewise
    bool timed_ = false;
    Range delay_ = {0, 0};  // the answer's delays that given frames timed, from the least to the most
    bool held_ = false;
    int held_type_ = 0;
    uint8_t held_bytes_[kFrameBytes] = {};
};

// A capture of `line` as `source` measured it, judged by that line's history,
// which is kept for the process's life, or until forget_histories. The table
// is fixed: when it is full, the line measured longest ago is forgotten and
// starts again with no history.
Verdict judge_on_line(const void *source, int line, int type, int status, const uint8_t bytes[kFrameBytes],
                      const RecordTiming &timing);

// Where the sensor on `line` answers, as its history knows it
// (LineHistory::answer_delay); false where it does not.
bool learned_answer_delay(const void *source, int line, Range *delay);

// Every line starts again with no history: initDHT opened GPIO access anew.
void forget_histories();

}  // namespace dht

#endif
