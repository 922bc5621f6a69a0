// libFuzzer target: the report viewer takes any bytes as its text. Lines and rows keep every
// character, no row is wider than asked unless it holds one character, the title is one line,
// and the first row shown always lies within the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ReportLayout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int width = 1 + data[0] % 64;
    const int visible = 1 + data[1] % 50;
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

    if (bw::viewer::DecodeUtf8(text).size() > text.size()) __builtin_trap();
    const std::vector<std::u32string> lines = bw::viewer::SplitLines(text);
    auto charWidth = [](char32_t c) { return c >= 0x1100 ? 2 : 1; };
    const std::vector<std::u32string> rows = bw::viewer::WrapRows(lines, width, charWidth);
    size_t row = 0;
    for (const std::u32string& line : lines) {
        std::u32string joined;
        do {
            if (row >= rows.size()) __builtin_trap();
            int used = 0;
            for (char32_t c : rows[row])
                used += charWidth(c);
            if (used > width && rows[row].size() > 1) __builtin_trap();
            joined += rows[row++];
        } while (joined.size() < line.size());
        if (joined != line) __builtin_trap();
    }
    if (row != rows.size()) __builtin_trap();

    for (char32_t c : bw::viewer::DecodeUtf8(bw::viewer::ReportTitle(text)))
        if (c < 0x20 || c == 0x7F) __builtin_trap();

    const int rowCount = int(rows.size());
    const int top = bw::viewer::ClampTop(int(size) - 1000, rowCount, visible);
    if (top < 0 || (rowCount > 0 && top >= rowCount) || (rowCount == 0 && top != 0))
        __builtin_trap();
    return 0;
}
