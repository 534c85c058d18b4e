#include "src/measure/line_history.h"

#include <string.h>

#include <mutex>

#include "hygrolet/status.h"

namespace dht {

Verdict LineHistory::judge(int type, int status, const uint8_t bytes[kFrameBytes], bool on_time) {
    // No answer timed nothing, and a frame of the other type fit on time:
    // neither says how late the kernel is.
    const bool timed = status != DHT_ERR_NO_ANSWER && status != DHT_ERR_OTHER_TYPE;
    const bool alone = calm() && status == DHT_OK && on_time;
    if (timed) {
        const bool fit = status == DHT_OK && on_time;
        if (captures_ < kCalmCaptures) ++captures_;
        on_time_run_ = fit ? (on_time_run_ < kCalmCaptures ? on_time_run_ + 1 : kCalmCaptures) : 0;
    }
    if (status != DHT_OK) return Verdict::Refused;
    const bool confirmed = held_ && held_type_ == type && memcmp(held_bytes_, bytes, kFrameBytes) == 0;
    held_ = true;
    held_type_ = type;
    memcpy(held_bytes_, bytes, kFrameBytes);
    return alone || confirmed ? Verdict::Reading : Verdict::Held;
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

}  // namespace

Verdict judge_on_line(const void *source, int line, int type, int status, const uint8_t bytes[kFrameBytes],
                      bool on_time) {
    const std::lock_guard<std::mutex> guard(table_mutex);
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
    return found->history.judge(type, status, bytes, on_time);
}

void forget_histories() {
    const std::lock_guard<std::mutex> guard(table_mutex);
    for (Entry &e : table) e = Entry();
}

}  // namespace dht
