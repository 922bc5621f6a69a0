// Rasterisation rules: pixel centres at integer coordinates, the top-left fill rule, culling,
// clipping at the near plane, perspective-correct interpolation, and thread independence.
#include "d3d8_fixture.h"

#include <bw_platform.h>

#include <cmath>

using bwtest::DeviceFixture;
using bwtest::DeviceOptions;
using bwtest::RhwVertex;

namespace {

TEST(D3d8Raster, QuadCoversExactlyItsPixelCentres) {
    DeviceFixture f;
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.f, 0);
    // Centres at integers: [2, 6) covers columns 2..5; an edge through a centre belongs to
    // the left/top triangle side only.
    f.Quad(2.f, 3.f, 6.f, 7.f, 0xffffffff);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            bool inside = x >= 2 && x < 6 && y >= 3 && y < 7;
            EXPECT_EQ(f.Pixel(x, y), inside ? 0xffffffffu : 0xff000000u) << x << "," << y;
        }
}

TEST(D3d8Raster, SharedEdgesDrawEveryPixelOnce) {
    DeviceFixture f;
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00000000, 1.f, 0);
    f.device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    f.device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    f.device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    f.device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    f.device->SetVertexShader(bwtest::kRhwFvf);
    // A fan of triangles around an interior point plus edges through pixel centres, each
    // adding 1/255 (blue 1): every covered pixel must end at exactly 1.
    const float cx = 7.3f, cy = 8.f;
    const float ring[][2] = {{0, 0}, {8, 0}, {16, 0}, {16, 8}, {16, 16}, {8, 16}, {0, 16}, {0, 8}};
    std::vector<RhwVertex> v;
    v.push_back({cx, cy, 0.5f, 1.f, 0x01010101, 0, 0});
    for (int i = 0; i <= 8; ++i) {
        const float* p = ring[i % 8];
        v.push_back({p[0], p[1], 0.5f, 1.f, 0x01010101, 0, 0});
    }
    ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 8, v.data(), sizeof(RhwVertex)), D3D_OK);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(f.Pixel(x, y), 0x01010101u) << x << "," << y;
}

TEST(D3d8Raster, CullModes) {
    struct Case {
        DWORD cull;
        bool clockwiseDrawn, counterDrawn;
    } cases[] = {{D3DCULL_NONE, true, true}, {D3DCULL_CW, false, true}, {D3DCULL_CCW, true, false}};
    for (const Case& c : cases) {
        DeviceFixture f;
        f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.f, 0);
        f.device->SetRenderState(D3DRS_CULLMODE, c.cull);
        f.device->SetVertexShader(bwtest::kRhwFvf);
        // Clockwise on screen (y down): top-left, top-right, bottom-left.
        RhwVertex cw[3] = {{0, 0, 0.5f, 1, 0xffff0000, 0, 0},
                           {8, 0, 0.5f, 1, 0xffff0000, 0, 0},
                           {0, 8, 0.5f, 1, 0xffff0000, 0, 0}};
        RhwVertex ccw[3] = {{8, 8, 0.5f, 1, 0xff00ff00, 0, 0},
                            {8, 16, 0.5f, 1, 0xff00ff00, 0, 0},
                            {16, 8, 0.5f, 1, 0xff00ff00, 0, 0}};
        f.device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, cw, sizeof(RhwVertex));
        f.device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, ccw, sizeof(RhwVertex));
        EXPECT_EQ(f.Pixel(1, 1), c.clockwiseDrawn ? 0xffff0000u : 0xff000000u) << c.cull;
        EXPECT_EQ(f.Pixel(9, 9), c.counterDrawn ? 0xff00ff00u : 0xff000000u) << c.cull;
    }
}

struct XyzColor {
    float x, y, z;
    D3DCOLOR c;
};

