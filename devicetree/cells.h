// Reading device tree properties as the kernel shows them in sysfs: numbers
// as big-endian 32-bit cells, and lists of strings each ended by a NUL.
#ifndef HYGROLET_DEVICETREE_CELLS_H
#define HYGROLET_DEVICETREE_CELLS_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace devicetree {

// `count` cells from cell `first` on, as one number; the caller checks that
// `bytes` holds them.
inline uint64_t cells(const std::string &bytes, size_t first, unsigned count) {
    uint64_t value = 0;
    for (size_t i = first * 4; i < (first + count) * 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

// The strings of a list property such as `compatible`.
inline std::vector<std::string> strings(const std::string &list) {
    std::vector<std::string> found;
    for (size_t at = 0; at < list.size();) {
        found.emplace_back(list.c_str() + at);
        at += found.back().size() + 1;
    }
    return found;
}

}  // namespace devicetree

#endif
