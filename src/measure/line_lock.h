// One measurement at a time: against the other threads of this process, and,
// for the register source, against other processes through a lock on the
// line's byte of the GPIO device node. (The character-device source has the
// kernel's line ownership for that.)
#ifndef HYGROLET_SRC_MEASURE_LINE_LOCK_H
#define HYGROLET_SRC_MEASURE_LINE_LOCK_H

#include <stdint.h>

#include <string>

namespace dht {

// Held for the life of the object. status() is DHT_OK when held, else
// DHT_ERR_LINE_BUSY or DHT_ERR_LOCK_FILE, and nothing is held.
class LineLock {
public:
    // `dir`: where lock files go when there is no device node to lock; ""
    // for /run/lock, else /tmp.
    LineLock(int line, bool across_processes, const std::string &dir);
    ~LineLock();
    LineLock(const LineLock &) = delete;
    LineLock &operator=(const LineLock &) = delete;

    int status() const { return status_; }

private:
    int status_;
    bool in_process_ = false;
    int fd_ = -1;
};

}  // namespace dht

#endif
