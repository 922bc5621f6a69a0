// The report window on an X11 display: the whole report, scrollable, with its first lines
// first, in a window that fits the screen.
#include "ReportWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "ReportLayout.h"

namespace bw::viewer {
namespace {

// Latin text from a fixed font that covers most of the Basic Multilingual Plane, and what it
// lacks (the Japanese of the program's messages) from one of the same height made for it.
const char* const kNarrowFonts[] = {
    "-misc-fixed-medium-r-semicondensed--13-*-*-*-*-*-iso10646-1",
    "-misc-fixed-medium-r-normal--13-*-*-*-*-*-iso10646-1",
    "-*-fixed-medium-r-*--13-*-*-*-*-*-iso10646-1",
    "fixed",
};
// Tried in order, the 13-pixel pattern first to match the narrow font; the later ones give up the
// height, then the family. Finding none is no failure: wide_ stays null and its characters come
// out as '?'.
const char* const kWideFonts[] = {
    "-misc-fixed-medium-r-normal-ja-13-*-*-*-*-*-iso10646-1",
    "-misc-fixed-medium-r-normal-ja-*-*-*-*-*-*-iso10646-1",
    "-*-*-medium-r-normal-ja-*-*-*-*-*-*-iso10646-1",
};
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 28;
constexpr int kWheelRows = 3;

// The order of names is the order of preference, and the first pattern the server can match wins.
// The caller owns the font and frees it with XFreeFont; null means that no pattern matched.
XFontStruct* LoadFirst(Display* display, const char* const* names, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (XFontStruct* font = XLoadQueryFont(display, names[i])) return font;
    return nullptr;
}

// Core X fonts index glyphs by two bytes, a row and a column, so a character above 0xFFFF cannot
// be asked for. A null font has no glyphs, which lets callers pass a missing wide font without a
// check.
bool HasGlyph(const XFontStruct* font, char32_t c) {
    if (font == nullptr || c > 0xFFFF) return false;
    const unsigned byte1 = unsigned(c >> 8);
    const unsigned byte2 = unsigned(c & 0xFF);
    if (byte1 < font->min_byte1 || byte1 > font->max_byte1) return false;
    if (byte2 < font->min_char_or_byte2 || byte2 > font->max_char_or_byte2) return false;
    // Without a per-character table the glyphs in the font's range share the same metrics, so
    // being in range is enough.
    if (font->per_char == nullptr) return true;
    // The table holds row after row of the font's byte rectangle. With both minimums 0 and 256
    // columns, U+3042 has row 48 and column 66, so its index is 48 * 256 + 66 = 12354.
    const size_t columns = size_t(font->max_char_or_byte2 - font->min_char_or_byte2 + 1);
    const XCharStruct& glyph = font->per_char[size_t(byte1 - font->min_byte1) * columns +
                                              size_t(byte2 - font->min_char_or_byte2)];
    // A font marks a hole in its range with all-zero metrics. A space has no ink but does have a
    // width, so it still counts as present.
    return glyph.width != 0 || glyph.ascent != 0 || glyph.descent != 0;
}

// Bits above the low 16 are dropped, so pass only characters that HasGlyph accepted or plain
// ASCII.
XChar2b Char2b(char32_t c) {
    XChar2b ch;
    ch.byte1 = static_cast<unsigned char>(c >> 8);
    ch.byte2 = static_cast<unsigned char>(c & 0xFF);
    return ch;
}

// Borrows the display and both fonts, which must outlive it, and makes and frees the window, the
// GC and the pixmap within Run. The event handlers only change the size, the rows and top_; Draw
// then paints whatever those say.
class ReportWindow {
  public:
    // Both fonts share one baseline, so the row takes the larger ascent and the larger descent,
    // plus 2 pixels between rows. Ascents of 11 and 12 with descents of 2 and 2 give rows of 12 +
    // 2 + 2 = 16. The narrow font must not be null.
    ReportWindow(Display* display, XFontStruct* narrow, XFontStruct* wide)
        : display_(display), narrow_(narrow), wide_(wide) {
        ascent_ = std::max(narrow->ascent, wide ? wide->ascent : 0);
        rowHeight_ = ascent_ + std::max(narrow->descent, wide ? wide->descent : 0) + 2;
    }

