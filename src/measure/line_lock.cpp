// Across processes, a line is locked on the GPIO device node itself: an
// open-file-description lock (F_OFD_SETLK) on the byte at offset = line of
// /dev/gpiomem, /dev/gpiomem0 or /dev/mem, opened read-write. Only a process
// that may drive the lines can open it so, and so hold a line; a lock file in
// a world-writable folder would let any user block a sensor.
//
// Only where there is no device node at all (a stand-in library on a machine
// without GPIO) do lock files stand in: HYGROLET_LOCK_DIR if set, else
// /run/lock, else /tmp: hygrolet-gpio<line>.lock, opened without following a
// symbolic link, close-on-exec, created readable and writable by their owner
// and the gpio group.
#include "src/measure/line_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "clock/units.h"
#include "gpio/gpio.h"
#include "hygrolet/status.h"
#include "src/dht_limits.h"

namespace dht {

namespace {

// Every measurement of this process, on whatever line: two measurements at
// once would stall each other's capture, and on a BCM2835 a function select
// rewrites a register that ten lines share.
std::mutex measuring_mutex;
std::condition_variable measuring_done;
bool measuring = false;
// The lock's descriptor of the measurement in flight, if any.
std::atomic<int> lock_fd{-1};

// The locks of the lines kept driven, held until the process ends: a line
// that feeds a sensor's supply is no line for another process to measure on,
// nor to drive, and a lock let go between two calls would let one in while
// the line is still driven. Touched under the in-process lock only.
struct Kept {
    int line = -1;
    int fd = -1;
};
Kept kept[kMostDrivenLines];

Kept *kept_lock(int line) {
    for (Kept &k : kept)
        if (k.fd >= 0 && k.line == line) return &k;
    return nullptr;
}

Kept *free_kept() {
    for (Kept &k : kept)
        if (k.fd < 0) return &k;
    return nullptr;
}

// A child forked while a thread measured has no such thread: it starts with
// nothing in flight. The lock's descriptor shares its open file, and so its
// lock, with the parent's: the child lets go of it, or the parent's line
// stays busy for as long as the child lives. The kept lines are the
// parent's, whose copies keep them locked.
void start_afresh_after_fork() {
    new (&measuring_mutex) std::mutex;
    new (&measuring_done) std::condition_variable;
    measuring = false;
    const int fd = lock_fd.exchange(-1);
    if (fd >= 0) close(fd);
    for (Kept &k : kept) {
        if (k.fd >= 0) close(k.fd);
        k = Kept();
    }
}
[[maybe_unused]] const int kForkHandled = pthread_atfork(nullptr, nullptr, start_afresh_after_fork);

bool start_measuring(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(measuring_mutex);
    if (!measuring_done.wait_until(lock, deadline, [] { return !measuring; })) return false;
    measuring = true;
    return true;
}

void stop_measuring() {
    {
        const std::lock_guard<std::mutex> lock(measuring_mutex);
        measuring = false;
    }
    measuring_done.notify_one();
}

constexpr mode_t kLockFileMode = 0660;

std::string lock_folder(const std::string &dir) {
    if (!dir.empty()) return dir;
    struct stat st;
    if (stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode)) return "/run/lock";
    return "/tmp";
}

// The gpio group, where there is one and this process may give files to it.
void share_with_gpio_group(int fd) {
    struct group entry, *found = nullptr;
    std::vector<char> buffer(4096);
    if (getgrnam_r("gpio", &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return;
    (void)!fchown(fd, uid_t(-1), found->gr_gid);  // refused unless we are a member: fine
}

int open_lock_file(int line, const std::string &dir) {
    char name[32];
    snprintf(name, sizeof name, "/hygrolet-gpio%u.lock", unsigned(line));
    const std::string path = lock_folder(dir) + name;
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(path.c_str(), kFlags | O_CREAT | O_EXCL, kLockFileMode);
    if (fd >= 0) {
        share_with_gpio_group(fd);
        (void)fchmod(fd, kLockFileMode);  // whatever the umask took away
    } else if (errno == EEXIST) {
        fd = open(path.c_str(), kFlags);
    }
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// The device node to lock on: the layer's, or, where the layer does not say
// (libbcm2835), the first of the nodes it may have mapped. -1 with errno
// ENOENT where there is none; -1 with another errno where it cannot be opened.
int open_device_node() {
    const char *named = hygrolet_gpio_device();
    if (named && !*named) {
        errno = ENOENT;
        return -1;
    }
    const char *const guesses[] = {"/dev/gpiomem", "/dev/mem"};
    const char *const *paths = named ? &named : guesses;
    const size_t count = named ? 1 : sizeof guesses / sizeof guesses[0];
    int error = ENOENT;
    for (size_t i = 0; i < count; ++i) {
        const int fd = open(paths[i], O_RDWR | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno != ENOENT || error == ENOENT) error = errno;
    }
    errno = error;
    return -1;
}

bool try_lock(int fd, int line, bool on_device) {
    if (!on_device) return flock(fd, LOCK_EX | LOCK_NB) == 0;
    struct flock byte = {};
    byte.l_type = F_WRLCK;
    byte.l_whence = SEEK_SET;
    byte.l_start = line;
    byte.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &byte) == 0;
}

}  // namespace

LineLock::LineLock(int line, bool across_processes, const std::string &dir, Hold hold)
    : status_(DHT_ERR_LINE_BUSY), line_(line), hold_(hold) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLineWaitMs);
    if (!start_measuring(deadline)) return;
    in_process_ = true;
    if (!across_processes || (hold == Hold::Process && kept_lock(line))) {
        status_ = DHT_OK;
        return;
    }
    if (hold == Hold::Process && !free_kept()) {
        status_ = DHT_ERR_NOT_DRIVABLE;
        return;
    }

    fd_ = open_device_node();
    const bool on_device = fd_ >= 0;
    if (!on_device && errno == ENOENT) fd_ = open_lock_file(line, dir);
    if (fd_ < 0) {
        status_ = DHT_ERR_LOCK_FILE;
        return;
    }
    lock_fd = fd_;
    while (!try_lock(fd_, line, on_device)) {
        const bool held = errno == EWOULDBLOCK || errno == EAGAIN || errno == EACCES || errno == EINTR;
        if (!held) status_ = DHT_ERR_LOCK_FILE;
        if (!held || std::chrono::steady_clock::now() >= deadline) return;
        const timespec pause = {0, long(kLineRetryUs * units::kNsPerUs)};
        nanosleep(&pause, nullptr);
    }
    status_ = DHT_OK;
}

LineLock::~LineLock() {
    if (fd_ >= 0) {
        lock_fd = -1;
        if (status_ == DHT_OK && hold_ == Hold::Process)
            *free_kept() = Kept{line_, fd_};
        else
            close(fd_);  // releases the file's lock
    }
    if (in_process_) stop_measuring();
}

}  // namespace dht
