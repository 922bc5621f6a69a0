#include "diag.h"

#include <cstdio>

namespace cgc {

// One compile reports at most this many errors; a broken file would otherwise
// fill the listing with the consequences of its first mistake.
static const int kMaxErrors = 50;

void Diagnostics::add(int line, const char* kind, int code, const std::string& text) {
    char head[64];
    std::snprintf(head, sizeof head, "(%d) : %s C%04d: ", line, kind, code);
    messages_.push_back(file_ + head + text);
}

void Diagnostics::error(int line, int code, const std::string& text) {
    ++errors_;
    if (errors_ <= kMaxErrors) add(line, "error", code, text);
    if (errors_ == kMaxErrors + 1) add(line, "error", code, "too many errors, giving up");
}

void Diagnostics::warning(int line, int code, const std::string& text) {
    add(line, "warning", code, text);
}

std::string Diagnostics::text() const {
    std::string out;
    for (const std::string& m : messages_)
        out += m + "\n";
    return out;
}

} // namespace cgc
