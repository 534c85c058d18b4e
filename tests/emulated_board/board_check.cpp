// board_check: the GPIO layer and the routine on a real kernel, with a
// BCM2835-family GPIO block and no sensor on the line. Prints what it found,
// one fact a line, each prefixed with the program's architecture so that the
// 64- and 32-bit programs' lines can be told apart on one console; a line
// with "FAIL" is a check that failed. Exits 1 if any did.
//
// The registers, where initDHT maps them:
//   init: 0|1 (registers|chardev ...)   what initDHT returned, and the source
//   line N: high H, low L         levels read back after driving the line
//   function select: others unchanged
//   readDHT(22, 4): STATUS (message) in MS ms, line left an input
// The character device (HYGROLET_GPIO_SOURCE=chardev where the registers map):
//   chardev: line 4 while measuring: used by "hygrolet"
//   chardev: readDHT(22, 4): STATUS (message) in MS ms, line released
//   chardev: another process, while the line is held: STATUS (message) in MS ms
// The kernel's dht11 driver, where the device tree gives it line 4 (the
// character device then measures line 17 instead):
//   driver: source: kernel dht11 driver (iio:deviceN), line 4
//   driver: readDHT(22, 4): STATUS (message) in MS ms
//   driver: line 4: used by "CONSUMER"
#include <linux/gpio.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <fcntl.h>

#include <string>
#include <thread>

#include "gpio/builtin/bcm2835_registers.h"
#include "gpio/gpio.h"
#include "hygrolet/dht.h"
#include "src/capture/chardev/chardev.h"
#include "src/capture/kernel_driver/kernel_driver.h"
#include "src/capture/source.h"
#include "src/measure/read.h"
#include "src/measure/source_choice.h"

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
constexpr uint8_t kOtherLine = 17;  // the character device's, where the driver owns line 4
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

