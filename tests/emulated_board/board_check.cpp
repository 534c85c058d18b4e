// board_check: the GPIO layer and the routine on a real kernel, with a
// BCM2835-family GPIO block and no sensor on the line. Prints what it found,
// one fact a line, each prefixed with the program's architecture so that the
// 64- and 32-bit programs' lines can be told apart on one console; a line
// starting "FAIL" is a check that failed. Exits 1 if any did.
//
//   init: 0|1                     what bcm2835_init returned
//   line N: high H, low L         levels read back after driving the line
//   function select: others unchanged
//   readDHT(22, 4): STATUS (message) in MS ms, line left an input
#include <stdio.h>
#include <time.h>

#include "gpio/builtin/bcm2835_registers.h"
#include "gpio/gpio.h"
#include "hygrolet/dht.h"

namespace {

#if defined(__aarch64__)
const char kArch[] = "aarch64";
#elif defined(__arm__)
const char kArch[] = "armhf";
#else
const char kArch[] = "host";
#endif

constexpr int kFselWords = 6;            // GPFSEL0-5 hold the 54 lines' functions
constexpr int kFselBits = 3;             // a line's function: 3 bits, 10 lines a word
constexpr uint8_t kDrivenLines[] = {4, 17, 27};
constexpr uint8_t kSensorLine = 4;
// The start signal sleeps 520 ms; the answer wait and the capture add at most
// a few hundred more, even at an emulator's cost of a level read.
constexpr int64_t kReadBoundMs = 2000;

int failures = 0;

void fail(const char *what) {
    printf("%s: FAIL %s\n", kArch, what);
    ++failures;
}

struct Fsel {
    uint32_t word[kFselWords];
};

Fsel function_select() {
    const volatile uint32_t *block = bcm2835_regbase(BCM2835_REGBASE_GPIO);
    Fsel f;
    for (int i = 0; i < kFselWords; ++i) f.word[i] = block[builtin_gpio::bcm2835::kGpfsel0 + i];
    return f;
}

uint32_t line_function(const Fsel &f, uint8_t line) {
    return (f.word[line / 10] >> (line % 10 * kFselBits)) & 7;
}

// Whether every line but `except` kept its function.
bool others_unchanged(const Fsel &before, const Fsel &after, uint8_t except) {
    for (int line = 0; line < BCM2835_GPIO_LINES; ++line)
        if (line != except && line_function(before, uint8_t(line)) != line_function(after, uint8_t(line)))
            return false;
    return true;
}

int64_t now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void drive_and_read_back(uint8_t line) {
    const Fsel before = function_select();
    bcm2835_gpio_fsel(line, GPIO_FSEL_OUTPUT);
    bcm2835_gpio_write(line, GPIO_HIGH);
    const int high = bcm2835_gpio_lev(line);
    bcm2835_gpio_write(line, GPIO_LOW);
    const int low = bcm2835_gpio_lev(line);
    const Fsel driving = function_select();
    bcm2835_gpio_fsel(line, GPIO_FSEL_INPUT);
    const Fsel after = function_select();
    printf("%s: line %u: high %d, low %d\n", kArch, unsigned(line), high, low);
    if (high != 1 || low != 0) fail("a driven line did not read back its level");
    if (line_function(driving, line) != GPIO_FSEL_OUTPUT) fail("the line was not an output");
    if (line_function(after, line) != GPIO_FSEL_INPUT) fail("the line was not left an input");
    if (!others_unchanged(before, driving, line) || !others_unchanged(before, after, line))
        fail("another line's function select changed");
}

void read_with_nothing_attached() {
    float t = 0, h = 0;
    const int64_t start = now_ms();
    const int status = readDHT(DHT22, kSensorLine, &t, &h);
    const int64_t took = now_ms() - start;
    const bool input = line_function(function_select(), kSensorLine) == GPIO_FSEL_INPUT;
    printf("%s: readDHT(22, %u): %d (%s) in %lld ms, line left %s\n", kArch, unsigned(kSensorLine),
           status, dht_status_message(status), static_cast<long long>(took),
           input ? "an input" : "NOT an input");
    if (status == DHT_OK || dht_status_rejected(status)) fail("a reading, or a refusal, with no sensor");
    if (took > kReadBoundMs) fail("readDHT took longer than its bound");
    if (!input) fail("readDHT left the line an output");
}

}  // namespace

int main() {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const int init = bcm2835_init();
    printf("%s: init: %d\n", kArch, init);
    if (init) {
        for (const uint8_t line : kDrivenLines) drive_and_read_back(line);
        printf("%s: function select: %s\n", kArch, failures ? "see above" : "others unchanged");
        read_with_nothing_attached();
    }
    printf("%s: checks failed: %d\n", kArch, failures);
    return failures ? 1 : 0;
}
