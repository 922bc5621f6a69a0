// Texture coordinate generation (camera-space normal, position and reflection vector) and
// texture transforms (COUNTn, the third-row translation of two-component sets, PROJECTED),
// each read back through a texture of distinct texels.
#include "d3d8_fixture.h"

#include <vector>

using bwtest::DeviceFixture;

namespace {

// Four texels in a row: u in [0, 0.25) is red, then green, blue, white.
const std::vector<uint32_t> kRow = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffffff};
// Four by four: texel (x, y) = 0xff000000 | x << 16 | y << 8, x and y as 0x40 steps.
std::vector<uint32_t> Grid() {
    std::vector<uint32_t> t;
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            t.push_back(0xff000000u | (0x40u * x) << 16 | (0x40u * y) << 8);
    return t;
}
uint32_t GridTexel(int x, int y) {
    return 0xff000000u | uint32_t(0x40 * x) << 16 | uint32_t(0x40 * y) << 8;
}

struct NV {
    float x, y, z, nx, ny, nz;
};

// A transformed quad over the whole 8 x 8 target at camera depth 0.5 with one normal.
void NormalQuad(DeviceFixture& f, float nx, float ny, float nz) {
    NV q[4] = {{-1, 1, .5f, nx, ny, nz},
               {1, 1, .5f, nx, ny, nz},
               {1, -1, .5f, nx, ny, nz},
               {-1, -1, .5f, nx, ny, nz}};
    f.device->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL);
    ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(NV)), D3D_OK);
}

// x and y scaled by 0.5 and moved by 0.5: [-1, 1] onto [0, 1] for a three-component vector.
D3DMATRIX HalfShift() {
    D3DMATRIX m{};
    m._11 = m._22 = 0.5f;
    m._33 = m._44 = 1.f;
    m._41 = m._42 = 0.5f;
    return m;
}

TEST(D3d8TexGen, GeneratedCoordinates) {
    struct Case {
        const char* name;
        DWORD gen;
        bool transform;
        bool localViewer;
        float n[3];
        uint32_t want; // at the centre pixel
    } cases[] = {
        // u, v = the normal's x, y: (0.6, 0.3) -> texel (2, 1).
        {"camera-space normal",
         D3DTSS_TCI_CAMERASPACENORMAL,
         false,
         false,
         {0.6f, 0.3f, -0.74f},
         GridTexel(2, 1)},
        // Through the half shift: (0.8, 0.65) -> texel (3, 2).
        {"camera-space normal, transformed",
         D3DTSS_TCI_CAMERASPACENORMAL,
         true,
         false,
         {0.6f, 0.3f, -0.74f},
         GridTexel(3, 2)},
        // R = I - 2 (N . I) N with I = (0, 0, 1), N = (0.6, 0, -0.8): (0.96, 0, -0.28).
        {"reflection vector",
         D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR,
         false,
         false,
         {0.6f, 0.f, -0.8f},
         GridTexel(3, 0)},
        // N = (0.3, 0.1, -0.949): R = (0.569, 0.190, ...) -> texel (2, 0); the normal itself
        // would give (1, 0).
        {"reflection vector, another normal",
         D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR,
         false,
         false,
         {0.3f, 0.1f, -0.9487f},
         GridTexel(2, 0)},
    };
    for (const Case& c : cases) {
        DeviceFixture f({8, 8});
        f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
        f.device->SetTexture(0, f.MakeTexture(4, 4, Grid()));
        f.UseTexture();
        f.device->SetRenderState(D3DRS_LOCALVIEWER, c.localViewer);
        f.device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, c.gen);
        if (c.transform) {
            const D3DMATRIX m = HalfShift();
            f.device->SetTransform(D3DTS_TEXTURE0, &m);
            f.device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
        }
        NormalQuad(f, c.n[0], c.n[1], c.n[2]);
        EXPECT_EQ(f.Pixel(4, 4), c.want) << c.name;
    }
}

TEST(D3d8TexGen, CameraSpacePositionFollowsThePixel) {
    DeviceFixture f({8, 8});
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    f.device->SetTexture(0, f.MakeTexture(4, 1, kRow));
    f.UseTexture();
    f.device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEPOSITION);
    const D3DMATRIX m = HalfShift();
    f.device->SetTransform(D3DTS_TEXTURE0, &m);
    f.device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    // A view matrix moving the scene: positions are taken after it.
    D3DMATRIX view{};
    view._11 = view._22 = view._33 = view._44 = 1.f;
    view._42 = 0.25f; // y up by a quarter: v = (y + 0.25) / 2 + 0.5 stays in row 0
    f.device->SetTransform(D3DTS_VIEW, &view);
    NormalQuad(f, 0, 0, -1);
    // Pixel x sits at camera x = x / 4 - 1 + ..., u = x / 8: columns 1, 3, 5, 7 -> texels 0..3.
    for (int x = 1; x < 8; x += 2)
        EXPECT_EQ(f.Pixel(x, 5), kRow[size_t(x / 2)]) << x;
}

