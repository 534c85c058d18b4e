// The built-in layer over a memory page in place of the GPIO block. Nothing
// drives the page, so the line is held low.
#include <stdint.h>

#include <array>

#include "gpio/builtin/layer.h"
#include "line_fixture.h"
#include "gpio/builtin/registers.h"

namespace {
std::array<uint32_t, builtin_gpio::kBlockBytes / 4> page{};
constexpr int kLine = 4;
}  // namespace

int prepare_line() {
    builtin_gpio::use_block(page.data());
    return kLine;
}

// On a line held low the answer wait ends on its first read; phase 0 ends on
// its first poll, plus its fresh read; phase 1 polls until its counter reaches
// 1000 and times out, plus its fresh read: 1 + 2 + 1001 reads. The native
// tests count the same case on the simulator.
long reads_per_measurement(int) { return 1004; }
