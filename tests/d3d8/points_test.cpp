// Points: their size from the vertex, the render state or the vertex program, the distance
// scale and the clamp, the pixels a square of each size covers, and sprite coordinates.
#include "d3d8_fixture.h"
#include "shader_tokens.h"

#include <cmath>
#include <limits>
#include <string>

namespace {

using bwtest::DeviceFixture;

constexpr D3DCOLOR kBack = 0xff000000;
constexpr D3DCOLOR kRed = 0xffff0000;

DWORD Bits(float f) {
    DWORD d;
    std::memcpy(&d, &f, sizeof d);
    return d;
}

struct SizedVertex {
    float x, y, z, rhw;
    float size;
    D3DCOLOR diffuse;
};
constexpr DWORD kSizedFvf = D3DFVF_XYZRHW | D3DFVF_PSIZE | D3DFVF_DIFFUSE;

struct PlainVertex {
    float x, y, z, rhw;
    D3DCOLOR diffuse;
};
constexpr DWORD kPlainFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

// The box [x0, x1) by [y0, y1) the pixels of colour `c` fill, and whether they fill it all.
struct Box {
    int x0, y0, x1, y1;
    bool operator==(const Box&) const = default;
};
Box LitBox(DeviceFixture& f, D3DCOLOR c, int* count) {
    Box b{1000, 1000, -1, -1};
    *count = 0;
    const std::vector<uint32_t> px = f.Pixels(f.backBuffer);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if (px[size_t(y * 16 + x)] == c) {
                ++*count;
                b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x + 1),
                     std::max(b.y1, y + 1)};
            }
    return b;
}

void Begin(DeviceFixture& f) {
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBack, 1.f, 0);
    f.device->SetRenderState(D3DRS_ZENABLE, FALSE);
}

// Each point is a square of its size centred on the vertex; pixel centres lie on whole
// coordinates, and a centre on the square's right or bottom edge is outside.
TEST(D3d8Points, SizeFromTheVertexTheStateAndTheClamp) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        float x, y;
        float vertexSize; // < 0: no D3DFVF_PSIZE, the state's size
        float stateSize, minSize, maxSize;
        Box box; // x1 == x0: nothing drawn
    } cases[] = {
        {"size 1 is the pixel under the vertex", 5.f, 7.f, 1.f, 9.f, 0.f, 64.f, {5, 7, 6, 8}},
        {"size 1 off centre rounds to one pixel", 5.4f, 7.6f, 1.f, 9.f, 0.f, 64.f, {5, 8, 6, 9}},
        {"size 2", 8.f, 8.f, 2.f, 1.f, 0.f, 64.f, {7, 7, 9, 9}},
        {"size 3", 8.f, 8.f, 3.f, 1.f, 0.f, 64.f, {7, 7, 10, 10}},
        {"size 4 on a half pixel", 8.5f, 8.5f, 4.f, 1.f, 0.f, 64.f, {7, 7, 11, 11}},
        {"the state's size without PSIZE", 8.f, 8.f, -1.f, 5.f, 0.f, 64.f, {6, 6, 11, 11}},
        {"clamped to the maximum", 8.f, 8.f, 10.f, 1.f, 0.f, 4.f, {6, 6, 10, 10}},
        {"raised to the minimum", 8.f, 8.f, 1.f, 1.f, 3.f, 64.f, {7, 7, 10, 10}},
        {"a NaN size takes the minimum", 8.f, 8.f, nan, 1.f, 2.f, 64.f, {7, 7, 9, 9}},
        {"size 0 draws nothing", 8.f, 8.f, 0.f, 1.f, 0.f, 64.f, {0, 0, 0, 0}},
        {"clipped by the target's edge", 1.f, 15.f, 6.f, 1.f, 0.f, 64.f, {0, 12, 4, 16}},
    };
    for (const Case& c : cases) {
        DeviceFixture f;
        Begin(f);
        f.device->SetRenderState(D3DRS_POINTSIZE, Bits(c.stateSize));
        f.device->SetRenderState(D3DRS_POINTSIZE_MIN, Bits(c.minSize));
        f.device->SetRenderState(D3DRS_POINTSIZE_MAX, Bits(c.maxSize));
        if (c.vertexSize >= 0.f || std::isnan(c.vertexSize)) {
            SizedVertex v{c.x, c.y, 0.5f, 1.f, c.vertexSize, kRed};
            f.device->SetVertexShader(kSizedFvf);
            ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &v, sizeof v), D3D_OK);
        } else {
            PlainVertex v{c.x, c.y, 0.5f, 1.f, kRed};
            f.device->SetVertexShader(kPlainFvf);
            ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &v, sizeof v), D3D_OK);
        }
        int count = 0;
        const Box b = LitBox(f, kRed, &count);
        const int want = (c.box.x1 - c.box.x0) * (c.box.y1 - c.box.y0);
        EXPECT_EQ(count, want) << c.name;
        if (want > 0) {
            EXPECT_EQ(b, c.box) << c.name << ": " << b.x0 << "," << b.y0 << " " << b.x1 << ","
                                << b.y1;
        }
    }
}

