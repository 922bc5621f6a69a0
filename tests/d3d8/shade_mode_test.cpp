// SHADEMODE flat for the fixed-function pipeline: every pixel of a triangle takes the colours
// of its first vertex, whether they come from the vertices or from lighting.
#include "d3d8_fixture.h"

using bwtest::DeviceFixture;

namespace {

TEST(D3d8ShadeMode, FlatTakesTheFirstVertexColour) {
    struct Case {
        const char* name;
        DWORD mode;
        bool lit;
        bool uniform;
    } cases[] = {
        {"gouraud", D3DSHADE_GOURAUD, false, false},
        {"flat", D3DSHADE_FLAT, false, true},
        {"flat, lit", D3DSHADE_FLAT, true, true},
        {"gouraud, lit", D3DSHADE_GOURAUD, true, false},
    };
    for (const Case& c : cases) {
        DeviceFixture f({8, 8});
        f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
        f.device->SetRenderState(D3DRS_SHADEMODE, c.mode);
        struct V {
            float x, y, z, nx, ny, nz;
            D3DCOLOR c;
        } tri[3] = {{-1, 1, .5f, 0, 0, -1, 0xffff0000},
                    {1, 1, .5f, 0, 0.6f, -0.8f, 0xff00ff00},
                    {-1, -1, .5f, 0.6f, 0, -0.8f, 0xff0000ff}};
        uint32_t first = 0xffff0000;
        if (c.lit) {
            // A white light straight on: the first vertex, facing it, is lit by 1 times its
            // colour; the others by 0.8.
            f.device->SetRenderState(D3DRS_LIGHTING, TRUE);
            D3DLIGHT8 l{};
            l.Type = D3DLIGHT_DIRECTIONAL;
            l.Direction = {0, 0, 1};
            l.Diffuse = {1, 1, 1, 1};
            f.device->SetLight(0, &l);
            f.device->LightEnable(0, TRUE);
            for (V& v : tri)
                v.c = 0xffffffff;
            first = 0xffffffff;
        }
        f.device->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE);
        ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V)), D3D_OK);
        bool same = true;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x + y < 7; ++x)
                same &= f.Pixel(x, y) == first;
        EXPECT_EQ(same, c.uniform) << c.name;
        EXPECT_EQ(f.Pixel(0, 0), first) << c.name;
    }
}

// Clipping that cuts the first vertex off starts the polygon at a new vertex; the flat colour
// is still the triangle's first vertex's.
TEST(D3d8ShadeMode, FlatKeepsTheFirstVertexColourWhenClippedOff) {
    for (DWORD mode : {DWORD(D3DSHADE_FLAT), DWORD(D3DSHADE_GOURAUD)}) {
        DeviceFixture f({8, 8});
        f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
        f.device->SetRenderState(D3DRS_LIGHTING, FALSE);
        f.device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        f.device->SetRenderState(D3DRS_SHADEMODE, mode);
        // Keeps x >= 0 (the right half of the target): the first vertex, at x = -1, is cut off.
        const float plane[4] = {1, 0, 0, 0};
        f.device->SetClipPlane(0, plane);
        f.device->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
        struct V {
            float x, y, z;
            D3DCOLOR c;
        } tri[3] = {{-1, 0, .5f, 0xffff0000}, {1, 1, .5f, 0xff00ff00}, {1, -1, .5f, 0xff0000ff}};
        f.device->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
        ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V)), D3D_OK);
        int red = 0, drawn = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 4; x < 8; ++x) {
                drawn += f.Pixel(x, y) != 0;
                red += f.Pixel(x, y) == 0xffff0000;
            }
        EXPECT_GT(drawn, 8) << mode;
        if (mode == D3DSHADE_FLAT)
            EXPECT_EQ(red, drawn);
        else
            EXPECT_EQ(red, 0);
    }
}

} // namespace
