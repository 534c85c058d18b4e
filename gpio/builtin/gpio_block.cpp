#include "gpio/builtin/gpio_block.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "devicetree/cells.h"
#include "devicetree/socs.h"
#include "gpio/builtin/bcm2835_registers.h"
#include "gpio/builtin/rp1_registers.h"

namespace builtin_gpio {

namespace {

// The GPIO block's address on the peripheral bus, the same on every chip of
// the family; the CPU sees the bus through the soc node's ranges.
constexpr uint64_t kGpioBusAddress = 0x7E200000;
// First-generation boards whose device tree has no soc ranges: the BCM2835
// maps the bus's peripherals at 0x20000000.
constexpr uint64_t kBcm2835GpioAddress = 0x20200000;

// The BCM2835-family chip that one `compatible` entry names, or nullptr.
const devicetree::Soc *bcm2835_soc(const std::string &entry) {
    for (const devicetree::Soc &soc : devicetree::kSocs)
        if (soc.block == devicetree::GpioBlock::Bcm2835 && entry == soc.compatible) return &soc;
    return nullptr;
}

// Leaves errno as the failing call set it.
bool read_file(const std::string &path, std::string *contents) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    contents->clear();
    char chunk[256];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) contents->append(chunk, size_t(got));
    const int error = errno;
    close(fd);
    errno = error;
    return got == 0;
}

std::string failure(const std::string &path, int error) { return path + ": " + strerror(error); }

volatile uint32_t *map_device(const std::string &path, uint64_t offset, size_t bytes, std::string *why) {
    const int fd = open(path.c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
    if (fd < 0) {
        *why = failure(path, errno);
        return static_cast<volatile uint32_t *>(MAP_FAILED);
    }
    void *block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, off_t(offset));
    if (block == MAP_FAILED) *why = failure(path, errno);
    close(fd);  // the mapping outlives the descriptor
    return static_cast<volatile uint32_t *>(block);
}

}  // namespace

Family family_of(const std::string &compatible) {
    for (const std::string &entry : devicetree::strings(compatible)) {
        for (const devicetree::Soc &soc : devicetree::kSocs) {
            if (entry != soc.compatible) continue;
            if (soc.block == devicetree::GpioBlock::Bcm2835) return Family::Bcm2835;
            if (soc.block == devicetree::GpioBlock::Rp1) return Family::Rp1;
        }
    }
    return Family::None;
}

bool in_peripheral_window(const std::string &compatible, uint64_t address, size_t bytes) {
    for (const std::string &entry : devicetree::strings(compatible)) {
        const devicetree::Soc *soc = bcm2835_soc(entry);
        if (!soc) continue;
        for (const devicetree::Window &w : soc->windows)
            if (address >= w.from && address < w.to && w.to - address >= bytes) return true;
        return false;
    }
    return false;
}

size_t block_bytes(Family family) {
    return family == Family::Rp1 ? rp1::kBlockBytes : bcm2835::kBlockBytes;
}

int user_lines(Family family) { return family == Family::Rp1 ? rp1::kLines : bcm2835::kLines; }

bool gpio_block_address(const std::string &ranges, Cells c, uint64_t *address) {
    for (const unsigned n : {c.bus, c.parent, c.size})
        if (n < 1 || n > 2) return false;
    const size_t entry_cells = c.bus + c.parent + c.size;
    if (ranges.empty() || ranges.size() % (entry_cells * 4) != 0) return false;
    for (size_t first = 0; first * 4 < ranges.size(); first += entry_cells) {
        const uint64_t bus = devicetree::cells(ranges, first, c.bus);
        const uint64_t cpu = devicetree::cells(ranges, first + c.bus, c.parent);
        const uint64_t size = devicetree::cells(ranges, first + c.bus + c.parent, c.size);
        if (kGpioBusAddress < bus) continue;
        const uint64_t offset = kGpioBusAddress - bus;
        if (offset >= size || size - offset < bcm2835::kBlockBytes) continue;
        if (cpu > UINT64_MAX - offset) return false;  // a CPU address beyond 64 bits
        *address = cpu + offset;
        return true;
    }
    return false;
}

Block map_gpio_block(const DevicePaths &paths, std::string *why) {
    const Block none;

    // Mapping registers at a guessed address of an unknown machine would
    // write into its memory: go no further unless the board is one of ours.
    std::string compatible;
    std::string tree;
    std::string compatible_path;
    std::string tried;
    for (const std::string &place : paths.device_trees) {
        compatible_path = place + "/compatible";
        if (read_file(compatible_path, &compatible)) {
            tree = place;
            break;
        }
        tried += (tried.empty() ? "" : ", ") + failure(compatible_path, errno);
    }
    if (tree.empty()) {
        *why = tried + ": not a Raspberry Pi";
        return none;
    }
    const Family family = family_of(compatible);
    if (family == Family::None) {
        *why = compatible_path + " names no BCM2835-family chip and no BCM2712";
        return none;
    }

    if (family == Family::Rp1) {
        // Only the kernel's GPIO-only device: the RP1 sits behind PCIe, and
        // its place in physical memory is the PCIe bus's to say.
        volatile uint32_t *base = map_device(paths.gpiomem0, 0, rp1::kBlockBytes, why);
        if (base == none.base) *why += " (a Raspberry Pi 5 needs a kernel that provides it)";
        return base == none.base ? none : Block{base, family, paths.gpiomem0};
    }

    std::string gpiomem_why;
    volatile uint32_t *base = map_device(paths.gpiomem, 0, bcm2835::kBlockBytes, &gpiomem_why);
    if (base != none.base) return Block{base, family, paths.gpiomem};
    if (geteuid() != 0) {
        *why = gpiomem_why + " (join the gpio group, or run as root to use " + paths.mem + ")";
        return none;
    }

    // Physical memory is everything: the block's address must be certain.
    uint64_t address = kBcm2835GpioAddress;
    std::string ranges;
    if (read_file(tree + "/soc/ranges", &ranges)) {
        Cells c;
        const struct {
            std::string path;
            unsigned *count;
        } counts[] = {{tree + "/#address-cells", &c.parent}, {tree + "/soc/#address-cells", &c.bus},
                      {tree + "/soc/#size-cells", &c.size}};
        for (const auto &count : counts) {
            std::string value;
            if (!read_file(count.path, &value) || value.size() != 4 || devicetree::cells(value, 0, 1) < 1 ||
                devicetree::cells(value, 0, 1) > 2) {
                *why = gpiomem_why + "; " + count.path + " is missing or not 1 or 2 cells: " + paths.mem +
                       " not mapped";
                return none;
            }
            *count.count = unsigned(devicetree::cells(value, 0, 1));
        }
        if (!gpio_block_address(ranges, c, &address)) {
            *why = gpiomem_why + "; " + tree + "/soc/ranges does not place the GPIO block: " + paths.mem +
                   " not mapped";
            return none;
        }
    }
    if (!in_peripheral_window(compatible, address, bcm2835::kBlockBytes)) {
        char where[64];
        snprintf(where, sizeof where, "0x%llx", static_cast<unsigned long long>(address));
        *why = gpiomem_why + "; the device tree places the GPIO block at " + where +
               ", outside the chip's peripherals: " + paths.mem + " not mapped";
        return none;
    }
    base = map_device(paths.mem, address, bcm2835::kBlockBytes, why);
    if (base == none.base) {
        *why = gpiomem_why + "; " + *why;
        return none;
    }
    return Block{base, family, paths.mem};
}

void unmap_gpio_block(const Block &block) {
    munmap(const_cast<uint32_t *>(block.base), block_bytes(block.family));
}

}  // namespace builtin_gpio
