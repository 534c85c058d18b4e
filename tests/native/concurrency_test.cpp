// One measurement at a time on a line, for threads of one process and for
// other processes holding the line's lock on the device node; and calls
// refused before any line is touched.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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

// The lines' locks: on the board's device node, or, on a board without one,
// in lock files in the test's own folder.
class Locked : public SimSensor {
protected:
    std::string lock_file(int line) const {
        return lock_dir_ + "/hygrolet-gpio" + std::to_string(line) + ".lock";
    }
    // Another process's hold on a line, as the routine takes it.
    static int hold_line(int line) {
        const int fd = open(hygrolet_gpio_device(), O_RDWR | O_CLOEXEC);
        struct flock byte = {};
        byte.l_type = F_WRLCK;
        byte.l_whence = SEEK_SET;
        byte.l_start = line;
        byte.l_len = 1;
        EXPECT_EQ(0, fcntl(fd, F_OFD_SETLK, &byte));
        return fd;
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

// initDHT, waiting for measurements in flight, goes before measurements that
// come after it: three threads measuring (on lines of their own, so that they
// overlap) keep it waiting for one measurement at most.
TEST_F(Locked, InitGoesBeforeNewMeasurements) {
    set("real_sleep", 1);
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int line = 5; line <= 7; ++line)
        readers.emplace_back([&stop, line] {
            float t, h;
            for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
                 !stop && std::chrono::steady_clock::now() < end;)
                readDHT(22, line, &t, &h);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(1, initDHT());
    const auto waited = std::chrono::steady_clock::now() - begun;
    stop = true;
    for (std::thread &r : readers) r.join();
    // A measurement takes about 0.53 s.
    EXPECT_LT(waited, std::chrono::milliseconds(1500));
}

// A process forked while a thread measures: the child starts with nothing in
// flight, so init and a reading work at once, and it holds nothing of the
// parent's, whose line is free while the child lives on.
TEST_F(Locked, ForkWhileMeasuring) {
    set("real_sleep", 1);
    Reading during{};
    std::thread reader([&during] { during = measure(22); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // within the start signal
    const pid_t child = fork();
    if (child == 0) {
        alarm(10);  // a wedged child dies rather than hang the test
        float t, h;
        const bool read = initDHT() == 1 && readDHT(22, 4, &t, &h) == DHT_OK;
        sleep(4);  // longer than the parent would wait for the line
        _exit(read ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    reader.join();
    EXPECT_EQ(DHT_OK, during.status);
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(DHT_OK, measure(22).status);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(2000));
    int child_status = 0;
    ASSERT_EQ(child, waitpid(child, &child_status, 0));
    EXPECT_TRUE(WIFEXITED(child_status) && WEXITSTATUS(child_status) == 0) << child_status;
}

// Why init failed, asked on one thread while another runs init again: each
// answer whole (a copy taken under the lock; ThreadSanitizer sees a race
// otherwise).
TEST_F(Locked, InitErrorWhileInitRuns) {
    set("init_fails", 1);
    setenv("HYGROLET_GPIO_SOURCE", "registers", 1);
    ASSERT_EQ(0, initDHT());
    std::thread init([] {
        for (int i = 0; i < 300; ++i) initDHT();
    });
    for (int i = 0; i < 300; ++i) {
        const std::string said = dht_init_error();
        EXPECT_EQ(0u, said.rfind("no GPIO access: registers: ", 0)) << said;
    }
    init.join();
    unsetenv("HYGROLET_GPIO_SOURCE");
}

// Another process holds the line: after the wait, "line busy", and nothing
// touched.
TEST_F(Locked, LineHeldElsewhereIsBusy) {
    const int held = hold_line(4);
    ASSERT_LE(0, held);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DHT_ERR_LINE_BUSY, measure(22).status);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(dht::kLineWaitMs));
    EXPECT_LT(waited, std::chrono::milliseconds(dht::kLineWaitMs + 1000));
    expect_nothing_touched();

    set("line", 5);
    EXPECT_EQ(DHT_OK, measure(22, 5).status);  // another line is free
    set("line", 4);
    close(held);
    EXPECT_EQ(DHT_OK, measure(22).status);  // released, the line measures again
}

// A user who may not drive the lines can hold none: neither by a lock file
// of his own where the routine once looked, nor on the device node, which he
// cannot open read-write.
TEST_F(Locked, NobodyElseCanBlockALine) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to become another user";
    const std::string device = hygrolet_gpio_device();
    // The folder is as /run/lock and /tmp are: anyone may create files there.
    std::filesystem::permissions(lock_dir_, std::filesystem::perms(01777));
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        const int file = open(lock_file(4).c_str(), O_RDONLY | O_CREAT, 0600);
        if (file < 0 || flock(file, LOCK_EX) != 0) _exit(3);
        const char said = open(device.c_str(), O_RDWR) < 0 && open(device.c_str(), O_RDONLY) < 0 ? 'y' : 'n';
        if (write(ready[1], &said, 1) != 1) _exit(4);
        pause();  // holding the lock file until killed
        _exit(0);
    }
    close(ready[1]);
    char said = 0;
    ASSERT_EQ(1, read(ready[0], &said, 1));
    close(ready[0]);
    EXPECT_EQ('y', said) << "the other user could open the device node";
    const Reading r = measure(22);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(DHT_OK, r.status);
}

TEST_F(Locked, SymbolicLinkAtTheLockIsRefused) {
    set("has_device", 0);
    const std::string target = lock_dir_ + "/target";
    ASSERT_EQ(0, symlink(target.c_str(), lock_file(4).c_str()));
    EXPECT_EQ(DHT_ERR_LOCK_FILE, measure(22).status);
    EXPECT_FALSE(std::filesystem::exists(target));
    expect_nothing_touched();
}

TEST_F(Locked, LockFileIsSharedByOwnerAndGroup) {
    set("has_device", 0);
    ASSERT_EQ(DHT_OK, measure(22).status);
    const auto perms = std::filesystem::status(lock_file(4)).permissions();
    using std::filesystem::perms;
    EXPECT_EQ(perms::owner_read | perms::owner_write | perms::group_read | perms::group_write, perms);
}

}  // namespace
