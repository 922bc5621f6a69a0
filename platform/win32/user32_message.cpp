// user32: the thread's message queue, filled from SDL's events, and the default processing.
#include <deque>

#include "automation.h"
#include "bw_platform.h"
#include "user32_internal.h"

namespace bw::user32 {
namespace {

// Keeps the message queue and moves input through it to the window procedures. PeekMessageA first
// lets scripted messages in, then has Pump drain SDL, where TranslateSdlEvent turns events into
// messages for the queue. GetMessageA repeats that until something matches, and DispatchMessageA
// calls the window's procedure. LiveInput changes when an event is translated, not when the
// program reads its message, so key state can run ahead of the messages. The queue and the state
// have no lock.
std::deque<MSG>& Queue() {
    static std::deque<MSG> queue;
    return queue;
}

// Quit is a flag rather than a queued message, so PeekMessageA can hold it back until the queue is
// empty. Posting again before it is read only replaces the exit code.
bool g_quitPosted = false;
int g_quitCode = 0;

UINT MouseKeyState(Uint32 buttons, const InputState& state) {
    UINT mk = 0;
    if (buttons & SDL_BUTTON_LMASK) mk |= MK_LBUTTON;
    if (buttons & SDL_BUTTON_RMASK) mk |= MK_RBUTTON;
    if (buttons & SDL_BUTTON_MMASK) mk |= MK_MBUTTON;
    if (buttons & SDL_BUTTON_X1MASK) mk |= MK_XBUTTON1;
    if (buttons & SDL_BUTTON_X2MASK) mk |= MK_XBUTTON2;
    if (state.keyDown[VK_SHIFT]) mk |= MK_SHIFT;
    if (state.keyDown[VK_CONTROL]) mk |= MK_CONTROL;
    return mk;
}

// Each coordinate keeps its sign in 16 bits, since captured mouse positions can be negative: x =
// -5 is stored as 0xFFFB.
LPARAM PackPoint(int x, int y) {
    return MAKELPARAM(WORD(SHORT(x)), WORD(SHORT(y)));
}

MSG Make(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, Uint32 timestamp) {
    MSG m{};
    m.hwnd = hwnd;
    m.message = message;
    m.wParam = wparam;
    m.lParam = lparam;
    m.time = timestamp;
    return m;
}

// Fetches SDL's pending events into the queue.
void Pump() {
    // Headless runs stop here and never poll SDL.
    if (!EnsureVideo()) return;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        HWND target = nullptr;
        switch (e.type) {
        case SDL_WINDOWEVENT:
            target = WindowFromSdlId(e.window.windowID);
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            target = WindowFromSdlId(e.key.windowID);
            break;
        case SDL_MOUSEMOTION:
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
        case SDL_MOUSEWHEEL: {
            // While captured, every mouse event goes to the capture window, with coordinates
            // relative to its client area even outside it.
            HWND capture = GetCapture();
            // The window ID is read through e.motion for all four mouse events; SDL puts that
            // field at the same offset in each of them.
            target = capture ? capture : WindowFromSdlId(e.motion.windowID);
            // Wheel events need no shift, because TranslateSdlEvent reads the cursor's screen
            // position for them.
            if (capture && e.type != SDL_MOUSEWHEEL) {
                Window* cw = FromHandle(capture);
                // Coordinates are relative to the window that reported the event, so only another
                // window's need converting. With the cursor at 500,300 and the capture window at
                // 520,280, the result is -20,20.
                if (cw && cw->sdl && e.motion.windowID != cw->sdlId) {
                    int gx, gy, wx, wy;
                    SDL_GetGlobalMouseState(&gx, &gy);
                    SDL_GetWindowPosition(cw->sdl, &wx, &wy);
                    if (e.type == SDL_MOUSEMOTION) {
                        e.motion.x = gx - wx;
                        e.motion.y = gy - wy;
                    } else {
                        e.button.x = gx - wx;
                        e.button.y = gy - wy;
                    }
                }
            }
            break;
        }
        case SDL_QUIT:
            // SDL turns SIGINT and SIGTERM into SDL_QUIT: close the main window as the user would.
            target = FirstWindow();
            break;
        default:
            break;
        }
        // An event without a target is dropped before translation, so it leaves LiveInput
        // unchanged too.
        if (!target) continue;
        MSG out[2];
        int n = TranslateSdlEvent(e, target, LiveInput(), out);
        for (int i = 0; i < n; ++i)
            Queue().push_back(out[i]);
    }
}

} // namespace

