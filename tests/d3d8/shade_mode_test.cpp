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

} // namespace