    // Blocks until a key, a click or the window manager closes the window.
    bool Run(const std::string& title, const std::string& text) {
        const int screen = DefaultScreen(display_);
        const int screenWidth = DisplayWidth(display_, screen);
        const int screenHeight = DisplayHeight(display_, screen);
        lines_ = SplitLines(text);
        int longest = 0;
        for (const std::u32string& line : lines_) {
            int width = 0;
            for (char32_t c : line)
                width += CharWidth(c);
            longest = std::max(longest, width);
        }
        // The order matters: the width decides where lines wrap, the wrapping decides how many
        // rows there are, and the row count goes into the plan for the height.
        width_ = PlanWidth(screenWidth, longest);
        Rewrap(width_ - 2 * kMargin - kScrollBarWidth);
        const WindowPlan plan =
            PlanWindow(screenWidth, screenHeight, longest, int(rows_.size()), rowHeight_);
        height_ = plan.height;

        const Window root = RootWindow(display_, screen);
        // Centred on the screen; a window larger than the screen starts at 0 rather than off its
        // edge.
        const int x = std::max(0, (screenWidth - width_) / 2);
        const int y = std::max(0, (screenHeight - height_) / 2);
        window_ = XCreateSimpleWindow(display_, root, x, y, unsigned(width_), unsigned(height_), 0,
                                      BlackPixel(display_, screen), WhitePixel(display_, screen));
        // Set before the window is mapped, so that the window manager finds the title, size and
        // focus hints when it first handles the window. It also fills in the atoms that the event
        // loop and Draw use.
        SetProperties(title, x, y);
        XSelectInput(display_, window_,
                     ExposureMask | KeyPressMask | ButtonPressMask | StructureNotifyMask);
        gc_ = XCreateGC(display_, window_, 0, nullptr);
        grey_ = Colour("gray80", WhitePixel(display_, screen));
        dark_ = Colour("gray45", BlackPixel(display_, screen));
        XMapRaised(display_, window_);

        bool dirty = true;
        bool done = false;
        while (!done) {
            // Draws only once the queue is empty, so a burst of resize or expose events costs one
            // drawing. If events are still pending, XNextEvent returns at once, so the loop does
            // not block with a stale picture.
            if (dirty && XPending(display_) == 0) {
                Draw();
                dirty = false;
            }
            XEvent event;
            XNextEvent(display_, &event);
            switch (event.type) {
            case Expose:
                dirty = true;
                break;
            case ConfigureNotify:
                // This event also comes when the window merely moves, which needs no drawing. A
                // change of height alone leaves the rows as they are; only a new width wraps the
                // text again.
                if (event.xconfigure.width != width_ || event.xconfigure.height != height_) {
                    const bool rewrap = event.xconfigure.width != width_;
                    width_ = event.xconfigure.width;
                    height_ = event.xconfigure.height;
                    // The user can make the window narrower than the margins and scroll bar
                    // together, so the text width is held at 1 pixel or more.
                    if (rewrap) Rewrap(std::max(1, width_ - 2 * kMargin - kScrollBarWidth));
                    dirty = true;
                }
                break;
            case KeyPress:
                // Index 0 takes the key's first symbol whatever modifiers are held.
                done = OnKey(XLookupKeysym(&event.xkey, 0));
                dirty = true;
                break;
            case ButtonPress:
                done = OnButton(event.xbutton);
                dirty = true;
                break;
            case ClientMessage:
                // The window manager's close button arrives as this message because SetProperties
                // registered the protocol; the loop then ends and frees its resources in the
                // normal way.
                if (Atom(event.xclient.data.l[0]) == deleteWindow_) done = true;
                break;
            default:
                break;
            }
        }
        if (pixmap_) XFreePixmap(display_, pixmap_);
        XFreeGC(display_, gc_);
        XDestroyWindow(display_, window_);
        XSync(display_, False);
        return true;
    }

  private:
    // The narrow font wins when both have the character. Null means that neither does.
    XFontStruct* FontFor(char32_t c) const {
        if (HasGlyph(narrow_, c)) return narrow_;
        if (HasGlyph(wide_, c)) return wide_;
        return nullptr;
    }

    // A character neither font has is shown as '?', so that the text keeps its shape.
    char32_t Shown(char32_t c) const { return FontFor(c) != nullptr ? c : U'?'; }

    // Makes the same '?' substitution as DrawText, so the widths used for wrapping are those of
    // the glyphs drawn.
    int CharWidth(char32_t c) const {
        c = Shown(c);
        XFontStruct* font = FontFor(c);
        // Reached only when neither font has even '?'; the widest narrow glyph stands in for the
        // width.
        if (font == nullptr) return narrow_->max_bounds.width;
        XChar2b ch = Char2b(c);
        return XTextWidth16(font, &ch, 1);
    }

