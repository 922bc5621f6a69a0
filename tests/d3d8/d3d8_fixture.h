// A small software device for the tests: an explicit back buffer (no window is touched
// unless Present is called), helpers for pretransformed quads and for reading pixels back.
#pragma once

#include <d3d8.h>

#include "device.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace bwtest {

// Builds a software Direct3D 8 device in a simple known state and gives tests short ways to draw
// and read back. The constructor creates the interfaces, turns lighting off and selects the
// diffuse colour; a test then makes textures, draws quads and compares pixels, and the destructor
// releases what the fixture holds. RhwVertex and kRhwFvf describe one layout and must change
// together. References put in owned belong to the fixture.
struct RhwVertex {
    float x, y, z, rhw;
    D3DCOLOR diffuse;
    float u, v;
};
constexpr DWORD kRhwFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// Tests fill this by position, as in {4, 4} for a 4 x 4 back buffer, so the order of the members
// matters to them.
struct DeviceOptions {
    UINT width = 16, height = 16;
    D3DFORMAT format = D3DFMT_A8R8G8B8;
    D3DFORMAT depth = D3DFMT_D24S8;
    bool autoDepth = true;
    int threads = 1;
};

inline HWND FakeWindow() {
    return reinterpret_cast<HWND>(uintptr_t(0x1000));
}

class DeviceFixture {
  public:
    explicit DeviceFixture(const DeviceOptions& o = DeviceOptions()) {
        d3d = Direct3DCreate8(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = o.width;
        pp.BackBufferHeight = o.height;
        pp.BackBufferFormat = o.format;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = FakeWindow();
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = o.autoDepth;
        pp.AutoDepthStencilFormat = o.depth;
        HRESULT hr = d3d->CreateDevice(0, D3DDEVTYPE_REF, FakeWindow(),
                                       D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device);
        EXPECT_EQ(hr, D3D_OK);
        // The cast is not checked at run time, so it holds only while the interface really is a
        // bwd3d::Device.
        static_cast<bwd3d::Device*>(device)->SetThreadCount(o.threads);
        device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &backBuffer);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        // Untextured by default: the diffuse colour and alpha, whatever texture is bound.
        UseDiffuse();
    }
    void UseDiffuse() {
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    }
    // Passes the texel's colour and alpha through and ignores the diffuse colour; the caller binds
    // the texture to stage 0 itself.
    void UseTexture() {
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    }
    // Resources go before the device, and the device before the interface that created it. A
    // reference that a test gives back itself must not be in owned, or it would be released twice.
    ~DeviceFixture() {
        for (IUnknown* u : owned)
            u->Release();
        if (backBuffer) backBuffer->Release();
        if (device) device->Release();
        if (d3d) d3d->Release();
    }

    // A texture whose texels are given row by row as 0xAARRGGBB.
    IDirect3DTexture8* MakeTexture(UINT w, UINT h, const std::vector<uint32_t>& texels,
                                   D3DFORMAT format = D3DFMT_A8R8G8B8, UINT levels = 1) {
        IDirect3DTexture8* t = nullptr;
        EXPECT_EQ(device->CreateTexture(w, h, levels, 0, format, D3DPOOL_MANAGED, &t), D3D_OK);
        D3DLOCKED_RECT lr;
        EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
        // A row copies w * 4 bytes, so the format must have four bytes per texel and texels at
        // least w * h entries. Only level 0 is filled, whatever levels says.
        for (UINT y = 0; y < h; ++y)
            std::memcpy(static_cast<uint8_t*>(lr.pBits) + size_t(y) * size_t(lr.Pitch),
                        &texels[size_t(y) * w], w * 4);
        t->UnlockRect(0);
        owned.push_back(t);
        return t;
    }

    // Two triangles covering [x0, x1) by [y0, y1) with texture coordinates 0..1 (shifted by
    // half a texel when asked, as the demo's quads do).
    void Quad(float x0, float y0, float x1, float y1, D3DCOLOR color, float z = 0.5f,
              float u0 = 0.f, float v0 = 0.f, float u1 = 1.f, float v1 = 1.f) {
        RhwVertex q[4] = {{x0, y0, z, 1.f, color, u0, v0},
                          {x1, y0, z, 1.f, color, u1, v0},
                          {x1, y1, z, 1.f, color, u1, v1},
                          {x0, y1, z, 1.f, color, u0, v1}};
        device->SetVertexShader(kRhwFvf);
        // A failed ASSERT leaves only this function; the calling test goes on.
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(RhwVertex)), D3D_OK);
    }

    // Returns the stored bits as they are: a 16-bit value for R5G6B5, not widened to eight bits a
    // channel, and 32 bits for other formats. The caller keeps x and y inside the surface.
    uint32_t Pixel(IDirect3DSurface8* s, int x, int y) {
        D3DLOCKED_RECT lr;
        EXPECT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        D3DSURFACE_DESC d;
        s->GetDesc(&d);
        uint32_t v = 0;
        const uint8_t* row = static_cast<const uint8_t*>(lr.pBits) + size_t(y) * size_t(lr.Pitch);
        if (d.Format == D3DFMT_R5G6B5)
            v = *reinterpret_cast<const uint16_t*>(row + size_t(x) * 2);
        else
            v = reinterpret_cast<const uint32_t*>(row)[x];
        s->UnlockRect();
        return v;
    }
    uint32_t Pixel(int x, int y) { return Pixel(backBuffer, x, y); }

    // The result is row by row, so pixel (x, y) is at y * Width + x. Every pixel takes its own
    // lock: 2304 of them for a 48 x 48 surface.
    std::vector<uint32_t> Pixels(IDirect3DSurface8* s) {
        D3DSURFACE_DESC d;
        s->GetDesc(&d);
        std::vector<uint32_t> out;
        for (UINT y = 0; y < d.Height; ++y)
            for (UINT x = 0; x < d.Width; ++x)
                out.push_back(Pixel(s, int(x), int(y)));
        return out;
    }

    IDirect3D8* d3d = nullptr;
    IDirect3DDevice8* device = nullptr;
    IDirect3DSurface8* backBuffer = nullptr;
    std::vector<IUnknown*> owned;
};

} // namespace bwtest
