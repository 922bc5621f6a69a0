#include "diag.h"

#include <algorithm>
#include <cstdio>

namespace cgc {

// One compile reports at most this many errors; a broken file would otherwise
// fill the listing with the consequences of its first mistake.
static const int kMaxErrors = 50;

void Diagnostics::addIn(const std::string& file, int line, const char* kind, int code,
                        const std::string& text) {
    char head[64];
    std::snprintf(head, sizeof head, "(%d) : %s C%04d: ", line, kind, code);
    messages_.push_back(file + head + text);
}

void Diagnostics::add(int line, const char* kind, int code, const std::string& text) {
    // A line past the last one (the end of the text) belongs to the last line's file.
    if (line >= 1 && !origins_.empty()) {
        const LineOrigin& o =
            origins_[std::min<size_t>(static_cast<size_t>(line), origins_.size()) - 1];
        if (o.file >= 0 && static_cast<size_t>(o.file) < originFiles_.size()) {
            addIn(originFiles_[static_cast<size_t>(o.file)], o.line, kind, code, text);
            return;
        }
    }
    addIn(file_, line, kind, code, text);
}

void Diagnostics::countError(const std::string& file, int line, int code, const std::string& text) {
    ++errors_;
    if (errors_ <= kMaxErrors) addIn(file, line, "error", code, text);
    if (errors_ == kMaxErrors + 1) addIn(file, line, "error", code, "too many errors, giving up");
}

void Diagnostics::error(int line, int code, const std::string& text) {
    ++errors_;
    if (errors_ <= kMaxErrors) add(line, "error", code, text);
    if (errors_ == kMaxErrors + 1) add(line, "error", code, "too many errors, giving up");
}

void Diagnostics::warning(int line, int code, const std::string& text) {
    add(line, "warning", code, text);
}

void Diagnostics::error(const std::string& file, int line, int code, const std::string& text) {
    countError(file, line, code, text);
}

void Diagnostics::warning(const std::string& file, int line, int code, const std::string& text) {
    addIn(file, line, "warning", code, text);
}

void Diagnostics::setOrigins(std::vector<std::string> files, std::vector<LineOrigin> lines) {
    originFiles_ = std::move(files);
    origins_ = std::move(lines);
}

std::string Diagnostics::text() const {
    std::string out;
    for (const std::string& m : messages_)
        out += m + "\n";
    return out;
}

} // namespace cgc
