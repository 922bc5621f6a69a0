// The device's object model: the adapter's answers, device creation, reference counting,
// surfaces and textures, locks, default states, render targets, Clear, Reset.
#include "d3d8_fixture.h"

using bwtest::DeviceFixture;
using bwtest::DeviceOptions;

namespace {

// Works on the adapter object alone: no window and no device are needed. The same capability and
// format answers are demanded of the hardware and the reference type, so a caller can switch
// between them without seeing a difference here.
TEST(D3d8Adapter, ReportsTheSoftwareDevice) {
    IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    // A version number other than the SDK's own yields null, so this call leaves nothing to
    // release.
    EXPECT_EQ(Direct3DCreate8(D3D_SDK_VERSION + 1), nullptr);
    D3DDISPLAYMODE mode;
    ASSERT_EQ(d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode), D3D_OK);
    EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);
    EXPECT_GT(mode.Width, 0u);
    for (D3DDEVTYPE type : {D3DDEVTYPE_HAL, D3DDEVTYPE_REF}) {
        D3DCAPS8 caps;
        // The hardware device exists only where OpenGL does (and is wanted).
        if (type == D3DDEVTYPE_HAL && !bwd3d::DeviceTypeOffered(type)) {
            EXPECT_EQ(d3d->GetDeviceCaps(0, type, &caps), D3DERR_NOTAVAILABLE);
            continue;
        }
        // Fatal on failure because caps has no initial value: the comparisons below would
        // otherwise read memory that nobody wrote.
        ASSERT_EQ(d3d->GetDeviceCaps(0, type, &caps), D3D_OK);
        // The low word holds the version, 0x0101 for 1.1. The high word tells the kinds apart:
        // 0xFFFE for vertex shaders, 0xFFFF for pixel shaders.
        EXPECT_EQ(caps.VertexShaderVersion, 0xFFFE0101u);
        EXPECT_EQ(caps.PixelShaderVersion, 0xFFFF0101u);
        EXPECT_EQ(d3d->CheckDeviceFormat(0, type, mode.Format, D3DUSAGE_DEPTHSTENCIL,
                                         D3DRTYPE_SURFACE, D3DFMT_D24S8),
                  D3D_OK);
        EXPECT_EQ(d3d->CheckDeviceFormat(0, type, mode.Format, D3DUSAGE_DEPTHSTENCIL,
                                         D3DRTYPE_SURFACE, D3DFMT_D16),
                  D3D_OK);
        // A colour format must be refused as a depth-stencil surface. The exact error code is left
        // open, so the test accepts anything but D3D_OK.
        EXPECT_NE(d3d->CheckDeviceFormat(0, type, mode.Format, D3DUSAGE_DEPTHSTENCIL,
                                         D3DRTYPE_SURFACE, D3DFMT_A8R8G8B8),
                  D3D_OK);
    }
    // A query for the software type with a null pointer must come back as INVALIDCALL, not as the
    // NOTAVAILABLE that a missing hardware device gives.
    EXPECT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_SW, nullptr), D3DERR_INVALIDCALL);
    // Release returns the count that remains, so 0 shows that none of the queries above kept a
    // reference to the adapter object.
    EXPECT_EQ(d3d->Release(), 0u);
}

// Crosses both device types with four sets of behaviour flags, reusing one parameter block. Each
// device is released before the next is created, and its count must fall straight to 0: the back
// buffer and depth surface made with it may not hold it alive.
TEST(D3d8Adapter, CreatesDevicesForEveryTypeAndVertexProcessing) {
    IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 32;
    pp.BackBufferHeight = 16;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    // The pure device flag goes together with hardware vertex processing, hence the combined last
    // entry.
    const DWORD flags[] = {D3DCREATE_SOFTWARE_VERTEXPROCESSING, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                           D3DCREATE_MIXED_VERTEXPROCESSING,
                           D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE};
    for (D3DDEVTYPE type : {D3DDEVTYPE_HAL, D3DDEVTYPE_REF})
        for (DWORD f : flags) {
            // Starts as null on each pass, so that the check after a refused creation sees whether
            // the call stored a pointer.
            IDirect3DDevice8* device = nullptr;
            if (!bwd3d::DeviceTypeOffered(type)) {
                EXPECT_EQ(d3d->CreateDevice(0, type, bwtest::FakeWindow(), f, &pp, &device),
                          D3DERR_NOTAVAILABLE);
                EXPECT_EQ(device, nullptr);
                continue;
            }
            ASSERT_EQ(d3d->CreateDevice(0, type, bwtest::FakeWindow(), f, &pp, &device), D3D_OK);
            EXPECT_EQ(device->Release(), 0u);
        }
    IDirect3DDevice8* device = nullptr;
    // Flags of 0 choose no vertex processing mode. INVALIDCALL is expected even where the hardware
    // type is not offered, so the flags have to be judged before the availability of the type.
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, bwtest::FakeWindow(), 0, &pp, &device),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device, nullptr);
    d3d->Release();
}

