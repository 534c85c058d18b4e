// One measurement at a time: against the other threads of this process, and,
// for the register source, against other processes through a lock on the
// line's byte of the GPIO device node. (The character-device source has the
// kernel's line ownership for that.) A line kept driven stays locked against
// other processes until this one ends.
#ifndef HYGROLET_SRC_MEASURE_LINE_LOCK_H
#define HYGROLET_SRC_MEASURE_LINE_LOCK_H

#include <stdint.h>

#include <string>

namespace dht {

// How long the lock across processes lasts: a measurement's, or, for a line
// kept driven (powerDHT), the process's. Against this process's other
// threads it lasts the object's life either way.
enum class Hold { Measurement, Process };

// Held for the life of the object. status() is DHT_OK when held, else
// DHT_ERR_LINE_BUSY or DHT_ERR_LOCK_FILE (or, holding for the process,
// DHT_ERR_NOT_DRIVABLE: as many lines held as it keeps), and nothing is held.
class LineLock {
public:
    // `dir`: where lock files go when there is no device node to lock; ""
    // for /run/lock, else /tmp.
    LineLock(int line, bool across_processes, const std::string &dir, Hold hold = Hold::Measurement);
    ~LineLock();
    LineLock(const LineLock &) = delete;
    LineLock &operator=(const LineLock &) = delete;

    int status() const { return status_; }

private:
    int status_;
    bool in_process_ = false;
    int fd_ = -1;
    int line_;
    Hold hold_;
};

}  // namespace dht

#endif
