// Real-time capture: how the thread is scheduled while the register source
// captures, and that it leaves exactly as it came, on every way a measurement
// ends. Each case runs on a thread of its own, since scheduling, nice values
// and capabilities belong to a thread.
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "board_fixture.h"
#include "src/capture/registers/realtime.h"

namespace {

// Runs one measurement on a thread that starts with a chosen policy, priority, nice value and
// permission, then checks that all three scheduling values are the same afterwards. Each row of
// `kPaths` also says what the thread must look like during the capture. That is observed at the
// release of the line, through `hygsim_release_policy`, and, in the signal row, inside a SIGUSR1
// handler that fills `in_handler`. The environment variable, the rlimit and the signal action are
// process-wide, so they are set before the thread starts and restored in `TearDown`.
struct Scheduling {
    int policy;  // as sched_getscheduler gives it, SCHED_RESET_ON_FORK included
    int priority;
    int nice;
    bool operator==(const Scheduling &o) const {
        return policy == o.policy && priority == o.priority && nice == o.nice;
    }
};

std::ostream &operator<<(std::ostream &os, const Scheduling &s) {
    return os << "policy " << s.policy << " priority " << s.priority << " nice " << s.nice;
}

// Linux keeps a nice value per thread, so `getpriority` and `setpriority` need this id; the
// process id would name the main thread instead.
pid_t thread_id() { return pid_t(syscall(SYS_gettid)); }

Scheduling scheduling() {
    sched_param p{};
    sched_getparam(0, &p);
    return Scheduling{sched_getscheduler(0), p.sched_priority, getpriority(PRIO_PROCESS, id_t(thread_id()))};
}

// The kernel accepts only priority 0 for SCHED_OTHER and SCHED_BATCH, and 1 to 99 for SCHED_FIFO
// and SCHED_RR, so a row's `start` has to pair them accordingly.
void schedule(const Scheduling &s) {
    sched_param p{};
    p.sched_priority = s.priority;
    ASSERT_EQ(0, sched_setscheduler(0, s.policy, &p)) << s;
    ASSERT_EQ(0, setpriority(PRIO_PROCESS, id_t(thread_id()), s.nice)) << s;
}

// What the process may do about real-time scheduling. Rlimits belong to the
// process, capabilities to the thread.
enum class May {
    Anything,  // CAP_SYS_NICE, as root has
    Nothing,   // neither CAP_SYS_NICE nor an RLIMIT_RTPRIO
};

// Reads the sets first so that the other capabilities are written back unchanged. Only the calling
// thread loses the effective bit, so the test runner's thread keeps it for the rows that follow.
void drop_sys_nice() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    ASSERT_EQ(0, syscall(SYS_capget, &header, data));
    data[CAP_TO_INDEX(CAP_SYS_NICE)].effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
    ASSERT_EQ(0, syscall(SYS_capset, &header, data));
}

bool has_sys_nice() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    return syscall(SYS_capget, &header, data) == 0 &&
           (data[CAP_TO_INDEX(CAP_SYS_NICE)].effective & CAP_TO_MASK(CAP_SYS_NICE)) != 0;
}

const int kOther = SCHED_OTHER;
const int kFifo = SCHED_FIFO;
const Scheduling kPlain{kOther, 0, 0};
const Scheduling kCaptureFifo{kFifo, dht::kCapturePriority, 0};

struct Path {
    const char *name;
    const char *realtime;  // HYGROLET_REALTIME
    May may;
    Scheduling start;
    // Simulator settings, applied in order after `initDHT`.
    std::vector<std::pair<const char *, int64_t>> board;
    int status;
    Scheduling during;  // when the thread released the line (nice is not looked at)
};

void PrintTo(const Path &p, std::ostream *os) { *os << p.name; }

// The signal arrives 2 ms into the answer, mid-frame.
constexpr int64_t kSignalAtNs = 2000000;

