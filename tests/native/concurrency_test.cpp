// One measurement at a time on a line, for threads of one process and for
// other processes holding the line's lock file; and calls refused before any
// line is touched.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "board_fixture.h"

namespace {

void expect_nothing_touched() {
    EXPECT_EQ(0, hygsim_event_count());
    EXPECT_EQ(0, hygsim_level_reads());
}

// The lines' lock files, in the test's own folder.
class Locked : public SimSensor {
protected:
    std::string lock_file(int line) const {
        return lock_dir_ + "/hygrolet-gpio" + std::to_string(line) + ".lock";
    }
};

TEST_F(SimSensor, NullOutputsAreRefused) {
    float t = kUntouched;
    EXPECT_EQ(DHT_ERR_NULL_OUTPUT, readDHT(22, 4, &t, nullptr));
    EXPECT_EQ(DHT_ERR_NULL_OUTPUT, readDHT(22, 4, nullptr, &t));
    EXPECT_EQ(kUntouched, t);
    expect_nothing_touched();
}

// Two threads measure the same line at once: each measurement whole, one
// after the other, and both right.
TEST_F(Locked, ThreadsTakeTurnsOnALine) {
    constexpr int kThreads = 2, kReadings = 3;
    std::vector<Reading> readings(kThreads * kReadings);
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k)
        threads.emplace_back([&readings, k] {
            for (int i = 0; i < kReadings; ++i) {
                Reading &r = readings[size_t(k * kReadings + i)];
                r.status = readDHT(22, 4, &r.temp, &r.hum);
            }
        });
    for (std::thread &t : threads) t.join();

    for (const Reading &r : readings) {
        ASSERT_EQ(DHT_OK, r.status);
        EXPECT_EQ(35.1f, r.temp);
        EXPECT_EQ(65.2f, r.hum);
    }
    // The board saw whole start signals, never two interleaved.
    ASSERT_EQ(4 * kThreads * kReadings, hygsim_event_count());
    const int expected[4][2] = {{'F', 1}, {'W', 1}, {'W', 0}, {'F', 0}};
    for (int i = 0; i < hygsim_event_count(); ++i) {
        int call, pin, value;
        int64_t at;
        ASSERT_EQ(0, hygsim_event(i, &call, &pin, &value, &at));
        EXPECT_EQ(expected[i % 4][0], call) << "event " << i;
        EXPECT_EQ(expected[i % 4][1], value) << "event " << i;
    }
}

// Another process holds the line: after the wait, "line busy", and nothing
// touched.
TEST_F(Locked, LineHeldElsewhereIsBusy) {
    const int held = open(lock_file(4).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0660);
    ASSERT_LE(0, held);
    ASSERT_EQ(0, flock(held, LOCK_EX));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DHT_ERR_LINE_BUSY, measure(22).status);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(dht::kLineWaitMs));
    EXPECT_LT(waited, std::chrono::milliseconds(dht::kLineWaitMs + 1000));
    expect_nothing_touched();

    close(held);
    EXPECT_EQ(DHT_OK, measure(22).status);  // released, the line measures again
}

TEST_F(Locked, SymbolicLinkAtTheLockIsRefused) {
    const std::string target = lock_dir_ + "/target";
    ASSERT_EQ(0, symlink(target.c_str(), lock_file(4).c_str()));
    EXPECT_EQ(DHT_ERR_LOCK_FILE, measure(22).status);
    EXPECT_FALSE(std::filesystem::exists(target));
    expect_nothing_touched();
}

TEST_F(Locked, LockFileIsSharedByOwnerAndGroup) {
    ASSERT_EQ(DHT_OK, measure(22).status);
    const auto perms = std::filesystem::status(lock_file(4)).permissions();
    using std::filesystem::perms;
    EXPECT_EQ(perms::owner_read | perms::owner_write | perms::group_read | perms::group_write, perms);
}

}  // namespace