TEST(D3d8Device, DefaultStates) {
    // A fresh device of its own, not the fixture's adjusted one.
    DeviceFixture f;
    IDirect3DDevice8* fresh = nullptr;
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 8;
    pp.BackBufferHeight = 8;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D16;
    // Uses the reference type, which the adapter test requires without condition, so the defaults
    // can be checked on a machine that offers no hardware device.
    ASSERT_EQ(f.d3d->CreateDevice(0, D3DDEVTYPE_REF, bwtest::FakeWindow(),
                                  D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &fresh),
              D3D_OK);
    // Pairs a render state with the value it must have before anything has set it. The 0xf for
    // COLORWRITEENABLE is one bit for each of red, green, blue and alpha.
    struct Rs {
        D3DRENDERSTATETYPE state;
        DWORD value;
    } rs[] = {{D3DRS_ZENABLE, D3DZB_TRUE},     {D3DRS_ZWRITEENABLE, TRUE},
              {D3DRS_ZFUNC, D3DCMP_LESSEQUAL}, {D3DRS_CULLMODE, D3DCULL_CCW},
              {D3DRS_COLORWRITEENABLE, 0xf},   {D3DRS_ALPHABLENDENABLE, FALSE},
              {D3DRS_SRCBLEND, D3DBLEND_ONE},  {D3DRS_DESTBLEND, D3DBLEND_ZERO},
              {D3DRS_LIGHTING, TRUE},          {D3DRS_ALPHATESTENABLE, FALSE}};
    for (const Rs& r : rs) {
        DWORD v = 0;
        fresh->GetRenderState(r.state, &v);
        EXPECT_EQ(v, r.value) << r.state;
    }
    for (DWORD stage = 0; stage < 8; ++stage) {
        DWORD v = 0;
        fresh->GetTextureStageState(stage, D3DTSS_COLOROP, &v);
        // Stage 0 alone is active at first. DISABLE on stage 1 ends the cascade there, so binding
        // a texture to a later stage has no effect until its operations are set.
        EXPECT_EQ(v, stage == 0 ? DWORD(D3DTOP_MODULATE) : DWORD(D3DTOP_DISABLE));
        fresh->GetTextureStageState(stage, D3DTSS_ALPHAOP, &v);
        // The alpha default differs from the colour default: stage 0 passes its first argument
        // through instead of multiplying.
        EXPECT_EQ(v, stage == 0 ? DWORD(D3DTOP_SELECTARG1) : DWORD(D3DTOP_DISABLE));
        fresh->GetTextureStageState(stage, D3DTSS_COLORARG1, &v);
        EXPECT_EQ(v, DWORD(D3DTA_TEXTURE));
        fresh->GetTextureStageState(stage, D3DTSS_COLORARG2, &v);
        EXPECT_EQ(v, DWORD(D3DTA_CURRENT));
        fresh->GetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, &v);
        // Stage n reads coordinate set n, so the expected value is the loop counter and not a
        // constant.
        EXPECT_EQ(v, stage);
        fresh->GetTextureStageState(stage, D3DTSS_MINFILTER, &v);
        EXPECT_EQ(v, DWORD(D3DTEXF_POINT));
        fresh->GetTextureStageState(stage, D3DTSS_MIPFILTER, &v);
        EXPECT_EQ(v, DWORD(D3DTEXF_NONE));
        fresh->GetTextureStageState(stage, D3DTSS_ADDRESSU, &v);
        EXPECT_EQ(v, DWORD(D3DTADDRESS_WRAP));
    }
    // The first device goes before the second is made, because the same pointer receives both. The
    // parameter block is reused with just the auto depth-stencil switched off; its D16 format
    // stays filled in and must have no effect.
    fresh->Release();
    // Without an auto depth-stencil the depth test starts off.
    pp.EnableAutoDepthStencil = FALSE;
    ASSERT_EQ(f.d3d->CreateDevice(0, D3DDEVTYPE_REF, bwtest::FakeWindow(),
                                  D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &fresh),
              D3D_OK);
    // Starts at 1 because D3DZB_FALSE is 0: a getter that wrote nothing would then fail the
    // comparison.
    DWORD z = 1;
    fresh->GetRenderState(D3DRS_ZENABLE, &z);
    EXPECT_EQ(z, DWORD(D3DZB_FALSE));
    IDirect3DSurface8* none = nullptr;
    EXPECT_NE(fresh->GetDepthStencilSurface(&none), D3D_OK);
    fresh->Release();
}