InputState& LiveInput() {
    static InputState state;
    return state;
}

// Unlike PostMessageA, this neither checks the window handle nor sets the time; the message goes
// in as given.
void PostToQueue(const MSG& msg) {
    Queue().push_back(msg);
}

// Writes at most one message and updates the state passed in, which need not be LiveInput. The
// message time is that of translation, not the SDL event's own timestamp.
int TranslateSdlEvent(const SDL_Event& e, HWND target, InputState& state, MSG out[2]) {
    DWORD time = timeGetTime();
    switch (e.type) {
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
            out[0] = Make(target, WM_CLOSE, 0, 0, time);
            return 1;
        }
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED) {
            if (Window* w = FromHandle(target)) w->needsPaint = true;
            out[0] = Make(target, WM_PAINT, 0, 0, time);
            return 1;
        }
        return 0;
    case SDL_QUIT:
        out[0] = Make(target, WM_CLOSE, 0, 0, time);
        return 1;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        int vk = VirtualKeyFromSdl(e.key.keysym.sym, e.key.keysym.scancode);
        if (vk == 0) return 0;
        bool down = e.type == SDL_KEYDOWN;
        // Must be read before the next line overwrites it; bit 30 below depends on it.
        bool wasDown = state.keyDown[vk];
        state.keyDown[vk] = down;
        int scan = ScanCodeFromSdl(e.key.keysym.scancode);
        // The VK_MENU test makes the Alt key's own press and release count as Alt, whatever
        // modifier bits the event carries.
        bool alt = (e.key.keysym.mod & KMOD_ALT) != 0 || vk == VK_MENU;
        // lparam: repeat count 1, scan code, extended-key bit, context code (Alt held),
        // previous key state (1 on an auto-repeat and on every release), transition state.
        DWORD lp = 1u | (DWORD(scan & 0xFF) << 16);
        // Pressing Right (0x14D) gives lparam 0x014D0001; its release adds bits 30 and 31, giving
        // 0xC14D0001.
        if (scan & 0x100) lp |= 1u << 24;
        if (alt) lp |= 1u << 29;
        if (down ? (e.key.repeat != 0 || wasDown) : true) lp |= 1u << 30;
        if (!down) lp |= 1u << 31;
        // Keys pressed with Alt (and F10 alone) are system keys in Win32.
        bool sys = alt || vk == VK_F10;
        UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
        out[0] = Make(target, msg, WPARAM(vk), LPARAM(lp), time);
        return 1;
    }
    case SDL_MOUSEMOTION:
        // Motion events carry the full button mask, so it replaces the tracked one.
        state.buttons = e.motion.state;
        out[0] = Make(target, WM_MOUSEMOVE, MouseKeyState(state.buttons, state),
                      PackPoint(e.motion.x, e.motion.y), time);
        return 1;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        bool down = e.type == SDL_MOUSEBUTTONDOWN;
        // The mask is updated before MouseKeyState runs, so a press message includes its own
        // button and a release message does not.
        Uint32 mask = SDL_BUTTON(e.button.button);
        if (down)
            state.buttons |= mask;
        else
            state.buttons &= ~mask;
        UINT msg = 0;
        WPARAM xbutton = 0;
        bool dbl = down && e.button.clicks >= 2;
        switch (e.button.button) {
        case SDL_BUTTON_LEFT:
            msg = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
            break;
        case SDL_BUTTON_RIGHT:
            msg = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
            break;
        case SDL_BUTTON_MIDDLE:
            msg = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
            break;
        case SDL_BUTTON_X1:
        case SDL_BUTTON_X2:
            msg = down ? WM_XBUTTONDOWN : WM_XBUTTONUP;
            xbutton = e.button.button == SDL_BUTTON_X1 ? XBUTTON1 : XBUTTON2;
            break;
        default:
            return 0;
        }
        // A second click becomes a double-click message only for classes that ask for it.
        Window* w = FromHandle(target);
        // Each double-click message lies two above its button-down message: WM_LBUTTONDOWN 0x201
        // becomes WM_LBUTTONDBLCLK 0x203. The X buttons keep WM_XBUTTONDOWN.
        if (dbl && w && (w->classStyle & CS_DBLCLKS) && msg != WM_XBUTTONDOWN) msg += 2;
        WPARAM wp = MouseKeyState(state.buttons, state) | (xbutton << 16);
        out[0] = Make(target, msg, wp, PackPoint(e.button.x, e.button.y), time);
        return 1;
    }
    case SDL_MOUSEWHEEL: {
        int notches = e.wheel.y;
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
        // Purely horizontal scrolling ends here without a message.
        if (notches == 0) return 0;
        // Win32 puts the cursor's screen position in a wheel message's lparam.
        POINT p{0, 0};
        if (Window* w = FromHandle(target); w && w->sdl) {
            int mx = 0, my = 0;
            SDL_GetGlobalMouseState(&mx, &my);
            p = POINT{mx, my};
        }
        // Win32 counts 120 per notch, signed, in the high word: one notch down is -120, stored as
        // 0xFF88.
        WPARAM wp = MAKEWPARAM(MouseKeyState(state.buttons, state), WORD(SHORT(notches * 120)));
        out[0] = Make(target, WM_MOUSEWHEEL, wp, PackPoint(p.x, p.y), time);
        return 1;
    }
    default:
        return 0;
    }
}

} // namespace bw::user32

