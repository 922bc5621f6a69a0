// The user32 stand-in without a display: windows as records, the message queue, the default
// processing, and the translation of SDL events into Win32 messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automation.h"
#include "user32_internal.h"

namespace {

std::vector<MSG> g_received;
LRESULT g_createResult = 0;
std::string g_createName;

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    MSG m{};
    m.hwnd = hwnd;
    m.message = msg;
    m.wParam = wp;
    m.lParam = lp;
    g_received.push_back(m);
    if (msg == WM_CREATE) {
        g_createName = reinterpret_cast<CREATESTRUCTA*>(lp)->lpszName;
        return g_createResult;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

class User32Test : public ::testing::Test {
  protected:
    void SetUp() override {
        bw::automation::Options o;
        o.headless = true;
        bw::automation::Install(o);
        g_received.clear();
        g_createResult = 0;
        WNDCLASSA wc{};
        wc.lpfnWndProc = RecordingProc;
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        wc.lpszClassName = "User32Test";
        UnregisterClassA("User32Test", nullptr);
        ASSERT_NE(RegisterClassA(&wc), 0);
    }
    void TearDown() override {
        if (window) DestroyWindow(window);
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    HWND Create(DWORD style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX) {
        RECT r = {0, 0, 512, 512};
        AdjustWindowRect(&r, style, FALSE);
        window =
            CreateWindowExA(0, "User32Test", "title", style, CW_USEDEFAULT, CW_USEDEFAULT,
                            r.right - r.left, r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
        return window;
    }
    HWND window = nullptr;
};

TEST_F(User32Test, ClientAreaIsExactlyTheAdjustedSizeForEveryFrameStyle) {
    for (DWORD style : {DWORD(WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX), DWORD(WS_OVERLAPPEDWINDOW),
                        DWORD(WS_POPUP), DWORD(WS_POPUP | WS_BORDER)}) {
        SCOPED_TRACE(style);
        ASSERT_NE(Create(style), nullptr);
        RECT client;
        ASSERT_TRUE(GetClientRect(window, &client));
        EXPECT_EQ(client.right - client.left, 512);
        EXPECT_EQ(client.bottom - client.top, 512);
        DestroyWindow(window);
        window = nullptr;
    }
    // A captioned window really has a frame: the outer rectangle is larger than the client.
    RECT r = {0, 0, 512, 512};
    AdjustWindowRect(&r, WS_CAPTION | WS_SYSMENU, FALSE);
    EXPECT_LT(r.top, 0);
    EXPECT_GT(r.right - r.left, 512);
}

TEST_F(User32Test, CreationSendsNcCreateThenCreateBeforeReturning) {
    ASSERT_NE(Create(), nullptr);
    ASSERT_GE(g_received.size(), 2u);
    EXPECT_EQ(g_received[0].message, UINT(WM_NCCREATE));
    EXPECT_EQ(g_received[1].message, UINT(WM_CREATE));
    EXPECT_EQ(g_createName, "title");
    EXPECT_FALSE(IsWindowVisible(window));
}

TEST_F(User32Test, CreateAnsweringMinusOneFailsTheCreation) {
    g_createResult = -1;
    EXPECT_EQ(Create(), nullptr);
    // The refused window got its WM_DESTROY and is gone.
    EXPECT_EQ(g_received.back().message, UINT(WM_NCDESTROY));
}

TEST_F(User32Test, UnknownClassFails) {
    EXPECT_EQ(
        CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr),
        nullptr);
}

TEST_F(User32Test, ShowAndUpdateSendShowWindowThenPaintOnce) {
    ASSERT_NE(Create(), nullptr);
    g_received.clear();
    EXPECT_FALSE(ShowWindow(window, SW_SHOW));
    UpdateWindow(window);
    UpdateWindow(window);
    ASSERT_EQ(g_received.size(), 2u);
    EXPECT_EQ(g_received[0].message, UINT(WM_SHOWWINDOW));
    EXPECT_EQ(g_received[1].message, UINT(WM_PAINT));
    EXPECT_TRUE(IsWindowVisible(window));
}

TEST_F(User32Test, PeekDrainsInPostingOrderAndDispatchReachesTheProcedure) {
    ASSERT_NE(Create(), nullptr);
    g_received.clear();
    PostMessageA(window, WM_USER + 1, 1, 2);
    PostMessageA(window, WM_USER + 2, 3, 4);
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, UINT(WM_USER + 1));
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    DispatchMessageA(&m);
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    DispatchMessageA(&m);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    ASSERT_EQ(g_received.size(), 2u);
    EXPECT_EQ(g_received[0].wParam, WPARAM(1));
    EXPECT_EQ(g_received[0].lParam, LPARAM(2));
    EXPECT_EQ(g_received[1].message, UINT(WM_USER + 2));
}

TEST_F(User32Test, DefaultProcessingOfCloseDestroysTheWindow) {
    ASSERT_NE(Create(), nullptr);
    EXPECT_EQ(SendMessageA(window, WM_CLOSE, 0, 0), 0);
    EXPECT_FALSE(IsWindow(window));
    window = nullptr;
    EXPECT_EQ(g_received.back().message, UINT(WM_NCDESTROY));
}

TEST_F(User32Test, AltF4BecomesClose) {
    ASSERT_NE(Create(), nullptr);
    g_received.clear();
    DefWindowProcA(window, WM_SYSKEYDOWN, VK_F4, LPARAM(1u << 29));
    ASSERT_GE(g_received.size(), 2u);
    EXPECT_EQ(g_received[0].message, UINT(WM_SYSCOMMAND));
    EXPECT_EQ(g_received[1].message, UINT(WM_CLOSE));
    window = nullptr; // the default processing destroyed it
}

TEST_F(User32Test, CaptureIsHeldUntilReleased) {
    ASSERT_NE(Create(), nullptr);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(SetCapture(window), nullptr);
    EXPECT_EQ(GetCapture(), window);
    EXPECT_TRUE(ReleaseCapture());
    EXPECT_EQ(GetCapture(), nullptr);
    // A release without a capture is harmless.
    EXPECT_TRUE(ReleaseCapture());
}

TEST_F(User32Test, MessageBoxWithoutDisplayWritesUtf8ToStandardError) {
    testing::internal::CaptureStderr();
    // "Direct3D の作成に失敗しました。" in code page 932.
    int r = MessageBoxA(nullptr,
                        "Direct3D \x82\xcc\x8d\xec\x90\xac\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc"
                        "\x82\xb5\x82\xbd\x81\x42",
                        "Brandwake", MB_ICONERROR);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, IDOK);
    EXPECT_EQ(err, "Brandwake: Direct3D の作成に失敗しました。\n");
}

TEST(AnsiToUtf8, BrokenShiftJisIsReplacedNotDropped) {
    // A lead byte at the end, and one followed by a byte that cannot trail it.
    EXPECT_EQ(bw::user32::AnsiToUtf8("ab\x82"), "ab?");
    EXPECT_EQ(bw::user32::AnsiToUtf8("\x82\x20x"), "? x");
    EXPECT_EQ(bw::user32::AnsiToUtf8(nullptr), "");
}

// ---- SDL events into messages ---------------------------------------------------------------

SDL_Event Motion(int x, int y, Uint32 state) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    e.motion.state = state;
    return e;
}
SDL_Event Button(bool down, Uint8 button, int x, int y, Uint8 clicks = 1) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = button;
    e.button.x = x;
    e.button.y = y;
    e.button.clicks = clicks;
    return e;
}
SDL_Event Wheel(int y, Uint32 direction = SDL_MOUSEWHEEL_NORMAL) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = y;
    e.wheel.direction = direction;
    return e;
}
SDL_Event Key(bool down, SDL_Keycode sym, SDL_Scancode sc, Uint8 repeat = 0, Uint16 mod = 0) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = sc;
    e.key.keysym.mod = mod;
    e.key.repeat = repeat;
    return e;
}
SDL_Event WindowEvent(Uint8 event) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = event;
    return e;
}

