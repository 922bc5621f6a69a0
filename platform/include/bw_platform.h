// Brandwake's own extensions of the platform layer: the seams between the window side
// (platform/win32) and the software device (platform/d3d8), and the automation options.
// The system's own code never includes this file.
#pragma once

#include <cstdint>

#include "windows.h"

struct IDirect3DDevice8;
struct IDirect3DSurface8;
struct IDirect3DTexture8;

// What the device hands the window side at every Present, after the back buffer is complete.
struct BwPresentInfo {
    HWND window;                              // the device window (may be a headless window)
    IDirect3DDevice8* device;
    IDirect3DSurface8* backBuffer;            // A8R8G8B8 or X8R8G8B8, lockable
    IDirect3DTexture8* const* renderTargets;  // live render-target textures, in creation order
    int renderTargetCount;
    uint64_t frameStartNs;                    // monotonic: the first Clear or draw of this frame
};

// Window side (platform/win32).
// Shows the pixels (32-bit, X8R8G8B8 rows) in the window's client area; nothing when headless.
void BwPresentToWindow(HWND window, const uint32_t* pixels, int width, int height, int pitchBytes);
// Counts the frame and carries out the automation options: captures, target dumps, the fixed
// clock, the scripted input, the closing after --frames, the frame statistics.
void BwOnPresent(const BwPresentInfo& info);
// Worker threads the renderer should use (--threads); 0 means all cores.
int BwRendererThreads();
// True when the program runs without a window (--headless).
bool BwHeadless();
// Monotonic nanoseconds.
uint64_t BwNowNs();