// D3DRS_POINTSCALEENABLE: size = viewport height * size * sqrt(1 / (A + B d + C d^2)) for the
// camera-space distance d; pretransformed vertices are not scaled.
TEST(D3d8Points, DistanceScale) {
    struct V {
        float x, y, z;
        D3DCOLOR diffuse;
    };
    struct Case {
        const char* name;
        float x, y, z; // camera space (identity transforms)
        float size, a, b, c;
        Box box;
    } cases[] = {
        // d = 0.5: 16 * 0.125 * sqrt(1 / 0.25) = 4
        {"C only", 0.f, 0.f, 0.5f, 0.125f, 0.f, 0.f, 1.f, {6, 6, 10, 10}},
        // d = 0.5: 16 * 0.25 * sqrt(1 / (1 + 0.5 * 6)) = 2
        {"A and B", 0.f, 0.f, 0.5f, 0.25f, 1.f, 6.f, 0.f, {7, 7, 9, 9}},
        // d = sqrt(0.36 + 0.64) = 1 off the axis: 16 * 0.375 * sqrt(1 / 4) = 3, centred on
        // x = 8 + 0.6 * 8 = 12.8
        {"off the axis", 0.6f, 0.f, 0.8f, 0.375f, 2.f, 1.f, 1.f, {12, 7, 15, 10}},
        // The defaults (1, 0, 0): the size times the viewport's height.
        {"defaults", 0.f, 0.f, 0.25f, 0.1875f, 1.f, 0.f, 0.f, {7, 7, 10, 10}},
    };
    for (const Case& c : cases) {
        DeviceFixture f;
        Begin(f);
        f.device->SetRenderState(D3DRS_POINTSCALEENABLE, TRUE);
        f.device->SetRenderState(D3DRS_POINTSIZE, Bits(c.size));
        f.device->SetRenderState(D3DRS_POINTSCALE_A, Bits(c.a));
        f.device->SetRenderState(D3DRS_POINTSCALE_B, Bits(c.b));
        f.device->SetRenderState(D3DRS_POINTSCALE_C, Bits(c.c));
        V v{c.x, c.y, c.z, kRed};
        f.device->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
        ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &v, sizeof v), D3D_OK);
        int count = 0;
        const Box b = LitBox(f, kRed, &count);
        EXPECT_EQ(count, (c.box.x1 - c.box.x0) * (c.box.y1 - c.box.y0)) << c.name;
        EXPECT_EQ(b, c.box) << c.name << ": " << b.x0 << "," << b.y0 << " " << b.x1 << "," << b.y1;
    }
    // A pretransformed point keeps its size in pixels.
    DeviceFixture f;
    Begin(f);
    f.device->SetRenderState(D3DRS_POINTSCALEENABLE, TRUE);
    f.device->SetRenderState(D3DRS_POINTSCALE_A, Bits(0.01f));
    SizedVertex v{8.f, 8.f, 0.5f, 1.f, 2.f, kRed};
    f.device->SetVertexShader(kSizedFvf);
    ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &v, sizeof v), D3D_OK);
    int count = 0;
    EXPECT_EQ(LitBox(f, kRed, &count), (Box{7, 7, 9, 9}));
    EXPECT_EQ(count, 4);
}

