/*
 * Measures the formatted text first, then prints it straight into the grown string.
 */
#include "src/capture/text.h"

#include <stdarg.h>
#include <stdio.h>

namespace dht {

void appendf(std::string *out, const char *format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring pass uses up args, so printing needs a copy.
    va_list again;
    va_copy(again, args);
    const int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length > 0) {
        const size_t at = out->size();
        // One extra byte for vsnprintf's terminating null, trimmed below.
        out->resize(at + size_t(length) + 1);
        vsnprintf(&(*out)[at], size_t(length) + 1, format, again);
        out->resize(at + size_t(length));
    }
    va_end(again);
}

}  // namespace dht
