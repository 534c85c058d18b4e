// A line's history of captures: when a frame is given alone, when it waits
// for the next capture to confirm it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hygrolet/dht.h"
#include "src/measure/line_history.h"

namespace {

using dht::Verdict;

// One capture: its status, which of two frames (A or B), and whether it fit
// with every stamp on time; and what the history should make of it.
struct Capture {
    int status;
    char frame;
    bool on_time;
    Verdict verdict;
};

struct Sequence {
    std::string name;
    std::vector<Capture> captures;
};

std::ostream &operator<<(std::ostream &out, const Sequence &s) { return out << s.name; }

class Histories : public ::testing::TestWithParam<Sequence> {};

TEST_P(Histories, GiveAFrameOnlyWhenItStandsAloneOrIsConfirmed) {
    const uint8_t a[dht::kFrameBytes] = {0x02, 0x8C, 0x01, 0x5F, 0xEE};
    const uint8_t b[dht::kFrameBytes] = {0x02, 0x8C, 0x01, 0x60, 0xEF};
    dht::LineHistory history;
    int i = 0;
    for (const Capture &c : GetParam().captures) {
        dht::RecordTiming timing;
        timing.calm = c.on_time;
        EXPECT_EQ(int(c.verdict), int(history.judge(DHT22, c.status, c.frame == 'A' ? a : b, timing)))
            << "capture " << i;
        ++i;
    }
}

constexpr Verdict kReading = Verdict::Reading, kHeld = Verdict::Held, kRefused = Verdict::Refused;

// After a late capture, frames that change every time are held, none
// confirming another, until kCalmCaptures in a row have come on time.
Sequence calm_again() {
    Sequence s{"calm_again", {{DHT_OK, 'A', false, kHeld}}};
    for (int i = 0; i < dht::kCalmCaptures; ++i) s.captures.push_back({DHT_OK, i % 2 ? 'A' : 'B', true, kHeld});
    s.captures.push_back({DHT_OK, dht::kCalmCaptures % 2 ? 'A' : 'B', true, kReading});
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Line, Histories,
    ::testing::Values(
        // No history: the first frame waits for the next; once they agree,
        // a line whose captures come on time reads with one.
        Sequence{"calm", {{DHT_OK, 'A', true, kHeld}, {DHT_OK, 'A', true, kReading}, {DHT_OK, 'B', true, kReading}}},
        // A capture that needed a late stamp is not given alone, and the line
        // is loaded until kCalmCaptures in a row come on time; meanwhile a
        // frame is given when the capture before it held the same.
        Sequence{"late",
                 {{DHT_OK, 'A', true, kHeld},
                  {DHT_OK, 'A', true, kReading},
                  {DHT_OK, 'B', false, kHeld},
                  {DHT_OK, 'A', true, kHeld},
                  {DHT_OK, 'A', true, kReading},
                  {DHT_OK, 'B', true, kHeld},
                  {DHT_OK, 'B', false, kReading}}},
        calm_again(),
        // A refusal that timed the answer counts as a late capture; no
        // answer, and a frame of the other type, say nothing of the kernel.
        Sequence{"refusals",
                 {{DHT_OK, 'A', true, kHeld},
                  {DHT_ERR_NO_ANSWER, 'A', false, kRefused},
                  {DHT_ERR_OTHER_TYPE, 'A', false, kRefused},
                  {DHT_OK, 'B', true, kReading},
                  {DHT_ERR_AMBIGUOUS, 'A', false, kRefused},
                  {DHT_OK, 'A', true, kHeld},
                  {DHT_OK, 'A', true, kReading}}}),
    [](const ::testing::TestParamInfo<Sequence> &info) { return info.param.name; });

dht::RecordTiming calm(bool answer_timed = false, int64_t from_ns = 0, int64_t to_ns = 0) {
    dht::RecordTiming t;
    t.calm = true;
    t.answer_timed = answer_timed;
    t.answer_delay = dht::Range{from_ns, to_ns};
    return t;
}

// A frame held for one type confirms nothing read as the other.
TEST(History, TheTypeIsPartOfTheFrame) {
    const uint8_t a[dht::kFrameBytes] = {0x37, 0x00, 0x18, 0x00, 0x4F};
    dht::LineHistory history;
    EXPECT_EQ(int(Verdict::Held), int(history.judge(DHT11, DHT_OK, a, calm())));
    EXPECT_EQ(int(Verdict::Held), int(history.judge(DHT22, DHT_OK, a, dht::RecordTiming())));
}

// Where the sensor answers is learnt from frames given, never from one held:
// every delay they timed, widened by the spread, within the datasheet's.
TEST(History, LearnsTheAnswersDelayFromFramesGiven) {
    const uint8_t a[dht::kFrameBytes] = {0x02, 0x8C, 0x01, 0x5F, 0xEE};
    constexpr int64_t kUs = 1000;
    dht::LineHistory history;
    dht::Range delay;
    EXPECT_EQ(int(Verdict::Held), int(history.judge(DHT22, DHT_OK, a, calm(true, 24 * kUs, 31 * kUs))));
    EXPECT_FALSE(history.answer_delay(&delay));
    EXPECT_EQ(int(Verdict::Reading), int(history.judge(DHT22, DHT_OK, a, calm(true, 26 * kUs, 33 * kUs))));
    EXPECT_EQ(int(Verdict::Reading), int(history.judge(DHT22, DHT_OK, a, calm(true, 22 * kUs, 29 * kUs))));
    ASSERT_TRUE(history.answer_delay(&delay));
    EXPECT_EQ(dht::kDht22Parts.answer_delay.min_ns, delay.min_ns);  // 12 us, raised to the datasheet's 20
    EXPECT_EQ(33 * kUs + dht::kAnswerDelaySpreadNs, delay.max_ns);
}

}  // namespace
