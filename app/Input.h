// The window's mouse and keyboard messages as camera movement, shots and reset requests.
#pragma once

#include "windows.h"

// Cursor position in client pixels from the last WM_MOUSEMOVE; a click aims here.
extern float g_mouseX;
extern float g_mouseY;
// 1 between WM_RBUTTONDOWN and WM_RBUTTONUP.
extern int g_rightDragging;
// Cursor position at the previous WM_MOUSEMOVE (or at the right-button press).
extern int g_lastMouseX;
extern int g_lastMouseY;

// Called by the window procedure for every message but WM_CLOSE; returns 0.
LRESULT HandleInput(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
