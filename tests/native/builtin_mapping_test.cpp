// Finding the GPIO block: the device tree decides whether, which family and
// where, and nothing is mapped on a machine that is not a Raspberry Pi.
#include <stdint.h>
#include <stdlib.h>  // mkdtemp
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "gpio/gpio.h"
#include "gpio/builtin/gpio_block.h"
#include "gpio/builtin/bcm2835_registers.h"
#include "gpio/builtin/test_seam.h"
#include "gpio/builtin/rp1_registers.h"

namespace {

using namespace builtin_gpio;
using bcm2835::kBlockBytes;
using bcm2835::kGpclr0;
using bcm2835::kGpset0;

std::string be_cells(std::initializer_list<uint32_t> cells) {
    std::string bytes;
    for (uint32_t c : cells)
        for (int shift = 24; shift >= 0; shift -= 8) bytes += char((c >> shift) & 0xFF);
    return bytes;
}

const std::string kPi3 = std::string("raspberrypi,3-model-b\0brcm,bcm2837\0", 35);

const std::string kPi5 = std::string("raspberrypi,5-model-b\0brcm,bcm2712\0", 35);

TEST(BuiltinMapping, RecognisesTheFamilies) {
    const struct {
        std::string compatible;
        Family family;
    } cases[] = {
        {std::string("raspberrypi,model-b\0brcm,bcm2835\0", 33), Family::Bcm2835},
        {std::string("raspberrypi,2-model-b\0brcm,bcm2836\0", 35), Family::Bcm2835},
        {kPi3, Family::Bcm2835},
        {std::string("raspberrypi,4-model-b\0brcm,bcm2711\0", 35), Family::Bcm2835},
        {kPi5, Family::Rp1},
        {std::string("raspberrypi,500\0brcm,bcm2712\0", 29), Family::Rp1},
        {std::string("raspberrypi,5-compute-module\0brcm,bcm2712\0", 42), Family::Rp1},
        {std::string("brcm,bcm28350\0", 14), Family::None},
        {std::string("brcm,bcm27120\0", 14), Family::None},
        {"", Family::None},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.family, family_of(c.compatible)) << c.compatible;
    }
}

TEST(BuiltinMapping, TranslatesTheBlockThroughTheSocRanges) {
    const struct {
        const char *board;
        std::string ranges;
        Cells cells;
        bool found;
        uint64_t address;
    } cases[] = {
        {"bcm2835", be_cells({0x7e000000, 0x20000000, 0x01000000}), {1, 1, 1}, true, 0x20200000},
        {"bcm2837", be_cells({0x7e000000, 0x3f000000, 0x01000000, 0x40000000, 0x40000000, 0x1000}),
         {1, 1, 1}, true, 0x3f200000},
        {"bcm2711", be_cells({0x7e000000, 0x0, 0xfe000000, 0x01800000,  //
                              0x7c000000, 0x0, 0xfc000000, 0x02000000}),
         {1, 2, 1}, true, 0xfe200000},
        {"block in the second entry", be_cells({0x40000000, 0x0, 0xff800000, 0x00800000,  //
                                                0x7e000000, 0x1, 0x00000000, 0x01800000}),
         {1, 2, 1}, true, 0x100200000},
        {"two-cell bus address and size", be_cells({0x0, 0x7e000000, 0x0, 0xfe000000, 0x0, 0x01800000}),
         {2, 2, 2}, true, 0xfe200000},
        {"no entry covers it", be_cells({0x7c000000, 0xfc000000, 0x02000000}), {1, 1, 1}, false, 0},
        {"truncated", be_cells({0x7e000000, 0x20000000}), {1, 1, 1}, false, 0},
        {"not whole entries", be_cells({0x7e000000, 0x20000000, 0x01000000, 0x7e000000}), {1, 1, 1}, false, 0},
        {"empty", "", {1, 1, 1}, false, 0},
        {"cells beyond 2", be_cells({0x7e000000, 0x0, 0x0, 0x20000000, 0x01000000}), {1, 3, 1}, false, 0},
        {"CPU address wraps past 2^64", be_cells({0x7e000000, 0xffffffff, 0xfff00000, 0x01000000}),
         {1, 2, 1}, false, 0},
        {"entry begins above the block", be_cells({0xff000000, 0x20000000, 0xffffffff}), {1, 1, 1}, false, 0},
    };
    for (const auto &c : cases) {
        uint64_t address = 0;
        EXPECT_EQ(c.found, gpio_block_address(c.ranges, c.cells, &address)) << c.board;
        if (c.found) {
            EXPECT_EQ(c.address, address) << c.board;
        }
    }
}