TEST(D3d8TexGen, TextureTransformsOfVertexCoordinates) {
    struct V {
        float x, y, z;
        float u, v;
    };
    struct Case {
        const char* name;
        D3DMATRIX m;
        DWORD flags;
        uint32_t want;
    };
    D3DMATRIX third{}, fourth{}, swap{};
    third._11 = third._22 = third._33 = third._44 = 1.f;
    third._31 = 0.5f; // a two-component set is translated by the third row
    fourth = third;
    fourth._31 = 0.f;
    fourth._41 = 0.5f; // ... not by the fourth
    swap._12 = swap._21 = 1.f;
    swap._33 = swap._44 = 1.f;
    const Case cases[] = {
        {"disabled: the matrix is not used", third, D3DTTFF_DISABLE, GridTexel(0, 1)},
        {"third-row translation", third, D3DTTFF_COUNT2, GridTexel(2, 1)},
        {"fourth row does not translate a pair", fourth, D3DTTFF_COUNT2, GridTexel(0, 1)},
        {"u and v swapped", swap, D3DTTFF_COUNT2, GridTexel(1, 0)},
        // One component out: v reads 0.
        {"count 1", third, D3DTTFF_COUNT1, GridTexel(2, 0)},
    };
    for (const Case& c : cases) {
        DeviceFixture f({8, 8});
        f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
        f.device->SetTexture(0, f.MakeTexture(4, 4, Grid()));
        f.UseTexture();
        f.device->SetTransform(D3DTS_TEXTURE0, &c.m);
        f.device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, c.flags);
        // Every vertex at (u, v) = (0.1, 0.3): texel (0, 1) untransformed.
        V q[4] = {{-1, 1, .5f, .1f, .3f},
                  {1, 1, .5f, .1f, .3f},
                  {1, -1, .5f, .1f, .3f},
                  {-1, -1, .5f, .1f, .3f}};
        f.device->SetVertexShader(D3DFVF_XYZ | D3DFVF_TEX1);
        ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(V)), D3D_OK);
        EXPECT_EQ(f.Pixel(4, 4), c.want) << c.name;
    }
}

TEST(D3d8TexGen, ProjectedCoordinatesAreDividedPerPixel) {
    // (u q, v q, q) with u from 0 on the left (q = 1) to 1 on the right (q = 3): at screen
    // fraction t, u = lerp(0, 3, t) / lerp(1, 3, t). Pixel 1: 0.3, pixel 4: 0.75, pixel 6: 0.9.
    struct V {
        float x, y, z, rhw;
        float s, t, q;
    } q[4] = {{0, 0, .5f, 1, 0, 0, 1},
              {8, 0, .5f, 1, 3, 0, 3},
              {8, 8, .5f, 1, 3, 0, 3},
              {0, 8, .5f, 1, 0, 0, 1}};
    for (bool projected : {true, false}) {
        DeviceFixture f({8, 8});
        f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
        f.device->SetTexture(0, f.MakeTexture(4, 1, kRow));
        f.UseTexture();
        if (projected)
            f.device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS,
                                           D3DTTFF_COUNT3 | D3DTTFF_PROJECTED);
        f.device->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
        ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(V)), D3D_OK);
        if (projected) {
            EXPECT_EQ(f.Pixel(1, 4), kRow[1]);
            EXPECT_EQ(f.Pixel(4, 4), kRow[3]);
            EXPECT_EQ(f.Pixel(6, 4), kRow[3]);
        } else {
            // Not divided: u = 3 t, wrapping. Pixel 1: 0.375, pixel 4: 1.5 -> 0.5.
            EXPECT_EQ(f.Pixel(1, 4), kRow[1]);
            EXPECT_EQ(f.Pixel(4, 4), kRow[2]);
        }
    }
}

TEST(D3d8TexGen, TwoStagesShareASetWithTheirOwnTransforms) {
    DeviceFixture f({8, 8});
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    IDirect3DTexture8* t = f.MakeTexture(4, 4, Grid());
    f.device->SetTexture(0, t);
    f.device->SetTexture(1, t);
    // Stage 0 samples set 0 as it is, stage 1 samples it moved by half in u, and adds.
    f.UseTexture();
    f.device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    f.device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    f.device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
    f.device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.f;
    m._31 = 0.5f;
    f.device->SetTransform(D3DTS_TEXTURE1, &m);
    f.device->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    struct V {
        float x, y, z;
        float u, v;
    } q[4] = {{-1, 1, .5f, .1f, .3f},
              {1, 1, .5f, .1f, .3f},
              {1, -1, .5f, .1f, .3f},
              {-1, -1, .5f, .1f, .3f}};
    f.device->SetVertexShader(D3DFVF_XYZ | D3DFVF_TEX1);
    ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(V)), D3D_OK);
    // Texel (0, 1) plus texel (2, 1).
    EXPECT_EQ(f.Pixel(4, 4), 0xff000000u | 0x80u << 16 | 0x80u << 8);
}

} // namespace
