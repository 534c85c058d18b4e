#include "src/measure/line_history.h"

#include <string.h>

#include <algorithm>
#include <mutex>

#include "hygrolet/status.h"

namespace dht {

Verdict LineHistory::judge(int type, int status, const uint8_t bytes[kFrameBytes], const RecordTiming &timing) {
    // No answer timed nothing, and a frame of the other type fit on time:
    // neither says how late the kernel is.
    const bool timed = status != DHT_ERR_NO_ANSWER && status != DHT_ERR_OTHER_TYPE;
    const bool calm_now = status == DHT_OK && timing.calm;
    const bool alone = calm() && calm_now;
    if (timed) {
        if (captures_ < kCalmCaptures) ++captures_;
        calm_run_ = calm_now ? (calm_run_ < kCalmCaptures ? calm_run_ + 1 : kCalmCaptures) : 0;
    }
    if (status != DHT_OK) return Verdict::Refused;
    const bool confirmed = held_ && held_type_ == type && memcmp(held_bytes_, bytes, kFrameBytes) == 0;
    held_ = true;
    held_type_ = type;
    memcpy(held_bytes_, bytes, kFrameBytes);
    if (!alone && !confirmed) return Verdict::Held;
    if (timing.answer_timed) {
        delay_ = timed_ ? Range{std::min(delay_.min_ns, timing.answer_delay.min_ns),
                                std::max(delay_.max_ns, timing.answer_delay.max_ns)}
                        : timing.answer_delay;
        timed_ = true;
    }
    return Verdict::Reading;
}

bool LineHistory::answer_delay(Range *delay) const {
    if (!timed_) return false;
    const Range &datasheet = kDht22Parts.answer_delay;
    *delay = Range{std::max(datasheet.min_ns, delay_.min_ns - kAnswerDelaySpreadNs),
                   std::min(datasheet.max_ns, delay_.max_ns + kAnswerDelaySpreadNs)};
    // A sensor seen to answer outside the datasheet's range is held to no
    // narrower one than the datasheet's.
    if (delay->min_ns > delay->max_ns) *delay = datasheet;
    return true;
}

namespace {

// Lines with a history: a board's sensors, with room to spare.
constexpr int kHistoryLines = 64;

struct Entry {
    const void *source = nullptr;
    int line = -1;
    unsigned long used = 0;  // when last asked for, in asks
    LineHistory history;
};

std::mutex table_mutex;
Entry table[kHistoryLines];
unsigned long asks = 0;

// The entry of `line`, made afresh in the one used longest ago if it has
// none. Under table_mutex.
Entry &entry(const void *source, int line) {
    Entry *found = nullptr, *oldest = &table[0];
    for (Entry &e : table) {
        if (e.source == source && e.line == line) found = &e;
        if (e.used < oldest->used) oldest = &e;
    }
    if (!found) {
        *oldest = Entry();
        oldest->source = source;
        oldest->line = line;
        found = oldest;
    }
    found->used = ++asks;
    return *found;
}

}  // namespace

Verdict judge_on_line(const void *source, int line, int type, int status, const uint8_t bytes[kFrameBytes],
                      const RecordTiming &timing) {
    const std::lock_guard<std::mutex> guard(table_mutex);
    return entry(source, line).history.judge(type, status, bytes, timing);
}

bool learned_answer_delay(const void *source, int line, Range *delay) {
    const std::lock_guard<std::mutex> guard(table_mutex);
    return entry(source, line).history.answer_delay(delay);
}

void forget_histories() {
    const std::lock_guard<std::mutex> guard(table_mutex);
    for (Entry &e : table) e = Entry();
}

}  // namespace dht