// A directory standing in for /dev and the device tree's places.
class FakeBoard : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/hygrolet-board-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        root_ = pattern;
        paths_.gpiomem = root_ + "/gpiomem";
        paths_.gpiomem0 = root_ + "/gpiomem0";
        paths_.mem = root_ + "/mem";
        paths_.device_trees = {root_ + "/device-tree", root_ + "/proc-device-tree", root_ + "/app-device-tree"};
        std::filesystem::create_directories(tree() + "/soc");
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // Where sysfs would show the device tree: the first place looked.
    std::string tree() const { return paths_.device_trees.front(); }

    void file(const std::string &path, const std::string &contents, off_t size = 0) {
        std::ofstream(path, std::ios::binary) << contents;
        if (size) {
            ASSERT_EQ(0, truncate(path.c_str(), size));
        }
    }

    uint32_t word_in(const std::string &path, off_t offset) {
        std::ifstream in(path, std::ios::binary);
        in.seekg(offset);
        uint32_t word = 0;
        in.read(reinterpret_cast<char *>(&word), sizeof word);
        return word;
    }

    volatile uint32_t *map(std::string *why) {
        block_ = map_gpio_block(paths_, why);
        return block_.base;
    }
    void unmap() { unmap_gpio_block(block_); }

    Block block_;

    std::string root_;
    DevicePaths paths_;
};

TEST_F(FakeBoard, NotOurBoardOpensNothing) {
    file(tree() + "/compatible", std::string("some,pc\0", 8));
    file(paths_.gpiomem, "", kBlockBytes);
    file(paths_.gpiomem0, "", rp1::kBlockBytes);
    std::string why;
    EXPECT_EQ(MAP_FAILED, map(&why));
    EXPECT_NE(std::string::npos, why.find("compatible")) << why;

    // No device tree at all: an ordinary PC.
    paths_.device_trees = {root_ + "/absent"};
    EXPECT_EQ(MAP_FAILED, map(&why));
}

// A service's sandbox may hide /proc's device tree (ProcSubset=pid), an old
// kernel sysfs's, a container both but for its own copy: the board is found
// through any one of them.
TEST_F(FakeBoard, DeviceTreeThroughSysfsProcOrACopy) {
    file(paths_.gpiomem0, "", rp1::kBlockBytes);
    for (const std::string &tree : paths_.device_trees) {
        for (const std::string &other : paths_.device_trees) std::filesystem::remove_all(other);
        std::filesystem::create_directories(tree);
        file(tree + "/compatible", kPi5);
        std::string why;
        ASSERT_NE(MAP_FAILED, map(&why)) << tree << ": " << why;
        EXPECT_EQ(Family::Rp1, block_.family);
        unmap();
    }
}

TEST_F(FakeBoard, Pi5MapsTheRp1Device) {
    file(tree() + "/compatible", kPi5);
    file(paths_.gpiomem, "", kBlockBytes);
    file(paths_.gpiomem0, "", rp1::kBlockBytes);
    std::string why;
    volatile uint32_t *block = map(&why);
    ASSERT_NE(MAP_FAILED, block) << why;
    EXPECT_EQ(Family::Rp1, block_.family);

    rp1::write_level(block, 4, 1);
    unmap();
    EXPECT_EQ(1u << 4, word_in(paths_.gpiomem0, rp1::kSysRio0 + rp1::kSetAlias + rp1::kRioOut));
    EXPECT_EQ(0u, word_in(paths_.gpiomem, kGpset0 * 4));
}

TEST_F(FakeBoard, Pi5WithoutItsDeviceMapsNothingElse) {
    file(tree() + "/compatible", kPi5);
    file(paths_.gpiomem, "", kBlockBytes);
    file(paths_.mem, "", kBlockBytes);
    std::string why;
    EXPECT_EQ(MAP_FAILED, map(&why));
    EXPECT_NE(std::string::npos, why.find(paths_.gpiomem0)) << why;
}

// The library call on such a board: 0, and the reason kept for the one
// line that initialisation prints once every source has been tried.
TEST_F(FakeBoard, Pi5WithoutItsDeviceFailsInit) {
    file(tree() + "/compatible", kPi5);
    use_device_paths(paths_);
    ::testing::internal::CaptureStderr();
    const int result = bcm2835_init();
    const std::string said = ::testing::internal::GetCapturedStderr();
    use_device_paths(DevicePaths());
    EXPECT_EQ(0, result);
    EXPECT_EQ(MAP_FAILED, bcm2835_regbase(BCM2835_REGBASE_GPIO));
    EXPECT_EQ("", said);
    EXPECT_EQ(0u, std::string(hygrolet_gpio_init_error()).find(paths_.gpiomem0 + ": "));
}

