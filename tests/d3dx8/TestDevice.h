// A software device on a headless window for the tests that create textures and meshes.
#pragma once

#include <d3d8.h>

#include "automation.h"

#include <string>

// Made once per test program and released at its exit, so that leak checks stay quiet.
inline IDirect3DDevice8* TestDevice(std::string* why) {
    // As a function-local static it is destroyed at normal program exit, where the device is
    // released before the interface that created it; either pointer may still be null after a
    // failed setup.
    struct Holder {
        IDirect3D8* d3d = nullptr;
        IDirect3DDevice8* device = nullptr;
        ~Holder() {
            if (device) device->Release();
            if (d3d) d3d->Release();
        }
    };
    static Holder holder;
    // A reference, so the pointer CreateDevice writes through &device lands in the holder and is
    // released with it.
    IDirect3DDevice8*& device = holder.device;
    static std::string failure;
    static bool tried = false;
    // Setup runs once even if it fails: later calls skip it and return null with the same stored
    // reason.
    if (!tried) {
        tried = true;
        bw::automation::Options options;
        options.headless = true;
        bw::automation::Install(options);
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "D3DX8Test";
        RegisterClassA(&wc);
        HWND window = CreateWindowExA(0, "D3DX8Test", "", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr,
                                      nullptr, nullptr);
        IDirect3D8*& d3d = holder.d3d;
        d3d = Direct3DCreate8(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = 64;
        pp.BackBufferHeight = 64;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = window;
        pp.Windowed = TRUE;
        // The first failure ends the chain, so CreateDevice is reached only with a window and an
        // interface.
        if (!window)
            failure = "CreateWindowExA failed";
        else if (!d3d)
            failure = "Direct3DCreate8 failed";
        else if (FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_REF, window,
                                          D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device)))
            failure = "CreateDevice failed";
    }
    // On success *why is left untouched. The returned pointer is borrowed: the holder keeps the
    // reference and releases it.
    if (!device && why) *why = failure;
    return device;
}
