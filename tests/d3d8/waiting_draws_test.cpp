// Opaque draws into one target wait and are shaded together, each pixel by the last draw that
// passed the depth test there. The picture must be the one that drawing one by one gives, and
// nothing a waiting draw reads may change under it: its textures, its constants, its program.
#include "d3d8_fixture.h"

#include <string>

using bwtest::DeviceFixture;
using bwtest::DeviceOptions;

namespace {

constexpr int kSize = 32;

DWORD Dst(DWORD type, DWORD reg) {
    return 0x80000000u | type | (0xfu << 16) | reg;
}
DWORD Src(DWORD type, DWORD reg) {
    return 0x80000000u | type | D3DVS_NOSWIZZLE | reg;
}

// tex t0; mul r0, t0, c0: a program keeps the draws off the integer paths, which never wait.
DWORD TintProgram(IDirect3DDevice8* d) {
    const std::vector<DWORD> ps = {D3DPS_VERSION(1, 1),    D3DSIO_TEX,
                                   Dst(D3DSPR_TEXTURE, 0), D3DSIO_MUL,
                                   Dst(D3DSPR_TEMP, 0),    Src(D3DSPR_TEXTURE, 0),
                                   Src(D3DSPR_CONST, 0),   D3DPS_END()};
    DWORD handle = 0;
    EXPECT_EQ(d->CreatePixelShader(ps.data(), &handle), D3D_OK);
    return handle;
}

void Tint(IDirect3DDevice8* d, float r, float g, float b) {
    const float c[4] = {r, g, b, 1.f};
    d->SetPixelShaderConstant(0, c, 1);
}

// A 4 by 4 texture of one colour, with one texel of another so that no draw can take it as
// uniform.
IDirect3DTexture8* Solid(DeviceFixture& f, uint32_t color) {
    std::vector<uint32_t> texels(16, color);
    texels[15] = 0xff808080u;
    return f.MakeTexture(4, 4, texels);
}

// Four overlapping quads: a full one, one in front, one behind everything, and one at the front
// one's depth (less-or-equal lets it through). With `oneByOne` a lock between the draws makes
// each finish before the next.
std::vector<uint32_t> Overlaps(bool oneByOne, int threads) {
    DeviceFixture f(DeviceOptions{kSize, kSize, D3DFMT_A8R8G8B8, D3DFMT_D24S8, true, threads});
    IDirect3DDevice8* d = f.device;
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.f, 0);
    d->SetPixelShader(TintProgram(d));
    Tint(d, 1.f, 1.f, 1.f);
    struct Step {
        uint32_t color;
        float x0, y0, x1, y1, z;
    };
    const Step steps[] = {{0xffff0000u, 0, 0, kSize, kSize, 0.5f},
                          {0xff00ff00u, 4, 4, 20, 20, 0.3f},
                          {0xff0000ffu, 8, 0, 30, 30, 0.7f},
                          {0xffffff00u, 12, 12, 26, 27, 0.3f}};
    for (const Step& s : steps) {
        d->SetTexture(0, Solid(f, s.color));
        f.Quad(s.x0, s.y0, s.x1, s.y1, 0xffffffff, s.z);
        if (oneByOne) f.Pixel(0, 0);
    }
    d->SetTexture(0, nullptr);
    return f.Pixels(f.backBuffer);
}

TEST(D3d8WaitingDraws, GiveThePictureOfDrawingOneByOne) {
    for (int threads : {1, 7}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        const std::vector<uint32_t> together = Overlaps(false, threads);
        const std::vector<uint32_t> apart = Overlaps(true, threads);
        ASSERT_EQ(together, apart);
        auto at = [&](int x, int y) { return together[size_t(y * kSize + x)]; };
        EXPECT_EQ(at(1, 1), 0xffff0000u);   // the full quad
        EXPECT_EQ(at(6, 6), 0xff00ff00u);   // in front of it
        EXPECT_EQ(at(28, 4), 0xffff0000u);  // the blue one is behind
        EXPECT_EQ(at(14, 14), 0xffffff00u); // the last at the same depth
        EXPECT_EQ(at(22, 22), 0xffffff00u);
    }
}

