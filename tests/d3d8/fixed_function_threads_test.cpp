// A scene through every fixed-function feature at once (lights, fog over w, texture
// generation into a cube map, a projected stage, a DXT texture) gives the same picture for
// every number of drawing threads.
#include "d3d8_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using bwtest::DeviceFixture;
using bwtest::DeviceOptions;

namespace {

// Float render states travel through a DWORD parameter as their bit pattern, not as a converted
// number: 1.0f becomes 0x3f800000. Copying the bytes avoids an aliasing cast.
DWORD F(float v) {
    DWORD d;
    std::memcpy(&d, &v, 4);
    return d;
}

// Builds a new device on each call, so no state carries over from one thread count to the next.
// Everything but the thread count is fixed, and any difference between two results therefore comes
// from how the drawing was split.
std::vector<uint32_t> Scene(int threads) {
    DeviceOptions o;
    o.width = 96;
    o.height = 80;
    o.threads = threads;
    DeviceFixture f(o);
    IDirect3DDevice8* d = f.device;
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff202020, 1.f, 0);
    // Maps z = 1 to depth 0 and z = 4 to depth 1, with w equal to z. The strip below runs from z =
    // 1.2 to 3.7 and so stays between the two planes.
    D3DMATRIX proj{};
    proj._11 = proj._22 = 1.f;
    proj._33 = 4.f / 3.f;
    proj._34 = 1.f;
    proj._43 = -4.f / 3.f;
    d->SetTransform(D3DTS_PROJECTION, &proj);
    d->SetRenderState(D3DRS_LIGHTING, TRUE);
    d->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    D3DLIGHT8 l{};
    l.Type = D3DLIGHT_POINT;
    l.Position = {0.5f, 0.5f, 0.f};
    l.Diffuse = {1, 0.8f, 0.6f, 1};
    l.Specular = {1, 1, 1, 1};
    l.Range = 100.f;
    l.Attenuation0 = 1.f;
    d->SetLight(0, &l);
    d->LightEnable(0, TRUE);
    D3DMATERIAL8 m{};
    m.Diffuse = {0.8f, 0.8f, 0.8f, 1};
    m.Specular = {0.5f, 0.5f, 0.5f, 1};
    m.Power = 8.f;
    d->SetMaterial(&m);
    d->SetRenderState(D3DRS_FOGENABLE, TRUE);
    d->SetRenderState(D3DRS_FOGCOLOR, 0xff4060a0);
    d->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_EXP);
    // With this perspective projection table fog measures w: at 1.2 the factor is exp(-0.36),
    // about 0.70, and at 3.7 it is exp(-1.11), about 0.33.
    d->SetRenderState(D3DRS_FOGDENSITY, F(0.3f));
    IDirect3DCubeTexture8* cube = nullptr;
    d->CreateCubeTexture(8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube);
    f.owned.push_back(cube);
    for (int face = 0; face < 6; ++face) {
        D3DLOCKED_RECT lr;
        cube->LockRect(D3DCUBEMAP_FACES(face), 0, &lr, nullptr, 0);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // Red names the face, green the column and blue the row, so a texel fetched from
                // the wrong place changes the colour. The largest values, 200 and 210, still fit
                // in a byte.
                const uint32_t c = 0xff000000u | uint32_t(face * 40) << 16 | uint32_t(x * 30) << 8 |
                                   uint32_t(y * 30);
                std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &c, 4);
            }
        cube->UnlockRect(D3DCUBEMAP_FACES(face), 0);
    }
    d->SetTexture(0, cube);
    // The cube coordinates are made from the vertex position and normal, so the vertices carry
    // none for this stage.
    d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
    d->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    d->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    // Stage 1: a DXT1 texture by the vertices' own coordinates, divided per pixel.
    IDirect3DTexture8* dxt = nullptr;
    d->CreateTexture(8, 8, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &dxt);
    f.owned.push_back(dxt);
    D3DLOCKED_RECT lr;
    dxt->LockRect(0, &lr, nullptr, 0);
    // An 8x8 DXT1 level is four 4x4 blocks of 8 bytes, 32 in all. The byte pattern wraps at 256: i
    // = 7 gives 270, stored as 14.
    for (int i = 0; i < 32; ++i)
        static_cast<uint8_t*>(lr.pBits)[i] = uint8_t(i * 37 + 11);
    dxt->UnlockRect(0);
    d->SetTexture(1, dxt);
    // Stage 1 would read set 1 by default, but the vertices have set 0 alone.
    d->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
    d->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED);
    d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADDSIGNED);
    d->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
    // The member order must match the vertex format set below: position, normal, then one set of
    // three coordinates.
    struct V {
        float x, y, z, nx, ny, nz, u, v, q;
    };
    // A bent strip of quads receding in depth.
    std::vector<V> strip;
    for (int i = 0; i <= 12; ++i) {
        const float t = float(i) / 12.f;
        const float z = 1.2f + 2.5f * t;
        const float nx = std::sin(t * 3.f), nz = -std::cos(t * 3.f);
        // The third coordinate is the divisor: over the strip u / q goes from 0 to 0.5, while v /
        // q is 0 on this side and 1 on the other.
        strip.push_back({-1.2f * z, 1.f * z, z, nx, 0.3f, nz, t, 0.f, 1.f + t});
        strip.push_back({1.2f * z, -1.f * z + 0.4f * t, z, nx, -0.3f, nz, t, 1.f + t, 1.f + t});
    }
    // TEXCOORDSIZE3 widens set 0 from two floats to three, so that q is read.
    d->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
    // A fatal assertion cannot be used in a function that returns a value, so a failed draw is
    // recorded and the picture still returned.
    EXPECT_EQ(
        d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, UINT(strip.size() - 2), strip.data(), sizeof(V)),
        D3D_OK);
    return f.Pixels(f.backBuffer);
}

TEST(D3d8FixedFunctionThreads, SamePictureForEveryThreadCount) {
    const std::vector<uint32_t> one = Scene(1);
    // The scene covers much of the target with many colours.
    std::vector<uint32_t> sorted = one;
    // unique removes neighbouring duplicates only, hence the sort. It works on a copy because the
    // comparison below needs the pixels in their original order.
    std::sort(sorted.begin(), sorted.end());
    const auto distinct = std::unique(sorted.begin(), sorted.end()) - sorted.begin();
    // Guards the comparison: blank pictures would also be equal for every thread count.
    EXPECT_GT(distinct, 100);
    for (int threads : {2, 3, 8})
        EXPECT_EQ(Scene(threads), one) << threads;
}

} // namespace