TEST(D3d8Raster, NearPlaneClipsAndFarPlaneRejects) {
    DeviceFixture f;
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.f, 0);
    f.device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    f.device->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    // Identity transforms: clip space = the vertex. The left half of this quad has z < 0 (in
    // front of the near plane) and must vanish; the right half stays.
    XyzColor q[4] = {{-1, 1, -0.5f, 0xffffffff},
                     {1, 1, 0.5f, 0xffffffff},
                     {1, -1, 0.5f, 0xffffffff},
                     {-1, -1, -0.5f, 0xffffffff}};
    ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(XyzColor)), D3D_OK);
    EXPECT_EQ(f.Pixel(2, 8), 0xff000000u);
    EXPECT_EQ(f.Pixel(7, 8), 0xff000000u); // x = 7.5 is where z crosses 0
    EXPECT_EQ(f.Pixel(9, 8), 0xffffffffu);
    EXPECT_EQ(f.Pixel(15, 8), 0xffffffffu);
    // Wholly beyond the far plane: nothing.
    XyzColor far[3] = {
        {-1, 1, 2.f, 0xffff0000}, {1, 1, 2.f, 0xffff0000}, {-1, -1, 2.f, 0xffff0000}};
    f.device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, far, sizeof(XyzColor));
    EXPECT_EQ(f.Pixel(1, 1), 0xff000000u);
}

TEST(D3d8Raster, ViewportMapsClipSpaceOntoPixelEdges) {
    DeviceFixture f;
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.f, 0);
    f.device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    f.device->SetRenderState(D3DRS_ZENABLE, FALSE);
    D3DVIEWPORT8 vp{4, 4, 8, 8, 0.f, 1.f};
    ASSERT_EQ(f.device->SetViewport(&vp), D3D_OK);
    f.device->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    // A quad larger than clip space is cut to the viewport exactly.
    XyzColor q[4] = {{-3, 3, 0.5f, 0xffffffff},
                     {3, 3, 0.5f, 0xffffffff},
                     {3, -3, 0.5f, 0xffffffff},
                     {-3, -3, 0.5f, 0xffffffff}};
    f.device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(XyzColor));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            bool inside = x >= 4 && x < 12 && y >= 4 && y < 12;
            EXPECT_EQ(f.Pixel(x, y), inside ? 0xffffffffu : 0xff000000u) << x << "," << y;
        }
}

TEST(D3d8Raster, PerspectiveCorrectTextureCoordinates) {
    DeviceFixture f({64, 4});
    // Texture: 2 texels, black then white. A strip whose right end is 3 times further away
    // (rhw 1/3): u = s / (3 - 2 s) at screen fraction s, so u reaches 0.5 at s = 0.75
    // (x = 48), not in the middle as affine interpolation would have it.
    IDirect3DTexture8* t = f.MakeTexture(2, 1, {0xff000000, 0xffffffff});
    f.device->SetTexture(0, t);
    f.UseTexture();
    f.device->SetRenderState(D3DRS_ZENABLE, FALSE);
    const float r = 1.f / 3.f;
    RhwVertex q[4] = {{0, 0, 0.5f, 1, 0xffffffff, 0, 0},
                      {64, 0, 0.5f, r, 0xffffffff, 1, 0},
                      {64, 4, 0.5f, r, 0xffffffff, 1, 1},
                      {0, 4, 0.5f, 1, 0xffffffff, 0, 1}};
    f.device->SetVertexShader(bwtest::kRhwFvf);
    ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(RhwVertex)), D3D_OK);
    EXPECT_EQ(f.Pixel(33, 1), 0xff000000u);
    EXPECT_EQ(f.Pixel(47, 1), 0xff000000u);
    EXPECT_EQ(f.Pixel(49, 1), 0xffffffffu);
}

TEST(D3d8Raster, PointsAndLinesTouchTheirPixels) {
    DeviceFixture f;
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.f, 0);
    f.device->SetRenderState(D3DRS_ZENABLE, FALSE);
    f.device->SetVertexShader(bwtest::kRhwFvf);
    RhwVertex p[2] = {{3, 4, 0.5f, 1, 0xffff0000, 0, 0}, {10, 12, 0.5f, 1, 0xffff0000, 0, 0}};
    ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_POINTLIST, 2, p, sizeof(RhwVertex)), D3D_OK);
    int lit = 0;
    for (uint32_t c : f.Pixels(f.backBuffer))
        lit += c == 0xffff0000u;
    EXPECT_EQ(lit, 2);
    EXPECT_EQ(f.Pixel(3, 4), 0xffff0000u);
    EXPECT_EQ(f.Pixel(10, 12), 0xffff0000u);
    RhwVertex l[2] = {{1, 14, 0.5f, 1, 0xff00ff00, 0, 0}, {13, 14, 0.5f, 1, 0xff00ff00, 0, 0}};
    ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_LINELIST, 1, l, sizeof(RhwVertex)), D3D_OK);
    for (int x = 1; x < 13; ++x)
        EXPECT_EQ(f.Pixel(x, 14), 0xff00ff00u) << x;
    EXPECT_EQ(f.Pixel(5, 13), 0xff000000u);
    EXPECT_EQ(f.Pixel(5, 15), 0xff000000u);
}

