// The environment, read into Options: the only place the routine reads it.
//   HYGROLET_GPIO_SOURCE  a source's name: that source only
//   HYGROLET_GPIOCHIP     the chip for the character device: a path, or a
//                         chip's label or name
//   HYGROLET_REALTIME     1: the register source captures at SCHED_FIFO
//                         (src/capture/registers/realtime.h); unset or 0: not
//   HYGROLET_LOCK_DIR     where lines' lock files go when there is no GPIO
//                         device node to lock
#ifndef HYGROLET_SRC_MEASURE_ENVIRONMENT_H
#define HYGROLET_SRC_MEASURE_ENVIRONMENT_H

#include <string>

#include "src/capture/options.h"

namespace dht {

// The options the environment gives; false, with why, for a value that no
// option takes.
bool read_environment(Options *options, std::string *why);

// HYGROLET_LOCK_DIR as it is now: each lock looks, as a program (or a test)
// may point it elsewhere between measurements. "" if unset.
std::string lock_dir_setting();

}  // namespace dht

#endif