// Follows one texture's count through its life. Creation gives 1, AddRef 2, Release 1; binding
// raises it to 2, and the program's own Release leaves 1, which belongs to the device. From there
// on t is valid only as long as it stays bound.
TEST(D3d8Device, ReferenceCountsAndBoundResourcesStayAlive) {
    DeviceFixture f;
    IDirect3DTexture8* t = nullptr;
    ASSERT_EQ(f.device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
    t->AddRef();
    EXPECT_EQ(t->Release(), 1u);
    f.device->SetTexture(0, t);
    // The device's binding keeps it alive after the program lets go.
    EXPECT_EQ(t->Release(), 1u);
    IDirect3DBaseTexture8* back = nullptr;
    // The getter hands out a reference of its own, so it must be given back; otherwise clearing
    // the binding below would not free the texture.
    f.device->GetTexture(0, &back);
    EXPECT_EQ(back, t);
    back->Release();
    // A level's references are its texture's.
    IDirect3DSurface8* level = nullptr;
    t->GetSurfaceLevel(0, &level);
    // Taking the level raised the texture's count from 1 to 2. Releasing the level reports 1, the
    // device's binding, and not 0 as a count kept by the surface itself would.
    EXPECT_EQ(level->Release(), 1u);
    f.device->SetTexture(0, nullptr); // the last reference: gone
    // Back buffer and depth: counted, shared.
    IDirect3DSurface8* bb = nullptr;
    f.device->GetRenderTarget(&bb);
    // The same object as the fixture's must come back, not a new wrapper around the same pixels.
    EXPECT_EQ(bb, f.backBuffer);
    bb->Release();
    IDirect3DSurface8* ds = nullptr;
    ASSERT_EQ(f.device->GetDepthStencilSurface(&ds), D3D_OK);
    D3DSURFACE_DESC d;
    ds->GetDesc(&d);
    EXPECT_EQ(d.Format, D3DFMT_D24S8);
    EXPECT_EQ(d.Width, 16u);
    ds->Release();
}

TEST(D3d8Device, TexturesSurfacesAndLocks) {
    DeviceFixture f;
    IDirect3DTexture8* t = nullptr;
    // A level count of 0 asks for the full chain. Sizes halve, round down and stop at 1: 100x20,
    // 50x10, 25x5, 12x2, 6x1, 3x1, 1x1, which makes seven levels, 0 to 6.
    ASSERT_EQ(f.device->CreateTexture(100, 20, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
    f.owned.push_back(t);
    EXPECT_EQ(t->GetLevelCount(), 7u); // 100x20 .. 1x1
    D3DSURFACE_DESC d;
    t->GetLevelDesc(6, &d);
    EXPECT_EQ(d.Width, 1u);
    EXPECT_EQ(d.Height, 1u);
    t->GetLevelDesc(2, &d);
    EXPECT_EQ(d.Width, 25u);
    EXPECT_EQ(d.Height, 5u);
    // Level 7 is one past the last.
    EXPECT_EQ(t->GetLevelDesc(7, &d), D3DERR_INVALIDCALL);
    D3DLOCKED_RECT lr;
    // Left, top, right, bottom, with right and bottom exclusive: 10 columns by 2 rows.
    RECT r{10, 2, 20, 4};
    ASSERT_EQ(t->LockRect(0, &lr, &r, 0), D3D_OK);
    // The pitch steps over a row of the whole level, 100 texels of 4 bytes, even though the locked
    // part is 10 texels wide.
    EXPECT_GE(lr.Pitch, 400);
    EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL); // already locked
    // The refused second lock must leave the first in force: one unlock succeeds and a further one
    // has nothing to undo.
    EXPECT_EQ(t->UnlockRect(0), D3D_OK);
    EXPECT_EQ(t->UnlockRect(0), D3DERR_INVALIDCALL);
    // The right edge passes the width of 100 by one. A lock is refused in that case, not cut to
    // size as a Clear rectangle is. The level is unlocked by now, so the rectangle is the sole
    // cause.
    RECT outside{90, 0, 101, 1};
    EXPECT_EQ(t->LockRect(0, &lr, &outside, 0), D3DERR_INVALIDCALL);
    // Render targets: right formats in the default pool only.
    IDirect3DTexture8* rt = nullptr;
    EXPECT_EQ(f.device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                      D3DPOOL_MANAGED, &rt),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(f.device->CreateTexture(0, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &rt),
              D3DERR_INVALIDCALL);
    // Buffers: locks within bounds, size 0 locks all.
    IDirect3DVertexBuffer8* vb = nullptr;
    ASSERT_EQ(f.device->CreateVertexBuffer(64, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb),
              D3D_OK);
    BYTE* p = nullptr;
    // 60 + 8 = 68 runs past the 64 bytes. The refusal must not leave the buffer locked, since the
    // next call has to succeed.
    EXPECT_EQ(vb->Lock(60, 8, &p, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(vb->Lock(16, 0, &p, 0), D3D_OK);
    vb->Unlock();
    D3DVERTEXBUFFER_DESC vd;
    vb->GetDesc(&vd);
    EXPECT_EQ(vd.Size, 64u);
    vb->Release();
}

TEST(D3d8Device, ClearRectanglesTargetDepthStencil) {
    DeviceFixture f;
    // Lays down known values in target, depth and stencil. The rectangle clear that follows passes
    // depth 0 and stencil 0 but names the target alone, so the depth check further down also
    // proves that those two arguments were ignored.
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xff000000,
                    1.f, 7);
    D3DRECT rects[2] = {{1, 1, 3, 3}, {10, 10, 40, 40}}; // the second is cut to the target
    ASSERT_EQ(f.device->Clear(2, rects, D3DCLEAR_TARGET, 0xff00ff00, 0.f, 0), D3D_OK);
    // Right and bottom edges are exclusive: the first rectangle fills pixels 1 and 2, so (2, 2) is
    // green and (3, 3) still black. Pixel (15, 15) lies in what remains of the second after
    // cutting.
    EXPECT_EQ(f.Pixel(0, 0), 0xff000000u);
    EXPECT_EQ(f.Pixel(2, 2), 0xff00ff00u);
    EXPECT_EQ(f.Pixel(3, 3), 0xff000000u);
    EXPECT_EQ(f.Pixel(15, 15), 0xff00ff00u);
    IDirect3DSurface8* ds = nullptr;
    f.device->GetDepthStencilSurface(&ds);
    D3DLOCKED_RECT lr;
    ds->LockRect(&lr, nullptr, 0);
    // In D24S8 the depth takes the upper 24 bits and the stencil the low 8: depth 1.0 is 0xffffff,
    // followed by 07.
    EXPECT_EQ(*static_cast<uint32_t*>(lr.pBits), 0xffffff07u); // depth 1.0, stencil 7
    ds->UnlockRect();
    ds->Release();
    // A count without rectangles clears the whole target, as on Windows.
    EXPECT_EQ(f.device->Clear(1, nullptr, D3DCLEAR_TARGET, 0xff123456, 1.f, 0), D3D_OK);
    EXPECT_EQ(f.Pixel(0, 0), 0xff123456u);
    EXPECT_EQ(f.Pixel(15, 15), 0xff123456u);
    // Without a depth surface, only the target may be cleared.
    f.device->SetRenderTarget(nullptr, nullptr);
    // A null target keeps the current one, while a null depth surface unbinds the old, so this
    // clear has nothing to write to.
    EXPECT_EQ(f.device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.f, 0), D3DERR_INVALIDCALL);
}

TEST(D3d8Device, RenderTargetsAndReset) {
    DeviceFixture f;
    IDirect3DTexture8* rt = nullptr;
    ASSERT_EQ(f.device->CreateTexture(32, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                      D3DPOOL_DEFAULT, &rt),
              D3D_OK);
    IDirect3DSurface8* level = nullptr;
    rt->GetSurfaceLevel(0, &level);
    IDirect3DSurface8* ds = nullptr;
    // The fixture's depth surface is 16 wide and the new target 32.
    f.device->GetDepthStencilSurface(&ds);
    // A depth surface smaller than the target is refused.
    EXPECT_EQ(f.device->SetRenderTarget(level, ds), D3DERR_INVALIDCALL);
    EXPECT_EQ(f.device->SetRenderTarget(level, nullptr), D3D_OK);
    IDirect3DSurface8* none = nullptr;
    // Binding the target with a null depth surface must have removed the fixture's, even though ds
    // still holds a reference to it.
    EXPECT_NE(f.device->GetDepthStencilSurface(&none), D3D_OK);
    IDirect3DSurface8* current = nullptr;
    f.device->GetRenderTarget(&current);
    EXPECT_EQ(current, level);
    current->Release();
    // A plain texture level cannot be a target.
    IDirect3DTexture8* plain = nullptr;
    f.device->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &plain);
    IDirect3DSurface8* plainLevel = nullptr;
    plain->GetSurfaceLevel(0, &plainLevel);
    // Format and size would suit; what the texture lacks is the render target usage. The null
    // depth argument rules out a size mismatch as the cause of the refusal.
    EXPECT_EQ(f.device->SetRenderTarget(plainLevel, nullptr), D3DERR_INVALIDCALL);
    plainLevel->Release();
    plain->Release();
    level->Release();
    ds->Release();
    // Reset: new back buffer size, states back to defaults.
    f.device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 24;
    pp.BackBufferHeight = 12;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D16;
    // The program still holds rt here, and its level is still the bound target. Reset must succeed
    // all the same.
    ASSERT_EQ(f.device->Reset(&pp), D3D_OK);
    IDirect3DSurface8* bb = nullptr;
    f.device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &bb);
    D3DSURFACE_DESC d;
    bb->GetDesc(&d);
    EXPECT_EQ(d.Width, 24u);
    EXPECT_EQ(d.Format, D3DFMT_X8R8G8B8);
    bb->Release();
    // Neither this 0 nor the D3DCULL_NONE set above equals the expected default, so the check
    // passes only if Reset restored the state and the getter wrote it.
    DWORD cull = 0;
    f.device->GetRenderState(D3DRS_CULLMODE, &cull);
    EXPECT_EQ(cull, DWORD(D3DCULL_CCW));
    rt->Release();
}

