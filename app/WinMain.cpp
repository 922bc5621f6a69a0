#include <cstdlib>

#include "app/App.h"
#include "app/Input.h"
#include "scene/Effect.h"

bool g_quit = false;

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CLOSE) {
        // Closing does not destroy the window (DefWindowProcA never sees WM_CLOSE); it goes
        // away with the process.
        g_quit = true;
        return 1;
    }
    HandleInput(window, message, wparam, lparam);
    return DefWindowProcA(window, message, wparam, lparam);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    g_quit = false;
    std::srand(timeGetTime());

    const DWORD style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    RECT outer = {0, 0, kClientWidth, kClientHeight};
    AdjustWindowRect(&outer, style, FALSE);

    WNDCLASSA wc;
    wc.style = 0;
    wc.lpfnWndProc = MainWndProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = instance;
    wc.hIcon = nullptr;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = "Brandwake";
    if (!RegisterClassA(&wc)) return 0;

    HWND window =
        CreateWindowExA(WS_EX_LEFT, "Brandwake",
                        "Brandwake - [Left-click]:Shoot [Right-Drag]:Camera Control [SPACE]:reset",
                        style, CW_USEDEFAULT, CW_USEDEFAULT, outer.right - outer.left,
                        outer.bottom - outer.top, nullptr, nullptr, instance, nullptr);
    if (!window) return 0;

    if (SUCCEEDED(InitDevice(window))) {
        // The effect reports its own failures; the window is shown once all the same.
        if (FAILED(InitEffect(g_device))) g_quit = true;
        ShowWindow(window, SW_SHOW);
        UpdateWindow(window);

        MSG msg;
        while (!g_quit) {
            // One message per pass; a pass that found one renders nothing.
            if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
                continue;
            }
            g_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.0f, 0);
            g_device->BeginScene();
            RenderFrame(g_device);
            g_device->EndScene();
            // A lost device: try to get it back and go on; the next pass renders again.
            if (FAILED(g_device->Present(nullptr, nullptr, nullptr, nullptr)))
                g_device->Reset(&g_presentParams);
        }
    }

    ReleaseEffect(g_device);
    if (g_device) {
        g_device->Release();
        g_device = nullptr;
    }
    if (g_d3d) {
        g_d3d->Release();
        g_d3d = nullptr;
    }
    return 0;
}