TEST_F(FakeBoard, Pi5InitMapsTheRp1Block) {
    file(tree() + "/compatible", kPi5);
    file(paths_.gpiomem0, "", rp1::kBlockBytes);
    use_device_paths(paths_);
    EXPECT_EQ(1, bcm2835_init());
    use_device_paths(DevicePaths());
    EXPECT_EQ(rp1::kLines, hygrolet_gpio_lines());
    bcm2835_gpio_write(27, GPIO_HIGH);
    bcm2835_gpio_write(28, GPIO_HIGH);  // not the user's: ignored
    use_block(Block());
    EXPECT_EQ(1u << 27, word_in(paths_.gpiomem0, rp1::kSysRio0 + rp1::kSetAlias + rp1::kRioOut));
}

TEST_F(FakeBoard, Pi4MapsTheBcm2835Block) {
    file(tree() + "/compatible", std::string("raspberrypi,4-model-b\0brcm,bcm2711\0", 35));
    file(paths_.gpiomem, "", kBlockBytes);
    file(paths_.gpiomem0, "", rp1::kBlockBytes);
    std::string why;
    ASSERT_NE(MAP_FAILED, map(&why)) << why;
    EXPECT_EQ(Family::Bcm2835, block_.family);
    unmap();
}

TEST_F(FakeBoard, MapsTheGpioDevice) {
    file(tree() + "/compatible", kPi3);
    file(paths_.gpiomem, "", kBlockBytes);
    std::string why;
    volatile uint32_t *block = map(&why);
    ASSERT_NE(MAP_FAILED, block) << why;

    bcm2835::write_level(block, 4, 1);
    unmap();
    EXPECT_EQ(1u << 4, word_in(paths_.gpiomem, kGpset0 * 4));
}

TEST_F(FakeBoard, AsRootMapsPhysicalMemoryWhereTheRangesSay) {
    if (geteuid() != 0) GTEST_SKIP() << "physical memory is for root";
    file(tree() + "/compatible", kPi3);
    file(tree() + "/#address-cells", be_cells({1}));
    file(tree() + "/soc/#address-cells", be_cells({1}));
    file(tree() + "/soc/#size-cells", be_cells({1}));
    // The BCM2837's peripherals at 0x3F000000 put the GPIO block at 0x3F200000.
    file(tree() + "/soc/ranges", be_cells({0x7e000000, 0x3f000000, 0x01000000}));
    file(paths_.mem, "", 0x3f200000 + kBlockBytes);  // sparse
    std::string why;
    volatile uint32_t *block = map(&why);
    ASSERT_NE(MAP_FAILED, block) << why;

    bcm2835::write_level(block, 35, 0);
    unmap();
    EXPECT_EQ(1u << 3, word_in(paths_.mem, 0x3f200000 + (kGpclr0 + 1) * 4));
}

