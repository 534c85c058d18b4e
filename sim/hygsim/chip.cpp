#include "sim/hygsim/chip.h"

#include <errno.h>
#include <linux/gpio.h>
#include <string.h>

#include <algorithm>
#include <random>

#include "clock/units.h"
#include "sim/hygsim/board.h"

namespace hygsim {

namespace {

constexpr char kPath[] = "/dev/gpiochip";
constexpr int kChipFd = 1000;  // chip N is fd kChipFd + N
// Line requests' descriptors count on from here and are never given twice,
// across power-ons too: a descriptor kept from before a power-on is no
// request afterwards (EBADF), as a closed one is for the kernel.
constexpr int kLineFd = 2000;
int next_line_fd = kLineFd;
constexpr int kExpanderLines = 8;
constexpr uint32_t kDefaultEvents = 16, kMostEvents = 64 * 16;  // the kernel's sizes, per line

int fail(int error) {
    errno = error;
    return -1;
}

int64_t draw(std::mt19937_64 &random, int64_t most) {
    return most > 0 ? std::uniform_int_distribution<int64_t>(0, most)(random) : 0;
}

}  // namespace

bool Chip::is_chip(int fd) const { return fd >= kChipFd && fd < kChipFd + settings.chips; }

int Chip::chip_lines(int fd) const { return fd - kChipFd == settings.soc_chip ? settings.soc_lines : kExpanderLines; }

int Chip::open(const std::string &path) {
    if (path.compare(0, sizeof kPath - 1, kPath) != 0) return fail(ENOENT);
    const std::string number = path.substr(sizeof kPath - 1);
    if (number.empty() || number.size() > 2 || number.find_first_not_of("0123456789") != std::string::npos)
        return fail(ENOENT);
    const int index = std::stoi(number);
    if (index >= settings.chips) return fail(ENOENT);
    if (settings.denied) return fail(EACCES);
    return kChipFd + index;
}

int Chip::ioctl(Board &board, int fd, unsigned long request, void *arg) {
    if (is_chip(fd)) {
        if (request == GPIO_GET_CHIPINFO_IOCTL) {
            gpiochip_info *info = static_cast<gpiochip_info *>(arg);
            memset(info, 0, sizeof *info);
            const int index = fd - kChipFd;
            snprintf(info->name, sizeof info->name, "gpiochip%d", index);
            const char *label = index != settings.soc_chip ? "hygsim-expander"
                                : board.user_lines < kRegisterLines ? "pinctrl-rp1" : "pinctrl-bcm2835";
            snprintf(info->label, sizeof info->label, "%s", label);
            info->lines = uint32_t(chip_lines(fd));
            return 0;
        }
        if (request == GPIO_V2_GET_LINE_IOCTL) return request_line(board, fd, arg);
        if (request == GPIO_V2_GET_LINEINFO_IOCTL) {
            gpio_v2_line_info *info = static_cast<gpio_v2_line_info *>(arg);
            const uint32_t offset = info->offset;
            if (offset >= uint32_t(chip_lines(fd))) return fail(EINVAL);
            memset(info, 0, sizeof *info);
            info->offset = offset;
            if (const Request *r = holder(fd - kChipFd, int(offset))) {
                info->flags = GPIO_V2_LINE_FLAG_USED | (r->output ? GPIO_V2_LINE_FLAG_OUTPUT : GPIO_V2_LINE_FLAG_INPUT);
                snprintf(info->consumer, sizeof info->consumer, "%s", r->consumer.c_str());
            }
            return 0;
        }
        return fail(EINVAL);
    }
    Request *r = this->request(fd);
    if (!r) return fail(EBADF);
    if (request == GPIO_V2_LINE_SET_VALUES_IOCTL) {
        const gpio_v2_line_values *values = static_cast<const gpio_v2_line_values *>(arg);
        if (!(values->mask & 1)) return fail(EINVAL);
        if (!r->output) return fail(EPERM);
        if (r->soc) board.write(r->line, values->bits & 1);
        return 0;
    }
    if (request == GPIO_V2_LINE_SET_CONFIG_IOCTL) {
        const gpio_v2_line_config *config = static_cast<const gpio_v2_line_config *>(arg);
        uint64_t values = 0;
        for (uint32_t i = 0; i < config->num_attrs; ++i)
            if (config->attrs[i].attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES && (config->attrs[i].mask & 1))
                values = config->attrs[i].attr.values;
        return set_config(board, *r, config->flags, values);
    }
    return fail(EINVAL);
}

Chip::Request *Chip::request(int fd) {
    for (Request &r : requests_)
        if (r.fd >= 0 && r.fd == fd) return &r;
    return nullptr;
}

const Chip::Request *Chip::holder(int chip, int line) const {
    for (const Request &r : requests_)
        if (r.fd >= 0 && r.chip == chip && r.line == line) return &r;
    return nullptr;
}

int Chip::request_line(Board &board, int fd, void *arg) {
    gpio_v2_line_request *request = static_cast<gpio_v2_line_request *>(arg);
    if (request->num_lines != 1 || request->offsets[0] >= uint32_t(chip_lines(fd))) return fail(EINVAL);
    const int chip = fd - kChipFd;
    const bool soc = chip == settings.soc_chip;
    const int line = int(request->offsets[0]);
    if (holder(chip, line) || (soc && settings.line_held && line == board.sensor_line)) return fail(EBUSY);
    Request r;
    r.fd = next_line_fd++;
    r.chip = chip;
    r.soc = soc;
    r.line = line;
    r.consumer.assign(request->consumer, strnlen(request->consumer, sizeof request->consumer));
    r.capacity = request->event_buffer_size == 0 ? kDefaultEvents : std::min(request->event_buffer_size, kMostEvents);
    if (settings.buffer_limit > 0) r.capacity = std::min(r.capacity, size_t(settings.buffer_limit));
    uint64_t values = 0;
    for (uint32_t i = 0; i < request->config.num_attrs; ++i)
        if (request->config.attrs[i].attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES &&
            (request->config.attrs[i].mask & 1))
            values = request->config.attrs[i].attr.values;
    if (set_config(board, r, request->config.flags, values) != 0) return -1;
    requests_.push_back(std::move(r));
    request->fd = requests_.back().fd;
    return 0;
}

int Chip::set_config(Board &board, Request &r, uint64_t flags, uint64_t values) {
    const uint64_t edges = flags & (GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING);
    const bool output = flags & GPIO_V2_LINE_FLAG_OUTPUT, input = flags & GPIO_V2_LINE_FLAG_INPUT;
    if (output == input || (edges && !input)) return fail(EINVAL);
    if (edges && settings.no_edges) return fail(ENXIO);
    r.coming.clear();
    r.next = 0;
    r.output = output;
    if (r.soc) {
        board.fsel(r.line, output ? 1 : 0);
        if (output) board.write(r.line, values & 1);
    }
    // The line is let go as the ioctl begins; the kernel has its interrupt,
    // and detection is on, only as it ends.
    const int64_t ioctl_ns = input ? settings.config_ioctl + draw(board.random, settings.config_ioctl_max) : 0;
    if (edges && r.soc && r.line == board.sensor_line) {
        ++edge_requests;
        detect_edges(board, r,
                     edges == GPIO_V2_LINE_FLAG_EDGE_FALLING  ? Detect::Falling
                     : edges == GPIO_V2_LINE_FLAG_EDGE_RISING ? Detect::Rising
                                                              : Detect::Both,
                     ioctl_ns);
    }
    if (ioctl_ns > 0) board.wait_ns(ioctl_ns);
    return 0;
}

KernelTiming ChipSettings::timing() const {
    KernelTiming t;
    const bool profiled = kernel_profile(profile.c_str(), &t);
    if (irq_jitter > 0 || !profiled) t.irq = Quantiles::even(irq_jitter);
    if (thread_p99 > 0) {
        t.thread = Quantiles{0, thread_p50, thread_p99, thread_p99 * 3 / 2, thread_p99 * 2};
    } else if (thread_latency > 0 || !profiled) {
        t.thread = Quantiles::even(thread_latency);
    }
    t.thread_tail_per_million = thread_tail_per_million;
    t.thread_tail = thread_tail;
    t.irq_late_per_million = irq_late_per_million;
    t.irq_late_min = irq_late_min;
    t.irq_late_max = irq_late_max;
    t.holdoff_every = holdoff_every;
    t.holdoff_len = holdoff_len;
    if (bank_handler >= 0) t.bank_handler = bank_handler == 1;
    if (bank_handling > 0) t.bank_handling = bank_handling;
    if (stamp_quantum > 0) t.stamp_quantum = stamp_quantum;
    t.masks = edge_mask;
    return t;
}

// Lays out, from the sensor's answer, the events the kernel will queue.
void Chip::detect_edges(Board &board, Request &r, Detect detect, int64_t ioctl_ns) {
    std::mt19937_64 &random = board.random;
    const int64_t released = board.clock_ns();
    const int64_t on = released + ioctl_ns + settings.detect_after + draw(random, settings.detect_after_max);
    std::vector<LineEdge> edges;
    for (const auto &e : board.sensor.edges()) edges.push_back(LineEdge{released + e.at, e.rising});
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (const KernelEvent &e : kernel_events(edges, detect, on, settings.timing(), [&] { return unit(random); }))
        r.coming.push_back(Event{e, 0});
}

void Chip::deliver(Request &r, int64_t now) {
    for (; r.next < r.coming.size() && r.coming[r.next].kernel.queued_at <= now; ++r.next) {
        Event e = r.coming[r.next];
        e.seqno = ++r.seqno;
        if (r.queue.size() == r.capacity) r.queue.pop_front();  // the kernel drops the oldest
        r.queue.push_back(e);
    }
}

int Chip::poll(Board &board, int fd, int timeout_ms) {
    Request *r = request(fd);
    if (!r) return fail(EBADF);
    deliver(*r, board.clock_ns());
    if (!r->queue.empty() || timeout_ms == 0) return r->queue.empty() ? 0 : 1;
    const int64_t limit = board.clock_ns() + int64_t(timeout_ms) * units::kNsPerMs;
    int64_t until = limit;
    if (r->next < r->coming.size()) until = std::min(until, r->coming[r->next].kernel.queued_at);
    board.sleep_us((unsigned long)((until - board.clock_ns() + 999) / 1000));
    deliver(*r, board.clock_ns());
    return r->queue.empty() ? 0 : 1;
}

ssize_t Chip::read(Board &board, int fd, void *buffer, size_t bytes) {
    Request *r = request(fd);
    if (!r) return fail(EBADF);
    if (bytes < sizeof(gpio_v2_line_event)) return fail(EINVAL);
    deliver(*r, board.clock_ns());
    if (r->queue.empty()) return fail(EAGAIN);
    gpio_v2_line_event *out = static_cast<gpio_v2_line_event *>(buffer);
    size_t n = 0;
    for (; n < bytes / sizeof *out && !r->queue.empty(); ++n) {
        const Event &e = r->queue.front();
        memset(&out[n], 0, sizeof out[n]);
        out[n].timestamp_ns = uint64_t(kBootedNs + e.kernel.stamp);
        out[n].id = e.kernel.rising ? GPIO_V2_LINE_EVENT_RISING_EDGE : GPIO_V2_LINE_EVENT_FALLING_EDGE;
        out[n].offset = uint32_t(r->line);
        out[n].seqno = out[n].line_seqno = e.seqno;
        r->queue.pop_front();
    }
    return ssize_t(n * sizeof *out);
}

int Chip::close(int fd) {
    if (is_chip(fd)) return 0;
    for (auto r = requests_.begin(); r != requests_.end(); ++r) {
        if (r->fd != fd) continue;
        // A released line keeps its direction.
        requests_.erase(r);
        return 0;
    }
    return fail(EBADF);
}

}  // namespace hygsim