// A busy scene with overlapping blended triangles and depth: the image must not depend on
// the number of worker threads.
std::vector<uint32_t> RenderBusyScene(int threads) {
    DeviceFixture f({256, 192, D3DFMT_A8R8G8B8, D3DFMT_D24S8, true, threads});
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff102030, 1.f, 0);
    f.device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    f.device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    f.device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    f.device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    f.device->SetVertexShader(bwtest::kRhwFvf);
    f.device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    f.device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    f.device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    std::vector<RhwVertex> v;
    uint32_t seed = 12345;
    auto rnd = [&] {
        seed = seed * 1103515245u + 12345u;
        return float((seed >> 8) & 0xffff) / 65535.f;
    };
    for (int i = 0; i < 600; ++i)
        v.push_back({rnd() * 300 - 20, rnd() * 230 - 20, rnd(), 1.f,
                     D3DCOLOR_ARGB(0x80 + int(rnd() * 127), int(rnd() * 255), int(rnd() * 255),
                                   int(rnd() * 255)),
                     0, 0});
    f.device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 200, v.data(), sizeof(RhwVertex));
    return f.Pixels(f.backBuffer);
}

TEST(D3d8Raster, SameImageForOneAndSevenThreads) {
    std::vector<uint32_t> one = RenderBusyScene(1);
    std::vector<uint32_t> seven = RenderBusyScene(7);
    ASSERT_EQ(one.size(), seven.size());
    size_t differing = 0;
    for (size_t i = 0; i < one.size(); ++i)
        differing += one[i] != seven[i];
    EXPECT_EQ(differing, 0u);
    // The scene really drew something.
    size_t background = 0;
    for (uint32_t c : one)
        background += c == 0xff102030u;
    EXPECT_LT(background, one.size() / 2);
}

} // namespace

namespace {

TEST(D3d8Raster, HostileVerticesNeitherCrashNorSpill) {
    DeviceFixture f;
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.f, 0);
    f.device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    const float nan = std::nanf(""), inf = INFINITY;
    f.device->SetVertexShader(bwtest::kRhwFvf);
    const D3DCOLOR w = 0xffffffff;
    RhwVertex bad[][3] = {
        {{nan, 0, .5f, 1, w, 0, 0}, {8, 0, .5f, 1, w, 0, 0}, {0, 8, .5f, 1, w, 0, 0}},
        {{-inf, 0, .5f, 1, w, 0, 0}, {inf, 0, .5f, 1, w, 0, 0}, {0, inf, .5f, 1, w, 0, 0}},
        {{-1e30f, -1e30f, .5f, 1, w, 0, 0},
         {1e30f, 0, .5f, 1, w, 0, 0},
         {0, 1e30f, .5f, 1, w, 0, 0}},
        {{0, 0, nan, 0, w, nan, inf}, {8, 0, .5f, 0, w, 1e30f, 0}, {0, 8, .5f, -1, w, 0, -1e30f}},
    };
    for (auto& tri : bad)
        EXPECT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(RhwVertex)), D3D_OK);
    // The same through the clip-space path.
    f.device->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    XyzColor clip[][3] = {
        {{nan, 0, .5f, w}, {1, 0, .5f, w}, {0, 1, .5f, w}},
        {{-1e30f, -1e30f, .5f, w}, {1e30f, 0, .5f, w}, {0, 1e30f, .5f, w}},
        {{-inf, 0, .5f, w}, {inf, 0, .5f, w}, {0, inf, -inf, w}},
    };
    for (auto& tri : clip)
        EXPECT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(XyzColor)), D3D_OK);
    // Huge but finite clip-space triangles are cut by the guard band and still fill the view.
    const D3DCOLOR g = 0xff00ff00;
    XyzColor big[3] = {{-1e6f, -1e6f, .5f, g}, {1e6f, -1e6f, .5f, g}, {0, 1e6f, .5f, g}};
    f.device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, big, sizeof(XyzColor));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(f.Pixel(x, y) & 0xff00ff00u, g) << x << "," << y;
}

