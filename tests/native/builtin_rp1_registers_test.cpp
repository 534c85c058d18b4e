// The RP1 register layer on ordinary memory standing in for the 0x30000-byte
// GPIO block. On memory the atomic aliases are plain words, so a write
// through an alias shows as that word: each call may change only the line's
// CTRL register, its pad word, and, through the SET and CLR aliases, its own
// bit of the RIO and pad registers.
#include <stdint.h>

#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "gpio/builtin/rp1_registers.h"
#include "gpio/gpio.h"

namespace {

using namespace builtin_gpio::rp1;
using Block = std::vector<uint32_t>;

Block noisy_block() {
    Block block(kBlockBytes / 4);
    uint32_t x = 0x9e3779b9;
    for (uint32_t &word : block) {
        x = x * 1664525u + 1013904223u;
        word = x;
    }
    return block;
}

// Changed words, by byte offset, with their new values.
std::map<size_t, uint32_t> changes(const Block &before, const Block &after) {
    std::map<size_t, uint32_t> changed;
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i]) changed[i * 4] = after[i];
    return changed;
}

TEST(BuiltinRp1Registers, SelectTouchesOnlyTheLine) {
    for (int pin = 0; pin < kLines; ++pin) {
        const uint32_t bit = 1u << pin;
        for (uint8_t mode : {GPIO_FSEL_INPUT, GPIO_FSEL_OUTPUT}) {
            Block block = noisy_block();
            const Block before = block;
            select_function(block.data(), uint8_t(pin), mode);

            const uint32_t ctrl = (before[ctrl_offset(pin) / 4] & ~kFuncselMask) | kFuncselSysRio;
            std::map<size_t, uint32_t> expected = {
                {ctrl_offset(pin), ctrl},
                {pad_offset(pin) + kSetAlias, kPadInputEnable},
            };
            if (mode == GPIO_FSEL_OUTPUT) {
                expected[pad_offset(pin) + kClrAlias] = kPadOutputDisable;
                expected[kSysRio0 + kSetAlias + kRioOe] = bit;
            } else {
                expected[kSysRio0 + kClrAlias + kRioOe] = bit;
            }
            // A word that already held the value written shows no change.
            for (auto it = expected.begin(); it != expected.end();)
                it = before[it->first / 4] == it->second ? expected.erase(it) : std::next(it);
            ASSERT_EQ(expected, changes(before, block)) << "line " << pin << " mode " << int(mode);
        }
    }
}

TEST(BuiltinRp1Registers, WriteSetsOrClearsOnlyTheLinesBit) {
    for (int pin = 0; pin < kLines; ++pin) {
        for (uint8_t on : {1, 0}) {
            Block block = noisy_block();
            const Block before = block;
            write_level(block.data(), uint8_t(pin), on);
            const std::map<size_t, uint32_t> expected = {
                {kSysRio0 + (on ? kSetAlias : kClrAlias) + kRioOut, 1u << pin}};
            ASSERT_EQ(expected, changes(before, block)) << "line " << pin << (on ? " high" : " low");
        }
    }
}

TEST(BuiltinRp1Registers, ReadsTheLinesSynchronisedInput) {
    Block block = noisy_block();
    const Block before = block;
    uint32_t &in = block[(kSysRio0 + kRioSyncIn) / 4];
    for (int pin = 0; pin < kLines; ++pin) {
        const uint8_t expected = (in >> pin) & 1;
        EXPECT_EQ(expected, read_level(block.data(), uint8_t(pin))) << "line " << pin;
        in ^= 1u << pin;
        EXPECT_EQ(!expected, read_level(block.data(), uint8_t(pin))) << "line " << pin;
        in ^= 1u << pin;
    }
    EXPECT_EQ(before, block);
}

TEST(BuiltinRp1Registers, LinesOffTheHeaderTouchNothing) {
    Block block = noisy_block();
    const Block before = block;
    for (int pin = kLines; pin <= 255; ++pin) {
        select_function(block.data(), uint8_t(pin), GPIO_FSEL_OUTPUT);
        write_level(block.data(), uint8_t(pin), 1);
        write_level(block.data(), uint8_t(pin), 0);
        EXPECT_EQ(0, read_level(block.data(), uint8_t(pin)));
    }
    EXPECT_EQ(before, block);
}

}  // namespace