    // Replaces rows_ but leaves top_ alone, so top_ may lie past the new end until Draw passes it
    // through ScrollTo.
    void Rewrap(int textWidth) {
        rows_ = WrapRows(lines_, textWidth, [this](char32_t c) { return CharWidth(c); });
    }

    // The fallback is used when the colour map cannot supply the name. Run gives white for the
    // track and black for the thumb, so the two stay distinct.
    unsigned long Colour(const char* name, unsigned long fallback) {
        XColor colour, exact;
        const Colormap map = DefaultColormap(display_, DefaultScreen(display_));
        if (XAllocNamedColor(display_, map, name, &colour, &exact)) return colour.pixel;
        return fallback;
    }

    void SetProperties(const std::string& title, int x, int y) {
        const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
        const auto* bytes = reinterpret_cast<const unsigned char*>(title.data());
        // The title is set twice: window managers that follow the newer convention read
        // _NET_WM_NAME, others read WM_NAME. Format 8 makes the length a count of bytes, not of
        // characters.
        XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_NAME", False), utf8, 8,
                        PropModeReplace, bytes, int(title.size()));
        XChangeProperty(display_, window_, XA_WM_NAME, utf8, 8, PropModeReplace, bytes,
                        int(title.size()));
        XSizeHints* size = XAllocSizeHints();
        if (size != nullptr) {
            size->flags = PPosition | PSize | PMinSize;
            size->x = x;
            size->y = y;
            size->width = width_;
            size->height = height_;
            size->min_width = kMinWidth;
            // Room for kMinRows rows between the margins, plus the button bar.
            size->min_height = kMinRows * rowHeight_ + 2 * kMargin + kButtonBar;
            XSetWMNormalHints(display_, window_, size);
            XFree(size);
        }
        XWMHints* hints = XAllocWMHints();
        if (hints != nullptr) {
            hints->flags = InputHint;
            // Asks the window manager for keyboard focus, without which the scrolling and closing
            // keys would not arrive.
            hints->input = True;
            XSetWMHints(display_, window_, hints);
            XFree(hints);
        }
        XClassHint* klass = XAllocClassHint();
        if (klass != nullptr) {
            // Writable arrays, because XClassHint takes non-const pointers. XFree releases only
            // the structure; the strings live on the stack until after XSetClassHint has used
            // them.
            char name[] = "viewer";
            char className[] = "Brandwake";
            klass->res_name = name;
            klass->res_class = className;
            XSetClassHint(display_, window_, klass);
            XFree(klass);
        }
        deleteWindow_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(display_, window_, &deleteWindow_, 1);
        viewAtom_ = XInternAtom(display_, "_BW_REPORT_VIEW", False);
    }

    int Visible() const { return VisibleRows(height_, rowHeight_); }
    int RowCount() const { return int(rows_.size()); }
    // Every change to top_ goes through here, so callers may ask for a row before the start or
    // past the end and leave the limits to ClampTop.
    void ScrollTo(int top) { top_ = ClampTop(top, RowCount(), Visible()); }

    // True when the key closes the window.
    bool OnKey(KeySym key) {
        // A page is one row short of the view, so that a row carries over for the reader: with 20
        // rows visible, rows 1-20 are followed by 20-39. At least 1, so that paging still moves in
        // a tiny window.
        const int page = std::max(1, Visible() - 1);
        switch (key) {
        case XK_Return:
        case XK_KP_Enter:
        case XK_Escape:
            return true;
        case XK_Up:
        case XK_KP_Up:
            ScrollTo(top_ - 1);
            break;
        case XK_Down:
        case XK_KP_Down:
            ScrollTo(top_ + 1);
            break;
        case XK_Page_Up:
        case XK_KP_Page_Up:
            ScrollTo(top_ - page);
            break;
        case XK_Page_Down:
        case XK_KP_Page_Down:
        case XK_space:
            ScrollTo(top_ + page);
            break;
        case XK_Home:
        case XK_KP_Home:
            ScrollTo(0);
            break;
        case XK_End:
        case XK_KP_End:
            // Deliberately past the last full page; ScrollTo brings it back.
            ScrollTo(RowCount());
            break;
        default:
            break;
        }
        return false;
    }

