#include "src/capture/chardev/edges_text.h"

#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include "src/capture/text.h"

namespace dht {

std::string capture_text(const Edges &e) {
    std::string text;
    appendf(&text, "released %" PRId64 " %" PRId64 "\n", e.release_before_ns, e.release_after_ns);
    for (int i = 0; i < e.count; ++i)
        appendf(&text, "%" PRId64 " %" PRIu32 " %s\n", e.edge[i].ns, e.edge[i].seqno,
                e.edge[i].rising ? "rising" : "falling");
    if (e.events > e.count) appendf(&text, "# %d more events were not kept\n", e.events - e.count);
    return text;
}

CaptureReader::~CaptureReader() { free(buffer_); }

// The next line that is not a comment, without its line end.
bool CaptureReader::line(std::string *text) {
    if (has_pending_) {
        has_pending_ = false;
        *text = pending_;
        return true;
    }
    for (;;) {
        const ssize_t got = getline(&buffer_, &size_, in_);
        if (got < 0) return false;
        ++number_;
        text->assign(buffer_, size_t(got));
        while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
        if (text->empty() || (*text)[0] != '#') return true;
    }
}

bool CaptureReader::next(Edges *e, std::string *error) {
    *e = Edges();
    error->clear();
    std::string text;
    do {
        if (!line(&text)) return false;
    } while (text.empty());
    auto fail = [&](const char *why) {
        *error = "line " + std::to_string(number_) + ": " + why + ": " + text;
        return false;
    };
    long long before = 0, after = 0;
    int used = 0;
    const int stamps = sscanf(text.c_str(), "released %lld%n %lld%n", &before, &used, &after, &used);
    if (stamps < 1 || text[size_t(used)] != '\0' || (stamps == 2 && after < before))
        return fail("expected 'released BEFORE AFTER', AFTER not before BEFORE, or 'released NS'");
    e->release_before_ns = before;
    e->release_after_ns = stamps == 2 ? after : before;
    while (line(&text) && !text.empty()) {
        long long ns = 0;
        unsigned long seqno = 0;
        char name[8] = {};
        used = 0;
        if (text.compare(0, 9, "released ") == 0) {
            pending_ = text;  // the next capture, without a blank line between
            has_pending_ = true;
            break;
        }
        if (sscanf(text.c_str(), "%lld %lu %7s%n", &ns, &seqno, name, &used) != 3 || text[size_t(used)] != '\0' ||
            (strcmp(name, "rising") != 0 && strcmp(name, "falling") != 0) || seqno > UINT32_MAX)
            return fail("expected 'NS SEQNO rising|falling'");
        ++e->events;
        if (e->count < kEventBufferEvents)
            e->edge[e->count++] = Edge{ns, uint32_t(seqno), strcmp(name, "rising") == 0};
    }
    return true;
}

}  // namespace dht
