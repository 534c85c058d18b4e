// A record's description as text, a line at a time: the sources describe
// what they recorded without printing it.
#ifndef HYGROLET_SRC_CAPTURE_TEXT_H
#define HYGROLET_SRC_CAPTURE_TEXT_H

#include <string>

namespace dht {

// Appends printf-style text to `out`.
void appendf(std::string *out, const char *format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace dht

#endif
