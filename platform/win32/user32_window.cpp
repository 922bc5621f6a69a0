// user32: window classes and windows. One SDL window per HWND; in headless mode a window is only
// a record, so everything above this layer behaves the same without a display.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "bw_platform.h"
#include "user32_internal.h"

namespace bw::user32 {
namespace {

struct WindowClass {
    WNDCLASSA wc{};
    std::string name;
};

std::map<std::string, WindowClass>& Classes() {
    static std::map<std::string, WindowClass> classes;
    return classes;
}

std::vector<std::unique_ptr<Window>>& Windows() {
    static std::vector<std::unique_ptr<Window>> windows;
    return windows;
}

HWND g_capture = nullptr;
bool g_videoTried = false;
bool g_videoUp = false;

HWND ToHandle(Window* w) {
    return reinterpret_cast<HWND>(w);
}

// Class names are compared without regard to case, as Win32 does.
std::string ClassKey(const char* name) {
    std::string key = name ? name : "";
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return key;
}

// Fills the client area with the class background brush, as the first WM_ERASEBKGND would.
void PaintBackground(Window& w) {
    if (!w.sdl) return;
    SDL_Surface* surface = SDL_GetWindowSurface(w.sdl);
    if (!surface) return;
    Uint32 colour = SDL_MapRGB(surface->format, 0, 0, 0);
    if (w.background == GetStockObject(WHITE_BRUSH))
        colour = SDL_MapRGB(surface->format, 255, 255, 255);
    else if (w.background == GetStockObject(GRAY_BRUSH))
        colour = SDL_MapRGB(surface->format, 128, 128, 128);
    if (w.background != GetStockObject(NULL_BRUSH)) {
        SDL_FillRect(surface, nullptr, colour);
        SDL_UpdateWindowSurface(w.sdl);
    }
}

} // namespace

Window* FromHandle(HWND hwnd) {
    if (!hwnd) return nullptr;
    for (auto& w : Windows())
        if (ToHandle(w.get()) == hwnd) return w.get();
    return nullptr;
}

HWND FirstWindow() {
    return Windows().empty() ? nullptr : ToHandle(Windows().front().get());
}

HWND WindowFromSdlId(Uint32 id) {
    for (auto& w : Windows())
        if (w->sdl && w->sdlId == id) return ToHandle(w.get());
    return nullptr;
}

void FrameInsets(DWORD style, DWORD /*exStyle*/, RECT* insets) {
    *insets = RECT{0, 0, 0, 0};
    if ((style & WS_CAPTION) == WS_CAPTION) insets->top = kCaptionHeight;
    if (style & (WS_BORDER | WS_DLGFRAME | WS_THICKFRAME)) {
        insets->left += kBorderWidth;
        insets->right += kBorderWidth;
        insets->top += kBorderWidth;
        insets->bottom += kBorderWidth;
    }
}

bool EnsureVideo() {
    if (BwHeadless()) return false;
    if (!g_videoTried) {
        g_videoTried = true;
        // X11 is the driver our window tests run against (Xvfb), and Wayland desktops offer it
        // too. Without a display there is no window: SDL's invisible drivers (offscreen, KMS
        // without a seat) would let the program run with nobody able to see or close it. A
        // driver named in SDL_VIDEODRIVER still wins over this default.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
        // The window surface on X11's own framebuffer, not on a GL texture: the picture is
        // copied by the CPU either way, and a GLX context of SDL's on the thread would clash
        // with the hardware device's EGL one (a thread holds contexts of one of them at once).
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        g_videoUp = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    }
    return g_videoUp;
}

} // namespace bw::user32

using namespace bw::user32;

ATOM WINAPI RegisterClassA(const WNDCLASSA* lpWndClass) {
    if (!lpWndClass || !lpWndClass->lpszClassName || !lpWndClass->lpfnWndProc) {
        return 0;
    }
    std::string key = ClassKey(lpWndClass->lpszClassName);
    if (key.empty() || Classes().count(key)) {
        return 0;
    }
    WindowClass c;
    c.wc = *lpWndClass;
    c.name = lpWndClass->lpszClassName;
    c.wc.lpszClassName = nullptr; // the caller's string need not outlive the call
    c.wc.lpszMenuName = nullptr;
    Classes()[key] = c;
    return ATOM(0xC000 + Classes().size());
}

BOOL WINAPI UnregisterClassA(LPCSTR lpClassName, HINSTANCE) {
    return Classes().erase(ClassKey(lpClassName)) ? TRUE : FALSE;
}

BOOL WINAPI AdjustWindowRect(LPRECT lpRect, DWORD dwStyle, BOOL) {
    if (!lpRect) return FALSE;
    RECT in;
    FrameInsets(dwStyle, 0, &in);
    lpRect->left -= in.left;
    lpRect->top -= in.top;
    lpRect->right += in.right;
    lpRect->bottom += in.bottom;
    return TRUE;
}

HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle,
                            int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                            HINSTANCE hInstance, LPVOID lpParam) {
    auto it = Classes().find(ClassKey(lpClassName));
    if (it == Classes().end()) {
        return nullptr;
    }
    const WNDCLASSA& wc = it->second.wc;

    RECT in;
    FrameInsets(dwStyle, dwExStyle, &in);
    // Win32's default size for CW_USEDEFAULT width; the height then is ignored as well.
    if (nWidth == CW_USEDEFAULT) {
        nWidth = 640;
        nHeight = 480;
    }
    auto w = std::make_unique<Window>();
    w->proc = wc.lpfnWndProc;
    w->instance = hInstance;
    w->className = it->second.name;
    w->title = lpWindowName ? lpWindowName : "";
    w->style = dwStyle;
    w->exStyle = dwExStyle;
    w->classStyle = wc.style;
    w->background = wc.hbrBackground;
    w->x = X == CW_USEDEFAULT ? 0 : X;
    w->y = X == CW_USEDEFAULT ? 0 : Y;
    w->clientWidth = std::max(0, nWidth - in.left - in.right);
    w->clientHeight = std::max(0, nHeight - in.top - in.bottom);

    if (!BwHeadless()) {
        if (!EnsureVideo()) {
            std::fprintf(stderr,
                         "cannot open a window: %s (no display? --headless runs without one)\n",
                         SDL_GetError());

            return nullptr;
        }
        Uint32 flags = SDL_WINDOW_HIDDEN;
        if (dwStyle & WS_THICKFRAME) flags |= SDL_WINDOW_RESIZABLE;
        if ((dwStyle & WS_CAPTION) != WS_CAPTION && !(dwStyle & WS_BORDER))
            flags |= SDL_WINDOW_BORDERLESS;
        int sx = X == CW_USEDEFAULT ? int(SDL_WINDOWPOS_UNDEFINED) : X + in.left;
        int sy = X == CW_USEDEFAULT ? int(SDL_WINDOWPOS_UNDEFINED) : Y + in.top;
        w->sdl = SDL_CreateWindow(AnsiToUtf8(w->title.c_str()).c_str(), sx, sy,
                                  std::max(1, w->clientWidth), std::max(1, w->clientHeight), flags);
        if (!w->sdl) {
            std::fprintf(stderr,
                         "cannot open a window: %s (no display? --headless runs without one)\n",
                         SDL_GetError());

            return nullptr;
        }
        w->sdlId = SDL_GetWindowID(w->sdl);
    }

    Window* raw = w.get();
    HWND hwnd = ToHandle(raw);
    Windows().push_back(std::move(w));

    CREATESTRUCTA cs{};
    cs.lpCreateParams = lpParam;
    cs.hInstance = hInstance;
    cs.hMenu = hMenu;
    cs.hwndParent = hWndParent;
    cs.cx = nWidth;
    cs.cy = nHeight;
    cs.x = X;
    cs.y = Y;
    cs.style = LONG(dwStyle);
    cs.lpszName = lpWindowName;
    cs.lpszClass = lpClassName;
    cs.dwExStyle = dwExStyle;
    // Win32 sends both creation messages synchronously, before CreateWindowEx returns; a
    // window procedure that refuses either one makes the creation fail.
    if (!raw->proc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
        raw->proc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    if (dwStyle & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
    return hwnd;
}

BOOL WINAPI DestroyWindow(HWND hWnd) {
    Window* w = FromHandle(hWnd);
    if (!w) return FALSE;
    w->proc(hWnd, WM_DESTROY, 0, 0);
    w->proc(hWnd, WM_NCDESTROY, 0, 0);
    if (g_capture == hWnd) ReleaseCapture();
    auto& all = Windows();
    auto it = std::find_if(all.begin(), all.end(), [&](auto& p) { return p.get() == w; });
    if (it == all.end()) return TRUE; // the window procedure destroyed it already
    if ((*it)->sdl) SDL_DestroyWindow((*it)->sdl);
    all.erase(it);
    return TRUE;
}

BOOL WINAPI IsWindow(HWND hWnd) {
    return FromHandle(hWnd) ? TRUE : FALSE;
}

BOOL WINAPI IsWindowVisible(HWND hWnd) {
    Window* w = FromHandle(hWnd);
    return w && w->visible ? TRUE : FALSE;
}

BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
    Window* w = FromHandle(hWnd);
    if (!w) return FALSE;
    BOOL wasVisible = w->visible ? TRUE : FALSE;
    bool show = nCmdShow != SW_HIDE;
    if (show != w->visible) {
        w->proc(hWnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
        w->visible = show;
        if (w->sdl) {
            if (show) {
                SDL_ShowWindow(w->sdl);
                SDL_RaiseWindow(w->sdl);
                PaintBackground(*w);
            } else {
                SDL_HideWindow(w->sdl);
            }
        }
        if (show) w->needsPaint = true;
    }
    return wasVisible;
}

BOOL WINAPI UpdateWindow(HWND hWnd) {
    Window* w = FromHandle(hWnd);
    if (!w) return FALSE;
    if (w->visible && w->needsPaint) {
        w->needsPaint = false;
        w->proc(hWnd, WM_PAINT, 0, 0);
    }
    return TRUE;
}

BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect) {
    Window* w = FromHandle(hWnd);
    if (!w || !lpRect) return FALSE;
    if (w->sdl) SDL_GetWindowSize(w->sdl, &w->clientWidth, &w->clientHeight);
    *lpRect = RECT{0, 0, w->clientWidth, w->clientHeight};
    return TRUE;
}

BOOL WINAPI SetWindowTextA(HWND hWnd, LPCSTR lpString) {
    Window* w = FromHandle(hWnd);
    if (!w) return FALSE;
    w->title = lpString ? lpString : "";
    if (w->sdl) SDL_SetWindowTitle(w->sdl, AnsiToUtf8(w->title.c_str()).c_str());
    return TRUE;
}

BOOL WINAPI ClientToScreen(HWND hWnd, LPPOINT lpPoint) {
    Window* w = FromHandle(hWnd);
    if (!w || !lpPoint) return FALSE;
    int x = w->x, y = w->y;
    if (w->sdl) SDL_GetWindowPosition(w->sdl, &x, &y);
    lpPoint->x += x;
    lpPoint->y += y;
    return TRUE;
}

BOOL WINAPI ScreenToClient(HWND hWnd, LPPOINT lpPoint) {
    Window* w = FromHandle(hWnd);
    if (!w || !lpPoint) return FALSE;
    int x = w->x, y = w->y;
    if (w->sdl) SDL_GetWindowPosition(w->sdl, &x, &y);
    lpPoint->x -= x;
    lpPoint->y -= y;
    return TRUE;
}

BOOL WINAPI GetCursorPos(LPPOINT lpPoint) {
    if (!lpPoint) return FALSE;
    int x = 0, y = 0;
    if (EnsureVideo()) SDL_GetGlobalMouseState(&x, &y);
    lpPoint->x = x;
    lpPoint->y = y;
    return TRUE;
}

HWND WINAPI SetCapture(HWND hWnd) {
    HWND previous = g_capture;
    if (!FromHandle(hWnd)) return previous;
    g_capture = hWnd;
    // SDL keeps reporting motion and the release while the button is held outside the window.
    if (FromHandle(hWnd)->sdl) SDL_CaptureMouse(SDL_TRUE);
    return previous;
}

BOOL WINAPI ReleaseCapture(void) {
    if (g_capture) {
        Window* w = FromHandle(g_capture);
        if (w && w->sdl) SDL_CaptureMouse(SDL_FALSE);
    }
    g_capture = nullptr;
    return TRUE;
}

HWND WINAPI GetCapture(void) {
    return FromHandle(g_capture) ? g_capture : nullptr;
}

// Cursors and icons are never drawn by us (the desktop's arrow is SDL's default); the handles
// only have to be distinct and non-null for the resources that exist.
HCURSOR WINAPI LoadCursorA(HINSTANCE, LPCSTR lpCursorName) {
    static char arrow;
    return lpCursorName == IDC_ARROW ? reinterpret_cast<HCURSOR>(&arrow) : nullptr;
}

HICON WINAPI LoadIconA(HINSTANCE, LPCSTR) {
    return nullptr;
}

// The user32 functions the rest of the platform layer calls into.
void BwPresentToWindow(HWND window, const uint32_t* pixels, int width, int height, int pitchBytes) {
    Window* w = FromHandle(window);
    if (!w || !w->sdl || !pixels || width <= 0 || height <= 0) return;
    SDL_Surface* target = SDL_GetWindowSurface(w->sdl);
    if (!target) return;
    SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<uint32_t*>(pixels), width, height, 32, pitchBytes, SDL_PIXELFORMAT_RGB888);
    if (!source) return;
    // The back buffer's alpha (or X byte) must not blend with what was there.
    SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
    if (source->w == target->w && source->h == target->h)
        SDL_BlitSurface(source, nullptr, target, nullptr);
    else
        SDL_BlitScaled(source, nullptr, target, nullptr);
    SDL_FreeSurface(source);
    SDL_UpdateWindowSurface(w->sdl);
    w->needsPaint = false;
}
