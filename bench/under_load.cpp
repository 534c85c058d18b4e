// Readings under load: the register source on this machine's real scheduler.
// hygsim's board runs on the real clock, so its sensor answers in real
// nanoseconds from the release, and whatever takes the CPU from the reader in
// the middle of a frame costs the reading what it would on a board. Cases:
//   quiet              nothing else of ours runs
//   load               two CPU-bound processes
//   load, real-time    the same, with real-time capture (HYGROLET_REALTIME=1)
// For each: READINGS readings of random plausible DHT22 values, counted as
// correct, failed (with the statuses) or wrong, the scheduling the thread had
// when it released the line, and how many captures lost the CPU for over
// 100 us and over 1 ms (a phase's time beyond what its reads cost); then WINDOWS busy windows of 5 ms, each
// after the sleeps of a start signal as a capture is, that poll the clock as a
// capture polls the line: how many had a gap over 20 us, 100 us and 1 ms, the
// median of each window's longest gap, and the longest of all.
//
// usage: under_load [READINGS [WINDOWS]]
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <vector>

#include "bench/sensor_trials.h"
#include "clock/units.h"
#include "hygrolet/dht.h"
#include "sim/hygsim/hygsim.h"
#include "src/capture/registers/realtime.h"
#include "src/capture/registers/registers.h"
#include "src/decode/polled_limits.h"

namespace {

constexpr int kModel = 22;
constexpr int kLoadProcesses = 2;
constexpr int64_t kWindowNs = 5000000;
constexpr int64_t kGapsNs[] = {20000, 100000, 1000000};

int64_t now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void sleep_ns(int64_t ns) {
    const timespec t{time_t(ns / 1000000000), long(ns % 1000000000)};
    nanosleep(&t, nullptr);
}

std::vector<pid_t> start_load(int processes) {
    std::vector<pid_t> load;
    for (int i = 0; i < processes; ++i) {
        const pid_t pid = fork();
        if (pid == 0)
            for (volatile unsigned long spin = 0;; spin = spin + 1) {
            }
        if (pid < 0) {
            perror("under_load: fork");
            exit(1);
        }
        load.push_back(pid);
    }
    return load;
}

void stop_load(const std::vector<pid_t> &load) {
    for (pid_t pid : load) kill(pid, SIGKILL);
    for (pid_t pid : load) waitpid(pid, nullptr, 0);
}

// The longest time a capture's thread was away: a phase's time beyond what
// its reads cost.
int64_t longest_gap(const dht::Polled &c) {
    int64_t most = 0;
    for (int i = 0; i < c.phases; ++i)
        most = std::max(most, c.phase[i].ns - int64_t((c.phase[i].polls + dht::kReadsBesidePolls) * c.read_ns));
    return most;
}

struct Case {
    const char *name;
    int load;
    bool realtime;
};

void readings(const Case &c, int count) {
    setenv("HYGROLET_REALTIME", c.realtime ? "1" : "0", 1);
    hygsim_reset();
    if (!initDHT()) exit(1);
    bench::set("real_clock", 1);
    bench::script_sensor(kModel);
    std::mt19937_64 random(20261217);
    bench::Tally t;
    int at_fifo = 0, over_100us = 0, over_1ms = 0;
    for (int i = 0; i < count; ++i) {
        static dht::Record record;
        record = dht::Record{};
        bench::measure(kModel, random, &t, &record);
        const dht::RegisterRecord *registers = dht::register_record(record);
        const int64_t gap = registers ? longest_gap(registers->polled) : 0;
        over_100us += gap > 100000;
        over_1ms += gap > 1000000;
        int policy, priority;
        hygsim_release_policy(&policy, &priority);
        if ((policy & ~SCHED_RESET_ON_FORK) == SCHED_FIFO && priority == dht::kCapturePriority) ++at_fifo;
    }
    printf("%-22s %7d/%-5d %6d %5d  %5d %7d %5d  %s\n", c.name, t.correct, count, t.failed, t.wrong, at_fifo,
           over_100us, over_1ms, t.refusals().c_str());
}

void windows(const Case &c, int count) {
    int over[sizeof kGapsNs / sizeof kGapsNs[0]] = {};
    std::vector<int64_t> longest;
    for (int i = 0; i < count; ++i) {
        sleep_ns(dht::kStartHighUs * units::kNsPerUs);
        const dht::RealtimeWindow realtime;
        sleep_ns(dht::kStartLowUs * units::kNsPerUs);
        int64_t last = now_ns();
        const int64_t end = last + kWindowNs;
        int64_t most = 0;
        for (int64_t t; (t = now_ns()) < end; last = t) most = std::max(most, t - last);
        longest.push_back(most);
        for (size_t g = 0; g < sizeof kGapsNs / sizeof kGapsNs[0]; ++g) over[g] += most > kGapsNs[g];
    }
    std::sort(longest.begin(), longest.end());
    printf("%-22s %8d %8d %8d %8d %10.1f %10.1f\n", c.name, count, over[0], over[1], over[2],
           double(longest[longest.size() / 2]) / 1000, double(longest.back()) / 1000);
}

}  // namespace

int main(int argc, char **argv) {
    const int count = argc > 1 ? atoi(argv[1]) : 200;
    const int window_count = argc > 2 ? atoi(argv[2]) : 100;
    if (count < 1 || window_count < 1) {
        fprintf(stderr, "usage: under_load [READINGS [WINDOWS]]\n");
        return 2;
    }
    const Case cases[] = {
        {"quiet", 0, false},
        {"2 CPU-bound", kLoadProcesses, false},
        {"2 CPU-bound, real-time", kLoadProcesses, true},
    };
    printf("Readings (DHT22 on hygsim's real clock; %ld CPUs)\n", sysconf(_SC_NPROCESSORS_ONLN));
    printf("%-22s %13s %6s %5s  %5s %7s %5s  %s\n", "case", "correct", "failed", "wrong", "FIFO", ">100us", ">1ms",
           "refusals");
    for (const Case &c : cases) {
        const std::vector<pid_t> load = start_load(c.load);
        readings(c, count);
        stop_load(load);
    }
    printf("\nBusy windows of 5 ms: how many had a gap over 20 us, 100 us, 1 ms; longest gap (us)\n");
    printf("%-22s %8s %8s %8s %8s %10s %10s\n", "case", "windows", ">20us", ">100us", ">1ms", "median", "worst");
    for (const Case &c : cases) {
        dht::want_realtime(c.realtime);
        const std::vector<pid_t> load = start_load(c.load);
        windows(c, window_count);
        stop_load(load);
    }
    return 0;
}