    // True when the click closes the window.
    bool OnButton(const XButtonEvent& button) {
        // X reports the wheel as presses of buttons 4 (up) and 5 (down).
        if (button.button == Button4) ScrollTo(top_ - kWheelRows);
        if (button.button == Button5) ScrollTo(top_ + kWheelRows);
        if (button.button != Button1) return false;
        // The same rectangle that Draw paints; change the two together.
        const int bx = (width_ - kButtonWidth) / 2;
        const int by = ButtonTop();
        if (button.x >= bx && button.x < bx + kButtonWidth && button.y >= by &&
            button.y < by + kButtonHeight)
            return true;
        // A click in the scroll bar's track pages toward it.
        const int trackX = width_ - kMargin - kScrollBarWidth;
        if (button.x >= trackX && button.x < trackX + kScrollBarWidth) {
            int thumbY = 0, thumbHeight = 0;
            Thumb(&thumbY, &thumbHeight);
            const int page = std::max(1, Visible() - 1);
            // A press on the thumb itself does nothing, and there is no dragging.
            if (button.y < thumbY) ScrollTo(top_ - page);
            if (button.y >= thumbY + thumbHeight) ScrollTo(top_ + page);
        }
        return false;
    }

    // Never less than one row, even when the window is too short for it.
    int TextHeight() const { return std::max(rowHeight_, height_ - 2 * kMargin - kButtonBar); }
    int ButtonTop() const { return height_ - kMargin - kButtonHeight; }

    void Thumb(int* y, int* height) const {
        const int track = TextHeight();
        const int rows = RowCount();
        const int visible = Visible();
        // Everything fits, so the thumb fills the track. Returning here also keeps the divisions
        // below away from zero, both for an empty text and when rows equals visible.
        if (rows <= visible) {
            *y = kMargin;
            *height = track;
            return;
        }
        *height = std::max(12, track * visible / rows);
        *y = kMargin + (track - *height) * top_ / (rows - visible);
    }

    // XDrawString16 uses the one font set in the GC, so the text is cut into runs that share a
    // font, and x moves on by the width of each run.
    void DrawText(Drawable target, int x, int baseline, const std::u32string& text) {
        size_t i = 0;
        while (i < text.size()) {
            XFontStruct* font = FontFor(Shown(text[i]));
            if (font == nullptr) font = narrow_;
            std::vector<XChar2b> run;
            while (i < text.size()) {
                // Chosen exactly as for the start of the run, so the first character always
                // matches and each run takes at least one; otherwise the outer loop would not end.
                XFontStruct* next = FontFor(Shown(text[i]));
                if ((next != nullptr ? next : narrow_) != font) break;
                run.push_back(Char2b(Shown(text[i])));
                ++i;
            }
            XSetFont(display_, gc_, font->fid);
            XDrawString16(display_, target, gc_, x, baseline, run.data(), int(run.size()));
            x += XTextWidth16(font, run.data(), int(run.size()));
        }
    }