// CPU time this thread has used, user and system.
int64_t thread_cpu_us() {
    rusage used;
    getrusage(RUSAGE_THREAD, &used);
    return (int64_t(used.ru_utime.tv_sec) + used.ru_stime.tv_sec) * 1000000 + used.ru_utime.tv_usec +
           used.ru_stime.tv_usec;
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

// Says how a readDHT on the line with nothing attached went, through
// `source`: it must fail as a measurement does (neither a reading nor a
// refusal), within its bound.
void say_read_without_sensor(const char *source, uint8_t sensor_line, int status, int64_t took, int64_t cpu_us,
                             const char *line) {
    printf("%s: %sreadDHT(22, %u): %d (%s) in %lld ms (CPU %lld us), line %s\n", kArch, source,
           unsigned(sensor_line), status, dht_status_message(status), static_cast<long long>(took),
           static_cast<long long>(cpu_us), line);
    if (status == DHT_OK || dht_status_rejected(status)) fail("a reading, or a refusal, with no sensor");
    if (took > kReadBoundMs) fail("readDHT took longer than its bound");
}

void read_with_nothing_attached() {
    float t = 0, h = 0;
    const int64_t start = now_ms(), cpu = thread_cpu_us();
    const int status = readDHT(DHT22, kSensorLine, &t, &h);
    const int64_t took = now_ms() - start, cpu_us = thread_cpu_us() - cpu;
    const bool input = line_function(function_select(), kSensorLine) == GPIO_FSEL_INPUT;
    say_read_without_sensor("", kSensorLine, status, took, cpu_us, input ? "left an input" : "left NOT an input");
    if (!input) fail("readDHT left the line an output");
}

// The name of the source init opened: "registers", "chardev", or "none".
std::string source_name() {
    const dht::CaptureSource *s = dht::chosen_source();
    return s ? s->name : "none";
}

int init_and_say() {
    const int init = initDHT();
    if (source_name() == "chardev")
        printf("%s: init: %d (chardev, %s \"%s\", %d lines)\n", kArch, init, dht::gpiochip().path.c_str(),
               dht::gpiochip().label.c_str(), dht::gpiochip().lines);
    else
        printf("%s: init: %d (%s)\n", kArch, init, source_name().c_str());
    return init;
}

// The line as the kernel's line info shows it, through a chip descriptor of
// our own, as another process would see it.
gpio_v2_line_info line_info(uint8_t line) {
    gpio_v2_line_info info;
    memset(&info, 0, sizeof info);
    info.offset = line;
    const int fd = open(dht::gpiochip().path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || ioctl(fd, GPIO_V2_GET_LINEINFO_IOCTL, &info) != 0) fail("line info");
    if (fd >= 0) close(fd);
    return info;
}

void chardev_checks(uint8_t sensor_line) {
    // While a measurement holds the line, the kernel names its consumer.
    int status = 0;
    int64_t cpu_us = 0;
    const int64_t start = now_ms();
    std::thread measuring([&] {
        float t, h;
        const int64_t cpu = thread_cpu_us();
        status = readDHT(DHT22, sensor_line, &t, &h);
        cpu_us = thread_cpu_us() - cpu;
    });
    struct timespec pause = {0, 200 * 1000000};
    nanosleep(&pause, nullptr);
    const gpio_v2_line_info during = line_info(sensor_line);
    measuring.join();
    const int64_t took = now_ms() - start;
    const bool used = during.flags & GPIO_V2_LINE_FLAG_USED;
    printf("%s: chardev: line %u while measuring: %s \"%s\"\n", kArch, unsigned(sensor_line),
           used ? "used by" : "NOT used", during.consumer);
    if (!used || strcmp(during.consumer, "hygrolet") != 0) fail("the measurement's line is not hygrolet's");

    const gpio_v2_line_info after = line_info(sensor_line);
    const bool released = !(after.flags & GPIO_V2_LINE_FLAG_USED) && (after.flags & GPIO_V2_LINE_FLAG_INPUT);
    say_read_without_sensor("chardev: ", sensor_line, status, took, cpu_us,
                            released ? "released, an input" : "NOT released as an input");
    if (!released) fail("the line was not released as an input");

    // Another process holds the line: a measurement waits, then gives up.
    gpio_v2_line_request held;
    memset(&held, 0, sizeof held);
    held.offsets[0] = sensor_line;
    held.num_lines = 1;
    strcpy(held.consumer, "board_check");
    held.config.flags = GPIO_V2_LINE_FLAG_INPUT;
    const int chip_fd = open(dht::gpiochip().path.c_str(), O_RDWR | O_CLOEXEC);
    if (chip_fd < 0 || ioctl(chip_fd, GPIO_V2_GET_LINE_IOCTL, &held) != 0) {
        fail("holding the line");
        return;
    }
    const pid_t child = fork();
    if (child == 0) {
        float t, h;
        const int64_t begun = now_ms();
        const int busy = readDHT(DHT22, sensor_line, &t, &h);
        printf("%s: chardev: another process, while the line is held: %d (%s) in %lld ms\n", kArch, busy,
               dht_status_message(busy), static_cast<long long>(now_ms() - begun));
        _exit(busy == DHT_ERR_LINE_BUSY ? 0 : 1);
    }
    int child_status = 0;
    waitpid(child, &child_status, 0);
    if (!WIFEXITED(child_status) || WEXITSTATUS(child_status) != 0) fail("the other process did not get line busy");
    close(held.fd);
    close(chip_fd);
}

// The kernel's dht11 driver owns line 4: a reading goes through it, and fails
// as it does with no sensor (no edges within its second), while the line stays
// the driver's.
void driver_checks() {
    dht::Record record;
    float t, h;
    const int64_t start = now_ms();
    const int status = dht::read(DHT22, kSensorLine, &record, &t, &h);
    const int64_t took = now_ms() - start;
    const dht::CaptureSource *source = record.source;
    const std::string said = source ? source->describe(record, DHT22, kSensorLine) : "no source\n";
    printf("%s: driver: %s", kArch, said.substr(0, said.find('\n') + 1).c_str());
    printf("%s: driver: readDHT(22, %u): %d (%s) in %lld ms\n", kArch, unsigned(kSensorLine), status,
           dht_status_message(status), static_cast<long long>(took));
    if (record.source != &dht::kernel_driver_source()) fail("line 4 was not read through the driver");
    if (status != DHT_ERR_DRIVER_NO_ANSWER) fail("the driver's failure with no sensor");
    const gpio_v2_line_info info = line_info(kSensorLine);
    printf("%s: driver: line %u: %s \"%s\"\n", kArch, unsigned(kSensorLine),
           info.flags & GPIO_V2_LINE_FLAG_USED ? "used by" : "NOT used", info.consumer);
    if (!(info.flags & GPIO_V2_LINE_FLAG_USED) || strcmp(info.consumer, "hygrolet") == 0)
        fail("line 4 is not the driver's");
}

}  // namespace

int main() {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (init_and_say() && source_name() == "registers") {
        for (const uint8_t line : kDrivenLines) drive_and_read_back(line);
        printf("%s: function select: %s\n", kArch, failures ? "see above" : "others unchanged");
        read_with_nothing_attached();
        // The character device too, on the same board.
        setenv("HYGROLET_GPIO_SOURCE", "chardev", 1);
        init_and_say();
    }
    if (source_name() == "chardev" && dht::kernel_driver_source().claims(kSensorLine)) {
        driver_checks();
        chardev_checks(kOtherLine);
    } else if (source_name() == "chardev") {
        chardev_checks(kSensorLine);
    }
    printf("%s: checks failed: %d\n", kArch, failures);
    return failures ? 1 : 0;
}