using namespace bw::user32;

// Returns the oldest message that passes both filters. A filter range of 0,0 accepts every
// message, and a non-null hWnd skips messages posted without a window.
BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                         UINT wRemoveMsg) {
    if (!lpMsg) return FALSE;
    bw::automation::DeliverScriptedMessages();
    Pump();
    auto& q = Queue();
    for (auto it = q.begin(); it != q.end(); ++it) {
        if (hWnd && it->hwnd != hWnd) continue;
        if ((wMsgFilterMin || wMsgFilterMax) &&
            (it->message < wMsgFilterMin || it->message > wMsgFilterMax))
            continue;
        *lpMsg = *it;
        if (wRemoveMsg & PM_REMOVE) q.erase(it);
        return TRUE;
    }
    // WM_QUIT is handed out once the queue holds nothing else, as Win32 does.
    if (g_quitPosted && !hWnd) {
        *lpMsg = Make(nullptr, WM_QUIT, WPARAM(g_quitCode), 0, timeGetTime());
        // A peek without PM_REMOVE leaves the quit pending. The message range is not applied to
        // WM_QUIT, but a non-null hWnd holds it back.
        if (wRemoveMsg & PM_REMOVE) g_quitPosted = false;
        return TRUE;
    }
    return FALSE;
}

BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    if (!lpMsg) return -1;
    while (!PeekMessageA(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, PM_REMOVE)) {
        // A null event pointer leaves the SDL event queued for the next Pump. The 10 ms limit lets
        // scripted messages through even when SDL stays quiet.
        if (EnsureVideo())
            SDL_WaitEventTimeout(nullptr, 10);
        else if (Queue().empty() && bw::automation::Current().script.empty())
            return -1; // headless, nothing could ever arrive: do not hang
    }
    return lpMsg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WINAPI TranslateMessage(const MSG* lpMsg) {
    if (!lpMsg || (lpMsg->message != WM_KEYDOWN && lpMsg->message != WM_SYSKEYDOWN)) return FALSE;
    int vk = int(lpMsg->wParam);
    const InputState& st = LiveInput();
    bool shift = st.keyDown[VK_SHIFT];
    int ch = 0;
    if (vk >= 'A' && vk <= 'Z')
        ch = shift ? vk : vk - 'A' + 'a';
    else if (vk >= '0' && vk <= '9' && !shift)
        ch = vk;
    else if (vk == VK_SPACE || vk == VK_RETURN || vk == VK_BACK || vk == VK_TAB || vk == VK_ESCAPE)
        ch = vk;
    if (!ch) return FALSE;
    // Ctrl with a letter gives a control character, whatever Shift does: Ctrl+C is 'C' - 'A' + 1 =
    // 3.
    if (st.keyDown[VK_CONTROL] && vk >= 'A' && vk <= 'Z') ch = vk - 'A' + 1;
    UINT msg = lpMsg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
    // Goes to the front so that the character is read before messages already waiting, such as the
    // key's release.
    Queue().push_front(Make(lpMsg->hwnd, msg, WPARAM(ch), lpMsg->lParam, lpMsg->time));
    return TRUE;
}