// A vertex program's oPts is the size in pixels; without it the state's size holds.
TEST(D3d8Points, SizeFromOPts) {
    using namespace tok;
    const DWORD decl[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3),
                          D3DVSD_REG(5, D3DVSDT_D3DCOLOR), D3DVSD_END()};
    for (bool writes : {true, false}) {
        std::vector<DWORD> vs =
            writes
                ? Vs({{D3DSIO_MOV, Dst(OPos()), Src(V(0))},
                      {D3DSIO_MOV, Dst(OD(0)), Src(V(5))},
                      {D3DSIO_MOV, Dst(OPts(), kX), Src(C(0))}})
                : Vs({{D3DSIO_MOV, Dst(OPos()), Src(V(0))}, {D3DSIO_MOV, Dst(OD(0)), Src(V(5))}});
        DeviceFixture f;
        Begin(f);
        DWORD handle = 0;
        ASSERT_EQ(f.device->CreateVertexShader(decl, vs.data(), &handle, 0), D3D_OK);
        f.device->SetVertexShader(handle);
        const float c0[4] = {3.f, 0, 0, 0};
        f.device->SetVertexShaderConstant(0, c0, 1);
        f.device->SetRenderState(D3DRS_POINTSIZE, Bits(2.f));
        // The scale belongs to the fixed-function transform and leaves oPts alone.
        f.device->SetRenderState(D3DRS_POINTSCALEENABLE, TRUE);
        struct V {
            float x, y, z;
            D3DCOLOR c;
        } v{0.f, 0.f, 0.5f, kRed};
        ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &v, sizeof v), D3D_OK);
        int count = 0;
        const Box b = LitBox(f, kRed, &count);
        EXPECT_EQ(b, writes ? (Box{7, 7, 10, 10}) : (Box{7, 7, 9, 9})) << writes;
        EXPECT_EQ(count, writes ? 9 : 4) << writes;
    }
}

// Sprites: every stage's coordinates run from (0, 0) at the top left of the square to (1, 1)
// at its bottom right, in place of the vertex's; without sprites the vertex's coordinates
// cover the whole point.
TEST(D3d8Points, SpriteCoordinatesAcrossThePoint) {
    struct V {
        float x, y, z, rhw;
        float size;
        D3DCOLOR diffuse;
        float u, v;
    };
    for (bool sprite : {true, false}) {
        DeviceFixture f;
        Begin(f);
        // Texel (i, j) has red 16 * i + 1 and green 16 * j + 1.
        std::vector<uint32_t> texels;
        for (uint32_t j = 0; j < 4; ++j)
            for (uint32_t i = 0; i < 4; ++i)
                texels.push_back(0xff000000u | (16 * i + 1) << 16 | (16 * j + 1) << 8);
        IDirect3DTexture8* t = f.MakeTexture(4, 4, texels);
        f.device->SetTexture(0, t);
        f.UseTexture();
        // A second stage adds its own texture read at the same coordinates: blue 0x40 in
        // its left half, 0x80 in its right.
        IDirect3DTexture8* t1 = f.MakeTexture(2, 1, {0xff000040, 0xff000080});
        f.device->SetTexture(1, t1);
        f.device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
        f.device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        f.device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
        f.device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        f.device->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
        f.device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
        f.device->SetRenderState(D3DRS_POINTSPRITEENABLE, sprite);
        V v{8.f, 8.f, 0.5f, 1.f, 4.f, 0xffffffff, 0.9f, 0.9f};
        f.device->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_PSIZE | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &v, sizeof v), D3D_OK);
        for (int y = 6; y < 10; ++y)
            for (int x = 6; x < 10; ++x) {
                const uint32_t i = sprite ? uint32_t(x - 6) : 3, j = sprite ? uint32_t(y - 6) : 3;
                const uint32_t blue = sprite && x < 8 ? 0x40 : 0x80;
                EXPECT_EQ(f.Pixel(x, y),
                          0xff000000u | (16 * i + 1) << 16 | (16 * j + 1) << 8 | blue)
                    << sprite << " at " << x << "," << y;
            }
        EXPECT_EQ(f.Pixel(5, 8), kBack);
        EXPECT_EQ(f.Pixel(10, 8), kBack);
    }
}

// Points many at once, across bands of rows: the picture does not depend on the threads.
TEST(D3d8Points, SameForEveryThreadCount) {
    std::vector<uint32_t> first;
    for (int threads : {1, 3, 8}) {
        DeviceFixture f({16, 16, D3DFMT_A8R8G8B8, D3DFMT_D24S8, true, threads});
        Begin(f);
        f.device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        f.device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        f.device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
        std::vector<SizedVertex> pts;
        for (int i = 0; i < 300; ++i)
            pts.push_back({float(i * 7 % 17) - 0.3f, float(i * 5 % 19) - 1.2f, 0.5f, 1.f,
                           float(i % 5) + 0.5f, 0x30000000u | uint32_t(i * 2654435761u >> 8)});
        f.device->SetVertexShader(kSizedFvf);
        ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_POINTLIST, UINT(pts.size()), pts.data(),
                                            sizeof(SizedVertex)),
                  D3D_OK);
        std::vector<uint32_t> px = f.Pixels(f.backBuffer);
        if (first.empty())
            first = px;
        else
            EXPECT_EQ(px, first) << threads;
    }
}

