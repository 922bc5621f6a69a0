// The layout of the report window: how large it may be on a given screen, how the text is
// broken into rows, which rows are shown. Nothing here talks to a display.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bw::viewer {

// Pixels around the text, the height of the button bar under it (the OK button and its
// margins), the width of the scroll bar, and what the screen keeps for window frames and panels.
constexpr int kMargin = 10;
constexpr int kButtonBar = 48;
constexpr int kScrollBarWidth = 12;
constexpr int kScreenReserve = 80;
constexpr int kMinWidth = 360;
constexpr int kMinRows = 3;

// UTF-8 to code points; a byte that starts no valid sequence becomes U+FFFD.
std::vector<char32_t> DecodeUtf8(const std::string& text);

// The report's lines, each as code points, tabs expanded to the next multiple of 8 columns and
// a carriage return before the line feed dropped. A final line feed ends the last line rather
// than starting an empty one.
std::vector<std::u32string> SplitLines(const std::string& utf8);

// Breaks each line into rows no wider than `width` pixels (a row holds at least one character),
// measuring characters with `charWidth`. An empty line is one empty row.
std::vector<std::u32string> WrapRows(const std::vector<std::u32string>& lines, int width,
                                     const std::function<int(char32_t)>& charWidth);

struct WindowPlan {
    int width = 0;
    int height = 0;
    int textWidth = 0;   // pixels for the text of one row
    int visibleRows = 0; // rows that fit the text area
};

// The window for text whose longest line is `longestLine` pixels wide: wide enough for it if
// the screen allows, and, given the number of rows that width gives, tall enough for all of
// them if the screen allows; never larger than the screen less its reserve.
int PlanWidth(int screenWidth, int longestLine);
WindowPlan PlanWindow(int screenWidth, int screenHeight, int longestLine, int rowCount,
                      int rowHeight);

// The rows a window of `height` pixels shows at once (at least one).
int VisibleRows(int height, int rowHeight);

// The first row shown, kept so that the last page is full and never before the first row.
int ClampTop(int top, int rowCount, int visibleRows);

// A one-line title that says what the report is about: the program's name and the report's
// first non-empty line (its message), cut at `maxChars` characters.
std::string ReportTitle(const std::string& utf8, size_t maxChars = 100);

} // namespace bw::viewer