// `reading_from_rr_5`, for example, starts as SCHED_RR 5, must be SCHED_FIFO at `kCapturePriority`
// when the line is released, and SCHED_RR 5 again after the call. SCHED_RESET_ON_FORK is a bit
// within the policy, so a row that starts with it expects it during the capture too. Without
// permission the reading must still succeed, under plain scheduling.
const Path kPaths[] = {
    {"off_by_default", "0", May::Anything, kPlain, {}, DHT_OK, kPlain},
    {"reading", "1", May::Anything, kPlain, {}, DHT_OK, kCaptureFifo},
    {"reading_niced", "1", May::Anything, {kOther, 0, 5}, {}, DHT_OK, kCaptureFifo},
    {"reading_batch", "1", May::Anything, {SCHED_BATCH, 0, 0}, {}, DHT_OK, kCaptureFifo},
    {"reading_reset_on_fork", "1", May::Anything, {kOther | SCHED_RESET_ON_FORK, 0, 0}, {}, DHT_OK,
     {kFifo | SCHED_RESET_ON_FORK, dht::kCapturePriority, 0}},
    {"reading_from_rr_5", "1", May::Anything, {SCHED_RR, 5, 0}, {}, DHT_OK, kCaptureFifo},
    {"reading_from_fifo_20_kept", "1", May::Anything, {kFifo, 20, 0}, {}, DHT_OK, {kFifo, 20, 0}},
    {"checksum_failure", "1", May::Anything, kPlain, {{"byte4", 0x00}}, DHT_ERR_CHECKSUM, kCaptureFifo},
    {"no_answer_timeout", "1", May::Anything, kPlain, {{"fault", 1}}, DHT_ERR_NO_ANSWER, kCaptureFifo},
    {"answer_cut_short", "1", May::Anything, kPlain, {{"bits", 20}}, DHT_ERR_TOO_FEW_BITS, kCaptureFifo},
    {"signal_mid_frame", "1", May::Anything, kPlain, {{"signal_at", kSignalAtNs}}, DHT_OK, kCaptureFifo},
    {"not_permitted", "1", May::Nothing, kPlain, {}, DHT_OK, kPlain},
};

// No policy or priority is -1, so a handler that never ran cannot match a row.
Scheduling in_handler{-1, -1, -1};
void note_scheduling(int) {
    sched_param p{};
    sched_getparam(0, &p);
    in_handler = Scheduling{sched_getscheduler(0), p.sched_priority, 0};
}

class Realtime : public SimSensor, public ::testing::WithParamInterface<Path> {
protected:
    void SetUp() override {
        SimSensor::SetUp();
        ASSERT_EQ(0, getrlimit(RLIMIT_RTPRIO, &rtprio_was_));
        // Installed before any measurement, since the default action of SIGUSR1 ends the process.
        struct sigaction action {};
        action.sa_handler = note_scheduling;
        ASSERT_EQ(0, sigaction(SIGUSR1, &action, &usr1_was_));
    }
    void TearDown() override {
        // The test lowers only the soft limit, so raising it again up to the untouched hard limit
        // needs no privilege.
        setrlimit(RLIMIT_RTPRIO, &rtprio_was_);
        sigaction(SIGUSR1, &usr1_was_, nullptr);
        unsetenv("HYGROLET_REALTIME");
        SimSensor::TearDown();
    }
    rlimit rtprio_was_{};
    struct sigaction usr1_was_ {};
};

TEST_P(Realtime, ThreadLeavesAsItCame) {
    const Path &p = GetParam();
    if (!has_sys_nice()) GTEST_SKIP() << "needs CAP_SYS_NICE to set up each thread's scheduling";
    // Has to precede `initDHT`, which checks the setting.
    setenv("HYGROLET_REALTIME", p.realtime, 1);
    ASSERT_EQ(1, initDHT());
    for (const auto &s : p.board) set(s.first, s.second);
    // Either the capability or a nonzero limit could let the thread turn real-time, so this row
    // removes both.
    if (p.may == May::Nothing) {
        rlimit none = rtprio_was_;
        none.rlim_cur = 0;
        ASSERT_EQ(0, setrlimit(RLIMIT_RTPRIO, &none));
    }
    // Clears what an earlier row's handler may have left.
    in_handler = Scheduling{-1, -1, -1};
    std::thread([&] {
        schedule(p.start);
        // Comes after `schedule`, which may need the capability.
        if (p.may == May::Nothing) drop_sys_nice();
        const Scheduling before = scheduling();
        EXPECT_EQ(p.status, measure(22).status);
        EXPECT_EQ(before, scheduling());
    }).join();
    int policy, priority;
    hygsim_release_policy(&policy, &priority);
    EXPECT_EQ(p.during.policy, policy);
    EXPECT_EQ(p.during.priority, priority);
    // The size check also keeps `board[0]` from being read in rows with no settings.
    if (p.board.size() == 1 && std::string(p.board[0].first) == "signal_at") {
        EXPECT_EQ(p.during.policy, in_handler.policy) << "the signal came outside the capture";
        EXPECT_EQ(p.during.priority, in_handler.priority);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, Realtime, ::testing::ValuesIn(kPaths),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SimSensor, RealtimeSettingIsZeroOrOne) {
    for (const char *bad : {"yes", "2", "1 "}) {
        setenv("HYGROLET_REALTIME", bad, 1);
        EXPECT_EQ(0, initDHT()) << bad;
    }
    // The plain `SimSensor` fixture does not clear the variable, and a bad value left behind would
    // make later `initDHT` calls fail.
    unsetenv("HYGROLET_REALTIME");
}

}  // namespace
