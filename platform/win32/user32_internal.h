// Internals of the user32 stand-in shared by its translation units and its tests: the window
// records behind HWND, the message queue, and the translation of SDL events into messages.
#pragma once

#include <SDL.h>

#include <string>

#include "windows.h"

namespace bw::user32 {

// Frame metrics of our windows. The outer size a program asks for includes a frame of this
// size; the SDL window gets the rest as its client area, so AdjustWindowRect followed by
// CreateWindowExA always yields exactly the client size the program started from.
constexpr int kBorderWidth = 3;
constexpr int kCaptionHeight = 20;

struct Window {
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    std::string className;
    std::string title; // as given, in the ANSI code page (932)
    DWORD style = 0;
    DWORD exStyle = 0;
    UINT classStyle = 0;
    HBRUSH background = nullptr;
    int x = 0, y = 0; // outer position on the screen
    int clientWidth = 0, clientHeight = 0;
    bool visible = false;
    bool needsPaint = true;
    SDL_Window* sdl = nullptr; // null for a headless window
    Uint32 sdlId = 0;
};

// The record behind a live HWND, or null for a handle that is not (or no longer) a window.
Window* FromHandle(HWND hwnd);
HWND FirstWindow();
HWND WindowFromSdlId(Uint32 id);

// Outer minus client size for a style (the frame AdjustWindowRect adds).
void FrameInsets(DWORD style, DWORD exStyle, RECT* insets);

// True when SDL's video subsystem is up (never in headless mode). Initialises it on first use.
bool EnsureVideo();

// Mouse and keyboard state as the message translation sees it, kept from the events
// themselves so that translating a given sequence of events is deterministic.
struct InputState {
    Uint32 buttons = 0; // SDL_BUTTON_LMASK ...
    bool keyDown[256] = {};
};

// Up to two messages an SDL event becomes (a key press with Alt gives WM_SYSKEYDOWN; the close
// of a window gives WM_CLOSE). Returns the number of messages written to out. target is the
// window the event belongs to (the capture window for mouse events while captured).
int TranslateSdlEvent(const SDL_Event& event, HWND target, InputState& state, MSG out[2]);

// The virtual-key code for an SDL key, or 0 when Win32 has none.
int VirtualKeyFromSdl(SDL_Keycode key, SDL_Scancode scancode);

// The IBM PC set-1 scan code that Win32 reports in bits 16..23 of a key message's lparam, with
// bit 8 set for the extended keys (bit 24 of lparam).
int ScanCodeFromSdl(SDL_Scancode scancode);

// The global input state the live pump uses; GetKeyState reads it.
InputState& LiveInput();

// Appends a message to the thread's queue.
void PostToQueue(const MSG& msg);

// Converts text in code page 932 (the program's ANSI code page) to UTF-8 for display; bytes that
// do not convert are replaced by '?'.
std::string AnsiToUtf8(const char* text);

} // namespace bw::user32
