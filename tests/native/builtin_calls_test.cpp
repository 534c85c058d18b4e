// The five library calls of the built-in layer, over a block handed to it in
// place of the GPIO block, for each family.
#include <stdint.h>
#include <sys/mman.h>

#include <vector>

#include <gtest/gtest.h>

#include "gpio/builtin/bcm2835_registers.h"
#include "gpio/builtin/test_seam.h"
#include "gpio/builtin/rp1_registers.h"
#include "gpio/gpio.h"

namespace {

using builtin_gpio::Block;
using builtin_gpio::Family;

TEST(BuiltinCalls, WorkOnTheBcm2835BlockTheyAreGiven) {
    using namespace builtin_gpio::bcm2835;
    std::vector<uint32_t> page(kBlockBytes / 4);
    builtin_gpio::use_block(Block{page.data(), Family::Bcm2835, ""});
    EXPECT_EQ(page.data(), bcm2835_regbase(BCM2835_REGBASE_GPIO));
    EXPECT_EQ(MAP_FAILED, bcm2835_regbase(BCM2835_REGBASE_GPIO + 1));
    EXPECT_EQ(BCM2835_GPIO_LINES, hygrolet_gpio_lines());

    bcm2835_gpio_fsel(17, GPIO_FSEL_OUTPUT);
    EXPECT_EQ(1u << 21, page[kGpfsel0 + 1]);
    bcm2835_gpio_write(17, GPIO_HIGH);
    EXPECT_EQ(1u << 17, page[kGpset0]);
    bcm2835_gpio_write(40, GPIO_LOW);
    EXPECT_EQ(1u << 8, page[kGpclr0 + 1]);
    page[kGplev0 + 1] = 1u << 8;
    EXPECT_EQ(GPIO_HIGH, bcm2835_gpio_lev(40));
    EXPECT_EQ(GPIO_LOW, bcm2835_gpio_lev(41));

    builtin_gpio::use_block(Block());
    EXPECT_EQ(MAP_FAILED, bcm2835_regbase(BCM2835_REGBASE_GPIO));
}

TEST(BuiltinCalls, WorkOnTheRp1BlockTheyAreGiven) {
    using namespace builtin_gpio::rp1;
    std::vector<uint32_t> block(kBlockBytes / 4);
    builtin_gpio::use_block(Block{block.data(), Family::Rp1, ""});
    EXPECT_EQ(block.data(), bcm2835_regbase(BCM2835_REGBASE_GPIO));
    EXPECT_EQ(kLines, hygrolet_gpio_lines());

    bcm2835_gpio_fsel(17, GPIO_FSEL_OUTPUT);
    EXPECT_EQ(kFuncselSysRio, block[ctrl_offset(17) / 4]);
    EXPECT_EQ(1u << 17, block[(kSysRio0 + kSetAlias + kRioOe) / 4]);
    bcm2835_gpio_write(17, GPIO_HIGH);
    EXPECT_EQ(1u << 17, block[(kSysRio0 + kSetAlias + kRioOut) / 4]);
    block[(kSysRio0 + kRioSyncIn) / 4] = 1u << 17;
    EXPECT_EQ(GPIO_HIGH, bcm2835_gpio_lev(17));
    EXPECT_EQ(GPIO_LOW, bcm2835_gpio_lev(16));

    builtin_gpio::use_block(Block());
    EXPECT_EQ(MAP_FAILED, bcm2835_regbase(BCM2835_REGBASE_GPIO));
}

TEST(BuiltinCalls, UnmappedTouchNothing) {
    builtin_gpio::use_block(Block());
    bcm2835_gpio_fsel(4, GPIO_FSEL_OUTPUT);
    bcm2835_gpio_write(4, GPIO_HIGH);
    EXPECT_EQ(GPIO_LOW, bcm2835_gpio_lev(4));
}

}  // namespace
