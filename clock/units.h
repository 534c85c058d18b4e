// Time units, in one place: every length of time in the project is named for
// its unit (_ns, _us, _ms, _s; kFooNs, kFooUs, kFooMs), and these convert
// between them.
#ifndef HYGROLET_CLOCK_UNITS_H
#define HYGROLET_CLOCK_UNITS_H

#include <stdint.h>

namespace units {

constexpr int64_t kNsPerUs = 1000;
constexpr int64_t kUsPerMs = 1000;
constexpr int64_t kMsPerS = 1000;
constexpr int64_t kNsPerMs = kNsPerUs * kUsPerMs;
constexpr int64_t kNsPerS = kNsPerMs * kMsPerS;

}  // namespace units

#endif
