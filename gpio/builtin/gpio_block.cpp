#include "gpio/builtin/gpio_block.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <sstream>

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

const char *const kBcm2835Family[] = {"brcm,bcm2835", "brcm,bcm2836", "brcm,bcm2837", "brcm,bcm2711"};
// The Raspberry Pi 5, Pi 500 and Compute Module 5: their GPIO lines are the RP1's.
const char *const kRp1Boards[] = {"brcm,bcm2712"};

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

uint64_t cells(const std::string &bytes, size_t first, unsigned count) {
    uint64_t value = 0;
    for (size_t i = first * 4; i < (first + count) * 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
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
    std::istringstream entries(compatible);
    std::string entry;
    while (std::getline(entries, entry, '\0')) {
        for (const char *chip : kBcm2835Family)
            if (entry == chip) return Family::Bcm2835;
        for (const char *chip : kRp1Boards)
            if (entry == chip) return Family::Rp1;
    }
    return Family::None;
}

size_t block_bytes(Family family) {
    return family == Family::Rp1 ? rp1::kBlockBytes : bcm2835::kBlockBytes;
}

int user_lines(Family family) { return family == Family::Rp1 ? rp1::kLines : bcm2835::kLines; }

bool gpio_block_address(const std::string &ranges, unsigned parent_cells, uint64_t *address) {
    const size_t entry_cells = 1 + parent_cells + 1;
    for (size_t first = 0; (first + entry_cells) * 4 <= ranges.size(); first += entry_cells) {
        const uint64_t bus = cells(ranges, first, 1);
        const uint64_t cpu = cells(ranges, first + 1, parent_cells);
        const uint64_t size = cells(ranges, first + 1 + parent_cells, 1);
        if (kGpioBusAddress >= bus && kGpioBusAddress + bcm2835::kBlockBytes <= bus + size) {
            *address = cpu + (kGpioBusAddress - bus);
            return true;
        }
    }
    return false;
}

Block map_gpio_block(const Sources &sources, std::string *why) {
    const Block none;

    // Mapping registers at a guessed address of an unknown machine would
    // write into its memory: go no further unless the board is one of ours.
    std::string compatible;
    const std::string compatible_path = sources.device_tree + "/compatible";
    if (!read_file(compatible_path, &compatible)) {
        *why = failure(compatible_path, errno) + ": not a Raspberry Pi";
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
        volatile uint32_t *base = map_device(sources.gpiomem0, 0, rp1::kBlockBytes, why);
        if (base == none.base) *why += " (a Raspberry Pi 5 needs a kernel that provides it)";
        return base == none.base ? none : Block{base, family};
    }

    std::string gpiomem_why;
    volatile uint32_t *base = map_device(sources.gpiomem, 0, bcm2835::kBlockBytes, &gpiomem_why);
    if (base != none.base) return Block{base, family};
    if (geteuid() != 0) {
        *why = gpiomem_why + " (join the gpio group, or run as root to use " + sources.mem + ")";
        return none;
    }

    uint64_t address = kBcm2835GpioAddress;
    std::string ranges, address_cells;
    if (read_file(sources.device_tree + "/soc/ranges", &ranges)) {
        const unsigned parent_cells =
            read_file(sources.device_tree + "/#address-cells", &address_cells) &&
                    address_cells.size() == 4
                ? unsigned(cells(address_cells, 0, 1))
                : 1;
        if (parent_cells < 1 || parent_cells > 2 ||
            !gpio_block_address(ranges, parent_cells, &address)) {
            *why = sources.device_tree + "/soc/ranges does not place the GPIO block";
            return none;
        }
    }
    base = map_device(sources.mem, address, bcm2835::kBlockBytes, why);
    if (base == none.base) {
        *why = gpiomem_why + "; " + *why;
        return none;
    }
    return Block{base, family};
}

void unmap_gpio_block(const Block &block) {
    munmap(const_cast<uint32_t *>(block.base), block_bytes(block.family));
}

}  // namespace builtin_gpio
