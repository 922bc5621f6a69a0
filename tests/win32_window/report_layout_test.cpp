// The report window's layout: what fits a screen, how lines break into rows, which rows paging
// shows, and the title.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReportLayout.h"

using namespace bw::viewer;

namespace {

std::u32string U(const char* ascii) {
    return std::u32string(ascii, ascii + std::char_traits<char>::length(ascii));
}

// Every row of the text is shown by some page when the user pages down from the top, however
// the window had to be cut to fit the screen: a report is fully readable.
TEST(ReportLayout, EveryRowOfALongReportFitsTheScreenOrIsReachedByPaging) {
    struct Case {
        int screenWidth, screenHeight, rows, rowHeight;
    };
    const Case cases[] = {
        {1024, 768, 54, 15}, // the 52-line listing under its message on a 768-pixel screen
        {1024, 768, 3, 15},  {1920, 1080, 54, 15}, {640, 480, 500, 15},
        {320, 200, 54, 15},  {1024, 768, 1, 15},   {1024, 768, 0, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows on " + std::to_string(c.screenWidth) + "x" +
                     std::to_string(c.screenHeight));
        const WindowPlan plan = PlanWindow(c.screenWidth, c.screenHeight, 540, c.rows, c.rowHeight);
        // The whole window, its OK button included, is on a screen that keeps room for frames
        // and panels, unless even three rows do not fit.
        const int chrome = 2 * kMargin + kButtonBar;
        EXPECT_LE(plan.height,
                  std::max(c.screenHeight - kScreenReserve, kMinRows * c.rowHeight + chrome));
        EXPECT_LE(plan.width, std::max(c.screenWidth - kScreenReserve, kMinWidth));
        EXPECT_GE(plan.visibleRows, 1);
        EXPECT_LE(plan.visibleRows * c.rowHeight + chrome, plan.height);
        EXPECT_EQ(plan.visibleRows, VisibleRows(plan.height, c.rowHeight));
        // A report that fits is shown whole, without scrolling.
        if (c.rows * c.rowHeight + chrome <= c.screenHeight - kScreenReserve) {
            EXPECT_GE(plan.visibleRows, c.rows);
        }

        std::vector<bool> seen(size_t(c.rows), false);
        int top = 0;
        for (int page = 0; page <= c.rows; ++page) {
            for (int r = top; r < std::min(c.rows, top + plan.visibleRows); ++r)
                seen[size_t(r)] = true;
            const int next =
                ClampTop(top + std::max(1, plan.visibleRows - 1), c.rows, plan.visibleRows);
            if (next == top) break;
            top = next;
        }
        for (int r = 0; r < c.rows; ++r)
            EXPECT_TRUE(seen[size_t(r)]) << "row " << r + 1 << " is never shown";
    }
}

TEST(ReportLayout, TheFirstRowShownStaysWithinTheText) {
    struct Case {
        int top, rows, visible, want;
    };
    const Case cases[] = {
        {0, 54, 41, 0},    {-5, 54, 41, 0}, {13, 54, 41, 13}, {14, 54, 41, 13},
        {999, 54, 41, 13}, {3, 10, 41, 0},  {0, 0, 41, 0},    {53, 54, 1, 53},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClampTop(c.top, c.rows, c.visible), c.want)
            << c.top << " of " << c.rows << " rows, " << c.visible << " visible";
}

TEST(ReportLayout, TheWindowIsAsWideAsTheLongestLineWhenTheScreenAllows) {
    struct Case {
        int screenWidth, longest, want;
    };
    const int extra = 2 * kMargin + kScrollBarWidth;
    const Case cases[] = {
        {1024, 540, 540 + extra},
        {1024, 10, kMinWidth},
        {1024, 5000, 1024 - kScreenReserve},
        {200, 540, kMinWidth},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlanWidth(c.screenWidth, c.longest), c.want)
            << c.longest << " on " << c.screenWidth;
}

TEST(ReportLayout, LinesBreakIntoRowsThatFitTheWidth) {
    // Narrow characters are one unit, the Japanese ones two.
    auto width = [](char32_t c) { return c >= 0x3000 ? 2 : 1; };
    struct Case {
        std::vector<std::u32string> lines;
        int width;
        std::vector<std::u32string> rows;
    };
    const Case cases[] = {
        {{U("abcdefghijkl")}, 10, {U("abcdefghij"), U("kl")}},
        {{U("abcdefghij")}, 10, {U("abcdefghij")}},
        {{U(""), U("x")}, 10, {U(""), U("x")}},
        {{U"abcdefghi\u30B7"}, 10, {U("abcdefghi"), U"\u30B7"}},
        // A character wider than the row still gets a row of its own.
        {{U"\u30B7\u30B7"}, 1, {U"\u30B7", U"\u30B7"}},
    };
    for (const Case& c : cases) {
        const std::vector<std::u32string> rows = WrapRows(c.lines, c.width, width);
        EXPECT_EQ(rows, c.rows);
    }
}

TEST(ReportLayout, TheReportSplitsIntoLinesAsWritten) {
    struct Case {
        const char* text;
        std::vector<std::u32string> lines;
    };
    const Case cases[] = {
        {"a\nb\n", {U("a"), U("b")}},
        {"a\r\nb", {U("a"), U("b")}},
        {"\n\nx\n", {U(""), U(""), U("x")}},
        {"a\tb\n", {U("a       b")}},
        {"", {}},
        {"\xe9\x82\n", {U"\uFFFD\uFFFD"}},             // a cut-off sequence
        {"\xc0\xaf\n", {U"\uFFFD\uFFFD"}},             // an overlong '/'
        {"\xed\xa0\x80!\n", {U"\uFFFD\uFFFD\uFFFD!"}}, // a surrogate
        {"\xe3\x82\xb7\n", {U"\u30B7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SplitLines(c.text), c.lines);
    }
}

TEST(ReportLayout, TheTitleSaysWhatHappened) {
    struct Case {
        std::string report;
        std::string title;
    };
    const Case cases[] = {
        {"頂点シェーダープログラムの生成に失敗しました\n\nvs.cg(3) : error\n",
         "Brandwake: 頂点シェーダープログラムの生成に失敗しました"},
        {"\n\n   \n  Could not find cgc.exe.  \n", "Brandwake: Could not find cgc.exe."},
        {"", "Brandwake: compile failure report"},
        {std::string(120, 'x'), "Brandwake: " + std::string(100, 'x') + "..."},
        {"a\x01"
         "b\n",
         "Brandwake: a b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReportTitle(c.report), c.title);
}

} // namespace