struct EventCase {
    const char* name;
    SDL_Event event;
    int count; // messages expected
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};

TEST_F(User32Test, SdlEventsBecomeTheMessagesWin32Sends) {
    ASSERT_NE(Create(), nullptr);
    const Uint32 L = SDL_BUTTON_LMASK, R = SDL_BUTTON_RMASK;
    // One sequence, in order: the state (buttons, keys) carries from one event to the next.
    const EventCase cases[] = {
        {"move, no buttons", Motion(300, 200, 0), 1, WM_MOUSEMOVE, 0, MAKELPARAM(300, 200)},
        {"left press", Button(true, SDL_BUTTON_LEFT, 10, 20), 1, WM_LBUTTONDOWN, MK_LBUTTON,
         MAKELPARAM(10, 20)},
        {"left release", Button(false, SDL_BUTTON_LEFT, 10, 20), 1, WM_LBUTTONUP, 0,
         MAKELPARAM(10, 20)},
        {"right press", Button(true, SDL_BUTTON_RIGHT, 100, 100), 1, WM_RBUTTONDOWN, MK_RBUTTON,
         MAKELPARAM(100, 100)},
        {"drag with right", Motion(140, 100, R), 1, WM_MOUSEMOVE, MK_RBUTTON, MAKELPARAM(140, 100)},
        // Outside the client area while captured: coordinates are signed 16-bit halves.
        {"drag left of the window", Motion(-5, -7, R), 1, WM_MOUSEMOVE, MK_RBUTTON,
         LPARAM(0xFFF9FFFB)},
        {"both buttons", Motion(1, 2, L | R), 1, WM_MOUSEMOVE, MK_LBUTTON | MK_RBUTTON,
         MAKELPARAM(1, 2)},
        {"left release keeps right", Button(false, SDL_BUTTON_LEFT, 1, 2), 1, WM_LBUTTONUP,
         MK_RBUTTON, MAKELPARAM(1, 2)},
        {"right release", Button(false, SDL_BUTTON_RIGHT, 1, 2), 1, WM_RBUTTONUP, 0,
         MAKELPARAM(1, 2)},
        {"middle press", Button(true, SDL_BUTTON_MIDDLE, 3, 4), 1, WM_MBUTTONDOWN, MK_MBUTTON,
         MAKELPARAM(3, 4)},
        {"middle release", Button(false, SDL_BUTTON_MIDDLE, 3, 4), 1, WM_MBUTTONUP, 0,
         MAKELPARAM(3, 4)},
        // No CS_DBLCLKS on the class: a second click is a plain press.
        {"second click", Button(true, SDL_BUTTON_LEFT, 5, 5, 2), 1, WM_LBUTTONDOWN, MK_LBUTTON,
         MAKELPARAM(5, 5)},
        {"release after it", Button(false, SDL_BUTTON_LEFT, 5, 5), 1, WM_LBUTTONUP, 0,
         MAKELPARAM(5, 5)},
        {"wheel away", Wheel(1), 1, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0},
        {"wheel two notches back", Wheel(-2), 1, WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(-240)), 0},
        {"flipped wheel", Wheel(1, SDL_MOUSEWHEEL_FLIPPED), 1, WM_MOUSEWHEEL,
         MAKEWPARAM(0, WORD(-120)), 0},
        {"horizontal wheel only", Wheel(0), 0, 0, 0, 0},
        {"space down", Key(true, SDLK_SPACE, SDL_SCANCODE_SPACE), 1, WM_KEYDOWN, VK_SPACE,
         LPARAM(0x00390001)},
        {"space auto-repeat", Key(true, SDLK_SPACE, SDL_SCANCODE_SPACE, 1), 1, WM_KEYDOWN, VK_SPACE,
         LPARAM(0x40390001)},
        {"space up", Key(false, SDLK_SPACE, SDL_SCANCODE_SPACE), 1, WM_KEYUP, VK_SPACE,
         LPARAM(0xC0390001u)},
        {"letter a", Key(true, SDLK_a, SDL_SCANCODE_A), 1, WM_KEYDOWN, 'A', LPARAM(0x001E0001)},
        {"left arrow is extended", Key(true, SDLK_LEFT, SDL_SCANCODE_LEFT), 1, WM_KEYDOWN, VK_LEFT,
         LPARAM(0x014B0001)},
        {"escape", Key(true, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE), 1, WM_KEYDOWN, VK_ESCAPE,
         LPARAM(0x00010001)},
        {"shift down", Key(true, SDLK_LSHIFT, SDL_SCANCODE_LSHIFT), 1, WM_KEYDOWN, VK_SHIFT,
         LPARAM(0x002A0001)},
        {"move with shift held", Motion(7, 8, 0), 1, WM_MOUSEMOVE, MK_SHIFT, MAKELPARAM(7, 8)},
        {"shift up", Key(false, SDLK_LSHIFT, SDL_SCANCODE_LSHIFT), 1, WM_KEYUP, VK_SHIFT,
         LPARAM(0xC02A0001u)},
        {"F4 with Alt is a system key", Key(true, SDLK_F4, SDL_SCANCODE_F4, 0, KMOD_LALT), 1,
         WM_SYSKEYDOWN, VK_F4, LPARAM(0x203E0001)},
        {"key Win32 has no code for", Key(true, SDLK_AUDIOPLAY, SDL_SCANCODE_AUDIOPLAY), 0, 0, 0,
         0},
        {"close box", WindowEvent(SDL_WINDOWEVENT_CLOSE), 1, WM_CLOSE, 0, 0},
        {"window moved", WindowEvent(SDL_WINDOWEVENT_MOVED), 0, 0, 0, 0},
    };
    bw::user32::InputState state;
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.name);
        MSG out[2]{};
        int n = bw::user32::TranslateSdlEvent(c.event, window, state, out);
        ASSERT_EQ(n, c.count);
        if (!n) continue;
        EXPECT_EQ(out[0].hwnd, window);
        EXPECT_EQ(out[0].message, c.message);
        EXPECT_EQ(out[0].wParam, c.wparam);
        if (c.message != WM_MOUSEWHEEL) {
            EXPECT_EQ(DWORD(out[0].lParam), DWORD(c.lparam));
        }
    }
}

TEST_F(User32Test, DoubleClickClassesGetDoubleClickMessages) {
    WNDCLASSA wc{};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = "User32TestDbl";
    UnregisterClassA("User32TestDbl", nullptr);
    ASSERT_NE(RegisterClassA(&wc), 0);
    HWND w = CreateWindowExA(0, "User32TestDbl", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    bw::user32::InputState state;
    MSG out[2];
    ASSERT_EQ(bw::user32::TranslateSdlEvent(Button(true, SDL_BUTTON_LEFT, 1, 1, 2), w, state, out),
              1);
    EXPECT_EQ(out[0].message, UINT(WM_LBUTTONDBLCLK));
    DestroyWindow(w);
}

TEST_F(User32Test, TranslateMessageQueuesTheCharacterNext) {
    ASSERT_NE(Create(), nullptr);
    MSG key{};
    key.hwnd = window;
    key.message = WM_KEYDOWN;
    key.wParam = VK_SPACE;
    EXPECT_TRUE(TranslateMessage(&key));
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_CHAR));
    EXPECT_EQ(m.wParam, WPARAM(' '));
    key.wParam = VK_LEFT;
    EXPECT_FALSE(TranslateMessage(&key));
}

} // namespace