// Probes each setter just past its last valid index where it can: stages end at 7, vertex
// constants at 95, pixel constants at 7 and streams at 15.
TEST(D3d8Device, StateSettersCheckTheirRanges) {
    DeviceFixture f;
    EXPECT_EQ(f.device->SetTextureStageState(8, D3DTSS_COLOROP, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(f.device->SetRenderState(D3DRENDERSTATETYPE(400), 1), D3DERR_INVALIDCALL);
    // Holds a single register. The two-register call below would need eight floats, so it has to
    // be refused before any data is read.
    float c[4] = {1, 2, 3, 4};
    EXPECT_EQ(f.device->SetVertexShaderConstant(95, c, 1), D3D_OK);
    // Register 95 is in range, but a count of 2 would also reach 96. The check must cover start
    // plus count, not the start alone.
    EXPECT_EQ(f.device->SetVertexShaderConstant(95, c, 2), D3DERR_INVALIDCALL);
    EXPECT_EQ(f.device->SetPixelShaderConstant(8, c, 1), D3DERR_INVALIDCALL);
    D3DVIEWPORT8 vp{0, 0, 32, 32, 0, 1};
    EXPECT_EQ(f.device->SetViewport(&vp), D3DERR_INVALIDCALL); // larger than the target
    EXPECT_EQ(f.device->SetStreamSource(16, nullptr, 0), D3DERR_INVALIDCALL);
    // A UP draw leaves stream 0 unbound.
    IDirect3DVertexBuffer8* vb = nullptr;
    f.device->CreateVertexBuffer(96, 0, 0, D3DPOOL_MANAGED, &vb);
    f.device->SetStreamSource(0, vb, 32);
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    f.Quad(0, 0, 4, 4, 0xffffffff);
    IDirect3DVertexBuffer8* s0 = nullptr;
    // Both outputs start out known.
    UINT stride = 1;
    f.device->GetStreamSource(0, &s0, &stride);
    EXPECT_EQ(s0, nullptr);
    // A count of 0 shows that the draw also dropped the device's reference to vb, not just the
    // pointer that GetStreamSource reports.
    EXPECT_EQ(vb->Release(), 0u);
}

} // namespace