// ProcessVertices into vertices with a size writes each one's, scaled as a point draw
// scales it; drawn, those vertices keep it.
TEST(D3d8Points, ProcessVerticesWritesTheSize) {
    struct V {
        float x, y, z;
        D3DCOLOR diffuse;
    };
    for (bool scale : {true, false}) {
        DeviceFixture f;
        Begin(f);
        f.device->SetRenderState(D3DRS_POINTSCALEENABLE, scale);
        f.device->SetRenderState(D3DRS_POINTSIZE, Bits(scale ? 0.125f : 3.f));
        f.device->SetRenderState(D3DRS_POINTSCALE_A, Bits(0.f));
        f.device->SetRenderState(D3DRS_POINTSCALE_C, Bits(1.f));
        IDirect3DVertexBuffer8* src = nullptr;
        IDirect3DVertexBuffer8* dst = nullptr;
        ASSERT_EQ(f.device->CreateVertexBuffer(sizeof(V), 0, D3DFVF_XYZ | D3DFVF_DIFFUSE,
                                               D3DPOOL_MANAGED, &src),
                  D3D_OK);
        ASSERT_EQ(f.device->CreateVertexBuffer(sizeof(SizedVertex), 0, kSizedFvf, D3DPOOL_SYSTEMMEM,
                                               &dst),
                  D3D_OK);
        BYTE* p = nullptr;
        ASSERT_EQ(src->Lock(0, 0, &p, 0), D3D_OK);
        const V v{0.f, 0.f, 0.5f, kRed};
        std::memcpy(p, &v, sizeof v);
        src->Unlock();
        f.device->SetStreamSource(0, src, sizeof(V));
        f.device->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
        ASSERT_EQ(f.device->ProcessVertices(0, 0, 1, dst, 0), D3D_OK);
        ASSERT_EQ(dst->Lock(0, 0, &p, 0), D3D_OK);
        SizedVertex out;
        std::memcpy(&out, p, sizeof out);
        dst->Unlock();
        // d = 0.5: 16 * 0.125 * sqrt(1 / 0.25) = 4; unscaled, the state's 3.
        EXPECT_EQ(out.size, scale ? 4.f : 3.f) << scale;
        EXPECT_EQ(out.diffuse, kRed);
        f.device->SetRenderState(D3DRS_POINTSIZE, Bits(1.f));
        f.device->SetStreamSource(0, dst, sizeof(SizedVertex));
        f.device->SetVertexShader(kSizedFvf);
        ASSERT_EQ(f.device->DrawPrimitive(D3DPT_POINTLIST, 0, 1), D3D_OK);
        int count = 0;
        LitBox(f, kRed, &count);
        EXPECT_EQ(count, scale ? 16 : 9) << scale;
        src->Release();
        dst->Release();
    }
}

TEST(D3d8Points, CapsGiveTheLargestSize) {
    IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
    D3DCAPS8 caps{};
    ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_REF, &caps), D3D_OK);
    EXPECT_GE(caps.MaxPointSize, 64.f);
    EXPECT_NE(caps.FVFCaps & D3DFVFCAPS_PSIZE, 0u);
    d3d->Release();
    // A point as large as the caps allow is drawn at that size, not more.
    DeviceFixture f({300, 300});
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET, kBack, 1.f, 0);
    f.device->SetRenderState(D3DRS_ZENABLE, FALSE);
    f.device->SetRenderState(D3DRS_POINTSIZE_MAX, Bits(1e6f));
    SizedVertex v{150.f, 150.f, 0.5f, 1.f, 1e6f, kRed};
    f.device->SetVertexShader(kSizedFvf);
    ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &v, sizeof v), D3D_OK);
    const int half = int(caps.MaxPointSize / 2);
    EXPECT_EQ(f.Pixel(150 - half, 150 - half), kRed);
    EXPECT_EQ(f.Pixel(150 + half - 1, 150 + half - 1), kRed);
    EXPECT_EQ(f.Pixel(150 - half - 1, 150), kBack);
    EXPECT_EQ(f.Pixel(150 + half, 150), kBack);
}

} // namespace