LRESULT WINAPI DispatchMessageA(const MSG* lpMsg) {
    if (!lpMsg) return 0;
    Window* w = FromHandle(lpMsg->hwnd);
    if (!w) return 0;
    // Cleared before the call, so a repaint requested inside the procedure is not lost. The record
    // is not touched after the call, as the procedure may destroy the window.
    if (lpMsg->message == WM_PAINT) w->needsPaint = false;
    return w->proc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

// A null handle is accepted and queues a message for no window; a dead handle is refused.
BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (hWnd && !FromHandle(hWnd)) return FALSE;
    Queue().push_back(Make(hWnd, Msg, wParam, lParam, timeGetTime()));
    return TRUE;
}

// Calls the procedure at once, ahead of anything queued, and returns its result.
LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    Window* w = FromHandle(hWnd);
    return w ? w->proc(hWnd, Msg, wParam, lParam) : 0;
}

void WINAPI PostQuitMessage(int nExitCode) {
    g_quitPosted = true;
    g_quitCode = nExitCode;
}

// Alt+F4 travels as WM_SYSKEYDOWN, WM_SYSCOMMAND, then WM_CLOSE. Each step goes back through the
// window's own procedure, which can stop it before DestroyWindow.
LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM) {
    switch (Msg) {
    case WM_NCCREATE:
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(hWnd);
        return 0;
    case WM_SYSKEYDOWN:
        // Alt+F4 closes the window through the system menu's close command.
        if (wParam == VK_F4) SendMessageA(hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits of a system command are reserved for Windows and must be masked off:
        // 0xF063 still matches SC_CLOSE, 0xF060.
        if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageA(hWnd, WM_CLOSE, 0, 0);
        return 0;
    case WM_PAINT:
        if (Window* w = FromHandle(hWnd)) w->needsPaint = false;
        return 0;
    default:
        return 0;
    }
}

// Reports only the high "down" bit; the low toggle bit is never set. The left and right mouse
// buttons come from the button mask, since translation records only keyboard keys in keyDown.
SHORT WINAPI GetKeyState(int nVirtKey) {
    if (nVirtKey < 0 || nVirtKey > 255) return 0;
    const InputState& st = LiveInput();
    bool down = st.keyDown[nVirtKey];
    if (nVirtKey == VK_LBUTTON) down = st.buttons & SDL_BUTTON_LMASK;
    if (nVirtKey == VK_RBUTTON) down = st.buttons & SDL_BUTTON_RMASK;
    return down ? SHORT(0x8000) : SHORT(0);
}
