#include "sim/hygsim/dht_sensor.h"

#include "clock/units.h"
#include "hygrolet/dht.h"
#include "sensor/dht_datasheet.h"

namespace hygsim {

namespace {

constexpr int64_t kForever = int64_t{1} << 40;

}  // namespace

void DhtSensor::append(bool low, int64_t length, std::mt19937_64 &random) {
    if (script.spread > 0 && length < kForever)
        length += std::uniform_int_distribution<int64_t>(-script.spread, script.spread)(random);
    const int64_t start = timeline_.empty() ? 0 : timeline_.back().end;
    timeline_.push_back(Segment{low, start + (length > 0 ? length : 0)});
}

void DhtSensor::power_cut() { powered_ = false; }

bool DhtSensor::power_restored(int64_t now, int64_t off_ns) {
    powered_ = true;
    if (off_ns < kPowerOffResetNs) return false;
    if (script.fault == Fault::Hung) script.fault = Fault::None;
    settled_at_ = now + dht::kPowerOnWaitMs * units::kNsPerMs;
    return true;
}

bool DhtSensor::awake(int64_t now) const {
    return powered_ && now >= settled_at_ && script.fault != Fault::Silent && script.fault != Fault::Hung;
}

void DhtSensor::released_after_low(int64_t held_low_us, int64_t now, std::mt19937_64 &random) {
    timeline_.clear();
    cursor_ = 0;
    const int64_t needed = script.model == DHT11 ? dht::kDht11MinStartLowUs : dht::kDht22MinStartLowUs;
    if (held_low_us < needed || !awake(now)) return;

    int64_t delay = script.delay;
    if (script.delay_max > delay) delay = std::uniform_int_distribution<int64_t>(delay, script.delay_max)(random);
    append(false, delay, random);
    if (script.fault == Fault::StuckLow) {
        append(true, kForever, random);
        return;
    }
    append(true, script.answer_low, random);
    append(false, script.answer_high, random);
    for (int k = 0; k < script.bits; ++k) {
        const bool one = dht::frame_bit(script.frame, k);
        append(true, script.bit_low, random);
        append(false, one ? script.one_high : script.zero_high, random);
    }
    append(true, script.closing_low, random);
}

bool DhtSensor::pulls_low(int64_t at) {
    while (cursor_ < timeline_.size() && at >= timeline_[cursor_].end) ++cursor_;
    return cursor_ < timeline_.size() && timeline_[cursor_].low;
}

std::vector<DhtSensor::Edge> DhtSensor::edges() const {
    std::vector<Edge> found;
    bool low = false;
    int64_t start = 0;
    for (const Segment &s : timeline_) {
        if (s.low != low && s.end > start) {
            found.push_back(Edge{start, !s.low});
            low = s.low;
        }
        start = s.end;
    }
    if (low && start < kForever) found.push_back(Edge{start, true});
    return found;
}

}  // namespace hygsim