// The first draw waits in the top rows alone; the next ones pass through it in rows it never
// reached. Twice over, as frames do, with a lock between the rounds.
TEST(D3d8WaitingDraws, LaterDrawsOutsideTheWaitingOnesRowsKeepTheirColours) {
    for (bool oneByOne : {false, true}) {
        SCOPED_TRACE(oneByOne ? "one by one" : "together");
        DeviceFixture f({kSize, kSize});
        IDirect3DDevice8* d = f.device;
        d->SetPixelShader(TintProgram(d));
        Tint(d, 1.f, 1.f, 1.f);
        IDirect3DTexture8* top = Solid(f, 0xffff0000u);
        IDirect3DTexture8* low = Solid(f, 0xff00ff00u);
        for (int round = 0; round < 2; ++round) {
            d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.f, 0);
            d->SetTexture(0, top);
            f.Quad(0, 0, kSize, 4, 0xffffffff);
            if (oneByOne) f.Pixel(0, 0);
            d->SetTexture(0, low);
            f.Quad(0, 20, kSize, 30, 0xffffffff, 0.4f);
            f.Quad(4, 24, 12, 28, 0xffffffff, 0.3f);
            d->SetTexture(0, nullptr);
            SCOPED_TRACE("round " + std::to_string(round));
            EXPECT_EQ(f.Pixel(2, 2), 0xffff0000u);
            EXPECT_EQ(f.Pixel(1, 21), 0xff00ff00u);
            EXPECT_EQ(f.Pixel(6, 25), 0xff00ff00u);
            EXPECT_EQ(f.Pixel(6, 10), 0xff000000u);
        }
    }
}

TEST(D3d8WaitingDraws, TheirTargetReadAsATextureHoldsTheirColours) {
    DeviceFixture f({kSize, kSize});
    IDirect3DDevice8* d = f.device;
    IDirect3DTexture8* target = nullptr;
    ASSERT_EQ(d->CreateTexture(kSize, kSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                               D3DPOOL_DEFAULT, &target),
              D3D_OK);
    f.owned.push_back(target);
    IDirect3DSurface8* level = nullptr;
    target->GetSurfaceLevel(0, &level);
    IDirect3DSurface8* depth = nullptr;
    ASSERT_EQ(d->GetDepthStencilSurface(&depth), D3D_OK);
    d->SetRenderTarget(level, nullptr);
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.f, 0);
    d->SetPixelShader(TintProgram(d));
    Tint(d, 1.f, 1.f, 1.f);
    d->SetTexture(0, Solid(f, 0xff20c040u));
    f.Quad(0, 0, kSize / 2, kSize, 0xffffffff);
    level->Release();

    d->SetRenderTarget(f.backBuffer, depth);
    depth->Release();
    // No clear or lock comes between: the draw itself must see what waits.
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    d->SetTexture(0, target);
    f.Quad(0, 0, kSize, kSize, 0xffffffff);
    d->SetTexture(0, nullptr);
    EXPECT_EQ(f.Pixel(3, 3), 0xff20c040u);
    EXPECT_EQ(f.Pixel(kSize - 3, 3), 0xff000000u);
}

// After the draw: its constant and texture are changed, the texture's last reference and the
// program are dropped, and the texels it sampled are overwritten through a lock.
TEST(D3d8WaitingDraws, WhatTheyReadMayChangeAfterThem) {
    enum Change { kConstant, kReleaseTexture, kDeleteProgram, kLockTexels };
    for (Change change : {kConstant, kReleaseTexture, kDeleteProgram, kLockTexels}) {
        SCOPED_TRACE("change " + std::to_string(int(change)));
        DeviceFixture f({kSize, kSize});
        IDirect3DDevice8* d = f.device;
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.f, 0);
        const DWORD program = TintProgram(d);
        d->SetPixelShader(program);
        Tint(d, 0.5f, 1.f, 1.f);
        IDirect3DTexture8* texture = nullptr;
        ASSERT_EQ(d->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3D_OK);
        auto fill = [&](uint32_t color) {
            D3DLOCKED_RECT lr;
            ASSERT_EQ(texture->LockRect(0, &lr, nullptr, 0), D3D_OK);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] =
                        color;
            texture->UnlockRect(0);
        };
        fill(0xfffe4020u);
        d->SetTexture(0, texture);
        f.Quad(0, 0, kSize, kSize, 0xffffffff);
        switch (change) {
        case kConstant:
            Tint(d, 0.f, 0.f, 0.f);
            break;
        case kReleaseTexture:
            d->SetTexture(0, nullptr);
            texture->Release();
            texture = nullptr;
            break;
        case kDeleteProgram:
            d->SetPixelShader(0);
            ASSERT_EQ(d->DeletePixelShader(program), D3D_OK);
            break;
        case kLockTexels:
            fill(0xff0000ffu);
            break;
        }
        d->SetTexture(0, nullptr);
        // Red halved: 254 * 0.5 = 127.
        EXPECT_EQ(f.Pixel(5, 9), 0xff7f4020u);
        if (texture) texture->Release();
    }
}

} // namespace