    // Paints into a pixmap and copies it to the window in one request, so the half-drawn states
    // never show.
    void Draw() {
        // The pixmap is kept between drawings and replaced only when the window's size has
        // changed.
        if (pixmap_ == 0 || pixmapWidth_ != width_ || pixmapHeight_ != height_) {
            if (pixmap_) XFreePixmap(display_, pixmap_);
            const int screen = DefaultScreen(display_);
            pixmap_ = XCreatePixmap(display_, window_, unsigned(width_), unsigned(height_),
                                    unsigned(DefaultDepth(display_, screen)));
            pixmapWidth_ = width_;
            pixmapHeight_ = height_;
        }
        // A resize may have left top_ beyond the last page, so it is clamped before anything is
        // computed from it.
        ScrollTo(top_);
        const int screen = DefaultScreen(display_);
        const unsigned long white = WhitePixel(display_, screen);
        const unsigned long black = BlackPixel(display_, screen);
        XSetForeground(display_, gc_, white);
        XFillRectangle(display_, pixmap_, gc_, 0, 0, unsigned(width_), unsigned(height_));

        const int visible = Visible();
        const int last = std::min(RowCount(), top_ + visible);
        // Keeps text from spilling into the margins and the button bar.
        XRectangle clip = {short(kMargin), short(kMargin),
                           static_cast<unsigned short>(std::max(1, width_ - 2 * kMargin)),
                           static_cast<unsigned short>(TextHeight())};
        XSetClipRectangles(display_, gc_, 0, 0, &clip, 1, Unsorted);
        XSetForeground(display_, gc_, black);
        for (int row = top_; row < last; ++row)
            DrawText(pixmap_, kMargin, kMargin + (row - top_) * rowHeight_ + ascent_,
                     rows_[size_t(row)]);
        // The clip belongs to the GC, which the button and the final copy use too; left in place,
        // it would cut them off.
        XSetClipMask(display_, gc_, None);

        // The scroll bar: its track, and a thumb as long as the share of the text in view.
        const int trackX = width_ - kMargin - kScrollBarWidth;
        XSetForeground(display_, gc_, grey_);
        XFillRectangle(display_, pixmap_, gc_, trackX, kMargin, unsigned(kScrollBarWidth),
                       unsigned(TextHeight()));
        int thumbY = 0, thumbHeight = 0;
        Thumb(&thumbY, &thumbHeight);
        XSetForeground(display_, gc_, dark_);
        XFillRectangle(display_, pixmap_, gc_, trackX + 2, thumbY, unsigned(kScrollBarWidth - 4),
                       unsigned(thumbHeight));

        // Where the view is, when there is more than one page of it.
        XSetForeground(display_, gc_, black);
        const int bx = (width_ - kButtonWidth) / 2;
        const int by = ButtonTop();
        const std::string where = "lines " + std::to_string(top_ + 1) + "-" + std::to_string(last) +
                                  " of " + std::to_string(RowCount());
        if (RowCount() > visible) {
            // The string is plain ASCII, so widening it byte by byte gives the right characters.
            std::u32string text(where.begin(), where.end());
            DrawText(pixmap_, kMargin, by + (kButtonHeight + ascent_) / 2 - 1, text);
        }
        XSetForeground(display_, gc_, grey_);
        XFillRectangle(display_, pixmap_, gc_, bx, by, unsigned(kButtonWidth),
                       unsigned(kButtonHeight));
        XSetForeground(display_, gc_, black);
        // X draws an outline one pixel wider and taller than the size given, hence the - 1 to stay
        // on the filled area.
        XDrawRectangle(display_, pixmap_, gc_, bx, by, unsigned(kButtonWidth - 1),
                       unsigned(kButtonHeight - 1));
        const std::u32string ok = U"OK";
        XChar2b okChars[2] = {Char2b(U'O'), Char2b(U'K')};
        const int okWidth = XTextWidth16(narrow_, okChars, 2);
        DrawText(pixmap_, bx + (kButtonWidth - okWidth) / 2, by + (kButtonHeight + ascent_) / 2 - 1,
                 ok);

        XCopyArea(display_, pixmap_, window_, gc_, 0, 0, unsigned(width_), unsigned(height_), 0, 0);

        // What is in view, as "FIRST LAST TOTAL" rows counted from 1, for tools that read the
        // screen (the tests among them).
        const std::string view = std::to_string(top_ + 1) + " " + std::to_string(last) + " " +
                                 std::to_string(RowCount());
        // Sent after the copy on the same connection, and the server takes requests in order, so a
        // reader that sees the new value finds the window already updated.
        XChangeProperty(display_, window_, viewAtom_, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(view.data()), int(view.size()));
        XFlush(display_);
    }

    Display* display_;
    XFontStruct* narrow_;
    XFontStruct* wide_;
    int ascent_ = 0;
    int rowHeight_ = 1;
    // The unwrapped lines are kept for the window's life, because each change of width wraps them
    // afresh into rows_.
    std::vector<std::u32string> lines_;
    std::vector<std::u32string> rows_;
    int width_ = 0;
    int height_ = 0;
    // Index in rows_, from 0, of the first row in view.
    int top_ = 0;
    Window window_ = 0;
    GC gc_ = nullptr;
    // Zero until the first Draw.
    Pixmap pixmap_ = 0;
    int pixmapWidth_ = 0;
    int pixmapHeight_ = 0;
    unsigned long grey_ = 0;
    unsigned long dark_ = 0;
    Atom deleteWindow_ = 0;
    Atom viewAtom_ = 0;
};

} // namespace

// Both failures return before any window exists, so a caller given false can still present the
// text in another way.
bool ShowReportWindow(const std::string& title, const std::string& utf8) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    XFontStruct* narrow =
        LoadFirst(display, kNarrowFonts, sizeof kNarrowFonts / sizeof kNarrowFonts[0]);
    // The narrow font is required, since row heights and the fallback drawing rest on it; the wide
    // one is optional.
    if (narrow == nullptr) {
        XCloseDisplay(display);
        return false;
    }
    XFontStruct* wide = LoadFirst(display, kWideFonts, sizeof kWideFonts / sizeof kWideFonts[0]);
    bool shown = false;
    {
        ReportWindow window(display, narrow, wide);
        shown = window.Run(title, utf8);
    }
    // The fonts go after the window that draws with them and before the connection they were
    // loaded through.
    if (wide != nullptr) XFreeFont(display, wide);
    XFreeFont(display, narrow);
    XCloseDisplay(display);
    return shown;
}

} // namespace bw::viewer
