// User clip planes: fixed-function planes in world space, a vertex program's in clip space,
// each enabled by its bit of CLIPPLANEENABLE; pretransformed vertices are not clipped.
#include "d3d8_fixture.h"

using bwtest::DeviceFixture;

namespace {

struct V {
    float x, y, z;
    D3DCOLOR c;
};

// A white quad over the whole 8 x 8 target; returns which of the pixels (1, 1), (6, 1),
// (1, 6) and (6, 6) were drawn (clip x and y of +-0.75), as bits 1, 2, 4 and 8.
int Drawn(DeviceFixture& f) {
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.f, 0);
    const V q[4] = {{-1, 1, .5f, 0xffffffff},
                    {1, 1, .5f, 0xffffffff},
                    {1, -1, .5f, 0xffffffff},
                    {-1, -1, .5f, 0xffffffff}};
    EXPECT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(V)), D3D_OK);
    auto on = [&](int x, int y) { return f.Pixel(x, y) == 0xffffffffu; };
    return (on(1, 1) ? 1 : 0) | (on(6, 1) ? 2 : 0) | (on(1, 6) ? 4 : 0) | (on(6, 6) ? 8 : 0);
}

TEST(D3d8ClipPlanes, WorldSpacePlanesOfTheFixedFunctionPipeline) {
    struct Case {
        const char* name;
        float plane[4];
        DWORD enable;
        bool translated; // the world moves right by 0.5 (the plane stays in world space)
        int drawn;
    } cases[] = {
        {"disabled", {1, 0, 0, 0}, 0, false, 15},
        {"keep x >= 0", {1, 0, 0, 0}, 1, false, 2 | 8},
        {"keep x <= 0", {-1, 0, 0, 0}, 1, false, 1 | 4},
        {"keep y >= 0.25: the top", {0, 1, 0, -0.25f}, 1, false, 1 | 2},
        {"enabled by another bit", {1, 0, 0, 0}, 2, false, 15},
        // The world moves the quad right by 1 and the view back: world x runs from 0 to 2
        // across the target, so world x >= 1.5 keeps the right quarter (clip x >= 0.5); read
        // as clip space the plane would keep nothing.
        {"world space", {1, 0, 0, -1.5f}, 1, true, 2 | 8},
    };
    for (const Case& c : cases) {
        DeviceFixture f({8, 8});
        f.device->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
        const float keepAll[4] = {0, 0, 0, 1};
        f.device->SetClipPlane(0, c.plane);
        f.device->SetClipPlane(1, keepAll);
        f.device->SetRenderState(D3DRS_CLIPPLANEENABLE, c.enable);
        if (c.translated) {
            // World moves the quad right by 1 and the view back left by 1: on screen it covers
            // the target as before.
            D3DMATRIX world{}, view{};
            world._11 = world._22 = world._33 = world._44 = 1.f;
            view = world;
            world._41 = 1.f;
            view._41 = -1.f;
            f.device->SetTransform(D3DTS_WORLD, &world);
            f.device->SetTransform(D3DTS_VIEW, &view);
        }
        EXPECT_EQ(Drawn(f), c.drawn) << c.name;
    }
}

TEST(D3d8ClipPlanes, ProgramPlanesAreInClipSpace) {
    auto dst = [](DWORD type, DWORD reg) { return 0x80000000u | type | (0xfu << 16) | reg; };
    auto src = [](DWORD type, DWORD reg) { return 0x80000000u | type | D3DVS_NOSWIZZLE | reg; };
    // oPos = v0 * c0 with c0 = (1, 1, 1, 1), oD0 = v5.
    const DWORD vs[] = {
        D3DVS_VERSION(1, 1),    D3DSIO_MUL,           dst(D3DSPR_RASTOUT, D3DSRO_POSITION),
        src(D3DSPR_INPUT, 0),   src(D3DSPR_CONST, 0), D3DSIO_MOV,
        dst(D3DSPR_ATTROUT, 0), src(D3DSPR_INPUT, 5), D3DVS_END()};
    const DWORD decl[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3),
                          D3DVSD_REG(5, D3DVSDT_D3DCOLOR), D3DVSD_END()};
    DeviceFixture f({8, 8});
    DWORD handle = 0;
    ASSERT_EQ(f.device->CreateVertexShader(decl, vs, &handle, 0), D3D_OK);
    f.device->SetVertexShader(handle);
    const float c0[4] = {1, 1, 1, 1};
    f.device->SetVertexShaderConstant(0, c0, 1);
    // A view matrix the program does not use: the plane is not moved by it.
    D3DMATRIX view{};
    view._11 = 4.f;
    view._22 = view._33 = view._44 = 1.f;
    f.device->SetTransform(D3DTS_VIEW, &view);
    const float keepLeft[4] = {-1, 0, 0, -0.5f}; // x <= -0.5 w
    f.device->SetClipPlane(3, keepLeft);
    f.device->SetRenderState(D3DRS_CLIPPLANEENABLE, 1u << 3);
    EXPECT_EQ(Drawn(f), 1 | 4);
    f.device->SetRenderState(D3DRS_CLIPPING, FALSE);
    EXPECT_EQ(Drawn(f), 15);
}

TEST(D3d8ClipPlanes, PretransformedVerticesAreNotClipped) {
    DeviceFixture f({8, 8});
    const float keepLeft[4] = {-1, 0, 0, 0};
    f.device->SetClipPlane(0, keepLeft);
    f.device->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.f, 0);
    f.Quad(0, 0, 8, 8, 0xffffffff);
    EXPECT_EQ(f.Pixel(6, 4), 0xffffffffu);
}

} // namespace
