// The register layer on an ordinary 4 KiB page standing in for the GPIO block:
// each call must touch exactly the bits the datasheet assigns to the line.
#include <stdint.h>

#include <array>

#include <gtest/gtest.h>

#include "gpio/builtin/bcm2835_registers.h"

namespace {

using namespace builtin_gpio::bcm2835;
using Page = std::array<uint32_t, kBlockBytes / 4>;

// Every word different, every bit pattern present somewhere.
Page noisy_page() {
    Page page;
    uint32_t x = 0x12345678;
    for (uint32_t &word : page) {
        x = x * 1664525u + 1013904223u;
        word = x;
    }
    return page;
}

TEST(BuiltinRegisters, FunctionSelectChangesOnlyTheLinesThreeBits) {
    for (int pin = 0; pin < kLines; ++pin) {
        for (uint8_t mode : {0, 1}) {
            Page page = noisy_page();
            Page expected = page;
            uint32_t &word = expected[kGpfsel0 + pin / 10];
            const unsigned shift = (pin % 10) * 3;
            word = (word & ~(7u << shift)) | (uint32_t(mode) << shift);

            select_function(page.data(), uint8_t(pin), mode);

            ASSERT_EQ(expected, page) << "line " << pin << " mode " << int(mode);
        }
    }
}

TEST(BuiltinRegisters, WriteSetsOrClearsOnlyTheLinesBit) {
    for (int pin = 0; pin < kLines; ++pin) {
        for (uint8_t on : {1, 0}) {
            Page page{};
            Page expected{};
            expected[(on ? kGpset0 : kGpclr0) + pin / 32] = 1u << (pin % 32);

            write_level(page.data(), uint8_t(pin), on);

            ASSERT_EQ(expected, page) << "line " << pin << (on ? " high" : " low");
        }
    }
}

TEST(BuiltinRegisters, ReadsTheLinesLevelBit) {
    Page page = noisy_page();
    const Page before = page;
    for (int pin = 0; pin < kLines; ++pin) {
        const uint8_t expected = (page[kGplev0 + pin / 32] >> (pin % 32)) & 1;
        EXPECT_EQ(expected, read_level(page.data(), uint8_t(pin))) << "line " << pin;
        page[kGplev0 + pin / 32] ^= 1u << (pin % 32);
        EXPECT_EQ(!expected, read_level(page.data(), uint8_t(pin))) << "line " << pin;
    }
    page[kGplev0] = before[kGplev0];
    page[kGplev0 + 1] = before[kGplev0 + 1];
    EXPECT_EQ(before, page);
}

TEST(BuiltinRegisters, LinesOffTheChipTouchNothing) {
    Page page = noisy_page();
    const Page before = page;
    for (int pin = kLines; pin <= 255; ++pin) {
        select_function(page.data(), uint8_t(pin), 1);
        write_level(page.data(), uint8_t(pin), 1);
        write_level(page.data(), uint8_t(pin), 0);
        EXPECT_EQ(0, read_level(page.data(), uint8_t(pin)));
    }
    EXPECT_EQ(before, page);
}

}  // namespace