// Overlapping triangles of one draw, some in front of and some behind those before them, with
// every pixel shaded from its own triangle's texture coordinates and colour: drawn in one call
// (the device may gather a block's lanes from several triangles before shading) and one
// triangle per call under an alpha test that passes everything (which has each triangle's
// blocks shaded as they come), the pictures are the same.
TEST(D3d8Raster, OverlappingTrianglesOfOneDrawAsIfDrawnOneByOne) {
    constexpr int kSize = 48, kTriangles = 60;
    std::vector<RhwVertex> tris;
    uint32_t seed = 12345;
    auto next = [&](float lo, float hi) {
        seed = seed * 1664525u + 1013904223u;
        return lo + (hi - lo) * float(seed >> 8) / float(1u << 24);
    };
    for (int i = 0; i < kTriangles * 3; ++i) {
        const D3DCOLOR c = 0xff000000u | (seed & 0xffffff);
        tris.push_back({next(-4, kSize + 4), next(-4, kSize + 4), next(0.1f, 0.9f), 1.f, c,
                        next(0, 1), next(0, 1)});
    }
    auto render = [&](bool oneCall, int threads) {
        DeviceFixture f(DeviceOptions{kSize, kSize, D3DFMT_A8R8G8B8, D3DFMT_D24S8, true, threads});
        IDirect3DDevice8* d = f.device;
        std::vector<uint32_t> texels(64);
        for (size_t i = 0; i < texels.size(); ++i)
            texels[i] = 0xff000000u | uint32_t(i * 0x040404u);
        d->SetTexture(0, f.MakeTexture(8, 8, texels));
        d->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
        d->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
        // tex t0; mul r0, t0, v0
        const DWORD ps[] = {D3DPS_VERSION(1, 1),
                            D3DSIO_TEX,
                            0x80000000u | D3DSPR_TEXTURE | (0xfu << 16),
                            D3DSIO_MUL,
                            0x80000000u | D3DSPR_TEMP | (0xfu << 16),
                            0x80000000u | D3DSPR_TEXTURE | D3DVS_NOSWIZZLE,
                            0x80000000u | D3DSPR_INPUT | D3DVS_NOSWIZZLE,
                            D3DPS_END()};
        DWORD handle = 0;
        EXPECT_EQ(d->CreatePixelShader(ps, &handle), D3D_OK);
        d->SetPixelShader(handle);
        d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.f, 0);
        d->SetVertexShader(bwtest::kRhwFvf);
        d->SetRenderState(D3DRS_ALPHATESTENABLE, !oneCall);
        d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_ALWAYS);
        if (oneCall) {
            EXPECT_EQ(
                d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, kTriangles, tris.data(), sizeof(RhwVertex)),
                D3D_OK);
        } else {
            for (int i = 0; i < kTriangles; ++i)
                EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, &tris[size_t(3 * i)],
                                             sizeof(RhwVertex)),
                          D3D_OK);
        }
        return f.Pixels(f.backBuffer);
    };
    const std::vector<uint32_t> single = render(false, 1);
    int lit = 0;
    for (uint32_t p : single)
        lit += p != 0xff000000u;
    EXPECT_GT(lit, kSize * kSize / 2);
    for (int threads : {1, 7}) {
        const std::vector<uint32_t> batched = render(true, threads);
        for (size_t i = 0; i < single.size(); ++i)
            ASSERT_EQ(batched[i], single[i])
                << "pixel " << i % kSize << ", " << i / kSize << ", threads " << threads;
    }
}

} // namespace
