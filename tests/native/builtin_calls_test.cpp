// The five library calls of the built-in layer, over a page handed to it in
// place of the GPIO block.
#include <stdint.h>
#include <sys/mman.h>

#include <array>

#include <gtest/gtest.h>

#include "gpio/gpio.h"
#include "gpio/builtin/layer.h"
#include "gpio/builtin/registers.h"

namespace {

using namespace builtin_gpio;

TEST(BuiltinCalls, WorkOnTheBlockTheyAreGiven) {
    std::array<uint32_t, kBlockBytes / 4> page{};
    use_block(page.data());
    EXPECT_EQ(page.data(), bcm2835_regbase(BCM2835_REGBASE_GPIO));
    EXPECT_EQ(MAP_FAILED, bcm2835_regbase(BCM2835_REGBASE_GPIO + 1));

    bcm2835_gpio_fsel(17, GPIO_FSEL_OUTPUT);
    EXPECT_EQ(1u << 21, page[kGpfsel0 + 1]);
    bcm2835_gpio_write(17, GPIO_HIGH);
    EXPECT_EQ(1u << 17, page[kGpset0]);
    bcm2835_gpio_write(40, GPIO_LOW);
    EXPECT_EQ(1u << 8, page[kGpclr0 + 1]);
    page[kGplev0 + 1] = 1u << 8;
    EXPECT_EQ(GPIO_HIGH, bcm2835_gpio_lev(40));
    EXPECT_EQ(GPIO_LOW, bcm2835_gpio_lev(41));

    use_block(static_cast<volatile uint32_t *>(MAP_FAILED));
    EXPECT_EQ(MAP_FAILED, bcm2835_regbase(BCM2835_REGBASE_GPIO));
}

}  // namespace
