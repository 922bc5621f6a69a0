// The application shell: program entry, window, frame loop and Direct3D device.
#pragma once

#include "d3d8.h"
#include "windows.h"

// Raised by WM_CLOSE (and when the effect cannot be set up); the frame loop ends on it.
extern bool g_quit;
extern IDirect3D8* g_d3d;
extern IDirect3DDevice8* g_device;
// Filled once by InitDevice; every later Reset uses them unchanged.
extern D3DPRESENT_PARAMETERS g_presentParams;

// The client area every part of the program is laid out for.
constexpr int kClientWidth = 512;
constexpr int kClientHeight = 512;

// Creates the Direct3D object and a device for the window. S_OK, or E_FAIL when no device type
// and vertex-processing combination could be created.
HRESULT InitDevice(HWND window);

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