// Physical memory is everything: where the device tree leaves any doubt
// about the block's address, nothing is mapped.
TEST_F(FakeBoard, AsRootRefusesADoubtfulDeviceTree) {
    if (geteuid() != 0) GTEST_SKIP() << "physical memory is for root";
    const std::string kPi4 = std::string("raspberrypi,4-model-b\0brcm,bcm2711\0", 35);
    const std::string root_cells = "/#address-cells", soc_cells = "/soc/#address-cells",
                      size_cells = "/soc/#size-cells";
    const struct {
        const char *name;
        std::string compatible;
        std::vector<std::pair<std::string, std::string>> files;  // beside compatible
        const char *said;
    } cases[] = {
        {"no #address-cells", kPi3,
         {{soc_cells, be_cells({1})}, {size_cells, be_cells({1})},
          {"/soc/ranges", be_cells({0x7e000000, 0x3f000000, 0x01000000})}},
         "#address-cells is missing"},
        {"a malformed #address-cells", kPi3,
         {{root_cells, "\0\0\1"}, {soc_cells, be_cells({1})}, {size_cells, be_cells({1})},
          {"/soc/ranges", be_cells({0x7e000000, 0x3f000000, 0x01000000})}},
         "#address-cells is missing"},
        {"no #size-cells", kPi3,
         {{root_cells, be_cells({1})}, {soc_cells, be_cells({1})},
          {"/soc/ranges", be_cells({0x7e000000, 0x3f000000, 0x01000000})}},
         "#size-cells is missing"},
        {"a CPU address past 2^64", kPi4,
         {{root_cells, be_cells({2})}, {soc_cells, be_cells({1})}, {size_cells, be_cells({1})},
          {"/soc/ranges", be_cells({0x7e000000, 0xffffffff, 0xfff00000, 0x01800000})}},
         "does not place the GPIO block"},
        // Ranges that put a Pi 4's block in RAM at 0x200000.
        {"a block outside the peripherals", kPi4,
         {{root_cells, be_cells({2})}, {soc_cells, be_cells({1})}, {size_cells, be_cells({1})},
          {"/soc/ranges", be_cells({0x7e000000, 0x0, 0x0, 0x01800000})}},
         "at 0x200000, outside the chip's peripherals"},
        {"a Pi 3 without ranges", kPi3, {}, "at 0x20200000, outside the chip's peripherals"},
    };
    for (const auto &c : cases) {
        std::filesystem::remove_all(tree());
        std::filesystem::create_directories(tree() + "/soc");
        file(tree() + "/compatible", c.compatible);
        for (const auto &f : c.files) file(tree() + f.first, f.second);
        file(paths_.mem, "", 0x01000000);
        std::string why;
        EXPECT_EQ(MAP_FAILED, map(&why)) << c.name;
        EXPECT_NE(std::string::npos, why.find(c.said)) << c.name << ": " << why;
        EXPECT_NE(std::string::npos, why.find(paths_.mem + " not mapped")) << c.name << ": " << why;
    }
}

TEST(BuiltinMapping, PeripheralWindows) {
    const std::string kPi1 = std::string("brcm,bcm2835\0", 13);
    const std::string kPi4 = std::string("raspberrypi,4-model-b\0brcm,bcm2711\0", 35);
    EXPECT_TRUE(in_peripheral_window(kPi1, 0x20200000, kBlockBytes));
    EXPECT_FALSE(in_peripheral_window(kPi1, 0x3f200000, kBlockBytes));
    EXPECT_TRUE(in_peripheral_window(kPi3, 0x3f200000, kBlockBytes));
    EXPECT_FALSE(in_peripheral_window(kPi3, 0x3ffff000 + 1, kBlockBytes));  // runs past the window's end
    EXPECT_TRUE(in_peripheral_window(kPi4, 0xfe200000, kBlockBytes));
    EXPECT_TRUE(in_peripheral_window(kPi4, 0x47e200000, kBlockBytes));
    EXPECT_FALSE(in_peripheral_window(kPi4, 0x200000, kBlockBytes));
    EXPECT_FALSE(in_peripheral_window(kPi5, 0x1f000d0000, kBlockBytes));  // the RP1 is not mapped so
}

TEST_F(FakeBoard, AsRootWithoutRangesUsesTheBcm2835Address) {
    if (geteuid() != 0) GTEST_SKIP() << "physical memory is for root";
    file(tree() + "/compatible", std::string("brcm,bcm2835\0", 13));
    file(paths_.mem, "", 0x20200000 + kBlockBytes);  // sparse
    std::string why;
    volatile uint32_t *block = map(&why);
    ASSERT_NE(MAP_FAILED, block) << why;

    bcm2835::select_function(block, 4, 1);
    unmap();
    EXPECT_EQ(1u << 12, word_in(paths_.mem, 0x20200000 + 0));
}

TEST_F(FakeBoard, NoDeviceNamesBoth) {
    file(tree() + "/compatible", kPi3);
    std::string why;
    EXPECT_EQ(MAP_FAILED, map(&why));
    EXPECT_NE(std::string::npos, why.find(paths_.gpiomem)) << why;
    if (geteuid() == 0) {
        EXPECT_NE(std::string::npos, why.find(paths_.mem)) << why;
    }
}

// This machine is no board: the library call fails, saying nothing itself,
// with the reason kept.
TEST(BuiltinInit, FailsCleanlyOffTheBoard) {
    if (access("/proc/device-tree/compatible", F_OK) == 0 ||
        access("/sys/firmware/devicetree/base/compatible", F_OK) == 0)
        GTEST_SKIP() << "a device tree is present";
    ::testing::internal::CaptureStderr();
    const int result = bcm2835_init();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(0, result);
    EXPECT_EQ(MAP_FAILED, bcm2835_regbase(BCM2835_REGBASE_GPIO));
    EXPECT_EQ("", said);
    EXPECT_NE(std::string::npos, std::string(hygrolet_gpio_init_error()).find("not a Raspberry Pi"));
}

}  // namespace
