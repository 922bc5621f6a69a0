/*
 * Works out, with plain arithmetic and no drawing, how a UTF-8 report fits a window. Text goes
 * from bytes to code points, then to lines with tabs expanded, then to rows measured by a width
 * function the caller supplies. The window's width depends only on the screen and the longest
 * line, so it can be fixed first, the text wrapped to it, and the resulting row count used for the
 * height. The functions share no state beyond the layout constants.
 */
#include "ReportLayout.h"

#include <algorithm>

namespace bw::viewer {

// The lead byte gives the number of continuation bytes, and each of those adds six bits: E2 82 AC
// becomes 0x2, 0x82, then 0x20AC. After a bad sequence only one byte is skipped, so a valid
// character right behind it is still found.
std::vector<char32_t> DecodeUtf8(const std::string& text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t cp = 0;
        // The smallest value that needs this length. C0 AF would decode to 0x2F, below 0x80, so it
        // is refused and each of its two bytes becomes U+FFFD.
        char32_t least = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
            least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
            least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
            least = 0x10000;
        } else {
            out.push_back(U'\uFFFD');
            ++i;
            continue;
        }
        bool valid = true;
        for (int k = 1; valid && k <= extra; ++k) {
            if (i + size_t(k) >= text.size()) {
                valid = false;
                break;
            }
            const unsigned char next = static_cast<unsigned char>(text[i + size_t(k)]);
            if ((next & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            cp = (cp << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past Unicode are no characters either.
        if (!valid || cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(U'\uFFFD');
            ++i;
            continue;
        }
        out.push_back(cp);
        i += size_t(extra) + 1;
    }
    return out;
}

std::vector<std::u32string> SplitLines(const std::string& utf8) {
    std::vector<std::u32string> lines;
    std::u32string line;
    for (char32_t c : DecodeUtf8(utf8)) {
        if (c == U'\n') {
            if (!line.empty() && line.back() == U'\r') line.pop_back();
            lines.push_back(line);
            line.clear();
        } else if (c == U'\t') {
            // Columns are counted in code points: at column 3 a tab adds 5 spaces, at column 8 it
            // adds 8.
            line.append(8 - line.size() % 8, U' ');
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::vector<std::u32string> WrapRows(const std::vector<std::u32string>& lines, int width,
                                     const std::function<int(char32_t)>& charWidth) {
    std::vector<std::u32string> rows;
    for (const std::u32string& line : lines) {
        std::u32string row;
        int used = 0;
        for (char32_t c : line) {
            const int w = charWidth(c);
            // Breaks fall between any two characters, not at words. With width 25 and characters
            // of 10, the third would reach 30 and starts a new row. The test for an empty row
            // keeps a character wider than the window from leaving a blank row before it.
            if (!row.empty() && used + w > width) {
                rows.push_back(row);
                row.clear();
                used = 0;
            }
            row += c;
            used += w;
        }
        rows.push_back(row);
    }
    return rows;
}

int PlanWidth(int screenWidth, int longestLine) {
    const int wanted = longestLine + 2 * kMargin + kScrollBarWidth;
    // room is never below kMinWidth, which std::clamp needs, as its upper bound must not be under
    // its lower one. A 1024 pixel screen leaves 944; on a 400 pixel one the minimum of 360 wins
    // over 320.
    const int room = std::max(kMinWidth, screenWidth - kScreenReserve);
    return std::clamp(wanted, kMinWidth, room);
}

// A row height of zero or less would break the division, so it counts as one row. Otherwise only
// whole rows count: 400 pixels with rows of 16 give 332 / 16, which is 20.
int VisibleRows(int height, int rowHeight) {
    if (rowHeight <= 0) return 1;
    return std::max(1, (height - 2 * kMargin - kButtonBar) / rowHeight);
}

WindowPlan PlanWindow(int screenWidth, int screenHeight, int longestLine, int rowCount,
                      int rowHeight) {
    WindowPlan plan;
    plan.width = PlanWidth(screenWidth, longestLine);
    plan.textWidth = plan.width - 2 * kMargin - kScrollBarWidth;
    const int chrome = 2 * kMargin + kButtonBar;
    // Short reports still get kMinRows rows. With rows of 16, 100 rows want 1668 pixels; a screen
    // 768 high allows 688, so 38 rows show and the rest must be scrolled to.
    const int wanted = std::max(rowCount, kMinRows) * rowHeight + chrome;
    const int room = std::max(kMinRows * rowHeight + chrome, screenHeight - kScreenReserve);
    plan.height = std::min(wanted, room);
    plan.visibleRows = VisibleRows(plan.height, rowHeight);
    return plan;
}

// With 100 rows and 38 visible, top stays within 0 to 62. When all rows fit, last is 0 and nothing
// scrolls.
int ClampTop(int top, int rowCount, int visibleRows) {
    const int last = std::max(0, rowCount - visibleRows);
    return std::clamp(top, 0, last);
}

std::string ReportTitle(const std::string& utf8, size_t maxChars) {
    for (const std::u32string& line : SplitLines(utf8)) {
        size_t first = line.find_first_not_of(U' ');
        if (first == std::u32string::npos) continue;
        std::u32string text = line.substr(first);
        while (!text.empty() && text.back() == U' ')
            text.pop_back();
        bool cut = false;
        // Cut while still in code points, so no UTF-8 sequence is split. The prefix and the dots
        // come on top of maxChars.
        if (text.size() > maxChars) {
            text.resize(maxChars);
            cut = true;
        }
        std::string out = "Brandwake: ";
        for (char32_t c : text) {
            // Control characters have no place in a title.
            if (c < 0x20 || c == 0x7F) c = U' ';
            // Encodes back to UTF-8 by size of value. DecodeUtf8 lets through nothing above
            // 0x10FFFF, so four bytes are enough.
            if (c < 0x80) {
                out += char(c);
            } else if (c < 0x800) {
                out += char(0xC0 | (c >> 6));
                out += char(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                out += char(0xE0 | (c >> 12));
                out += char(0x80 | ((c >> 6) & 0x3F));
                out += char(0x80 | (c & 0x3F));
            } else {
                out += char(0xF0 | (c >> 18));
                out += char(0x80 | ((c >> 12) & 0x3F));
                out += char(0x80 | ((c >> 6) & 0x3F));
                out += char(0x80 | (c & 0x3F));
            }
        }
        if (cut) out += "...";
        return out;
    }
    return "Brandwake: compile failure report";
}

} // namespace bw::viewer
