// Fixed-function lighting against the lighting equations worked by hand: emissive, global
// and per-light ambient, directional, point and spot lights with their attenuation and cone,
// specular highlights with and without the local viewer, the material sources and
// NORMALIZENORMALS. Every scene is symmetric about the quad's centre, so that the four
// vertices are lit alike and the whole quad takes one colour.
#include "d3d8_fixture.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

using bwtest::DeviceFixture;

namespace {

uint32_t Byte(float v) {
    return uint32_t(std::clamp(v, 0.f, 1.f) * 255.f + 0.5f);
}
uint32_t Pack(float r, float g, float b, float a) {
    return Byte(a) << 24 | Byte(r) << 16 | Byte(g) << 8 | Byte(b);
}

D3DCOLORVALUE Cv(float r, float g, float b, float a = 1.f) {
    return D3DCOLORVALUE{r, g, b, a};
}

D3DLIGHT8 Directional(D3DVECTOR dir, D3DCOLORVALUE diffuse) {
    D3DLIGHT8 l{};
    l.Type = D3DLIGHT_DIRECTIONAL;
    l.Direction = dir;
    l.Diffuse = diffuse;
    return l;
}

// A light on the quad's axis, 2 in front of it: every vertex (at (+-1, +-1, 0.5)) is sqrt(6)
// away and sees the light at N.L = 2 / sqrt(6) for the normal (0, 0, -1).
D3DLIGHT8 OnAxis(D3DLIGHTTYPE type, float a0, float a1, float a2, float range = 100.f) {
    D3DLIGHT8 l{};
    l.Type = type;
    l.Position = {0.f, 0.f, -1.5f};
    l.Direction = {0.f, 0.f, 1.f};
    l.Diffuse = Cv(1, 1, 1);
    l.Range = range;
    l.Attenuation0 = a0;
    l.Attenuation1 = a1;
    l.Attenuation2 = a2;
    l.Falloff = 1.f;
    return l;
}

struct Scene {
    const char* name;
    std::vector<D3DLIGHT8> lights;
    D3DMATERIAL8 material;
    std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> states;
    D3DVECTOR normal = {0.f, 0.f, -1.f};
    bool hasColors = false; // vertices carry diffuse 0x80ff8040 and specular 0x40204080
    float worldScale = 1.f;
    uint32_t want;
};

uint32_t Render(const Scene& s) {
    DeviceFixture f({8, 8});
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff0000ff, 1.f, 0);
    f.device->SetRenderState(D3DRS_LIGHTING, TRUE);
    // Back to the stage defaults: without a texture the stage passes the lit colour on.
    f.device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    f.device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    f.device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    for (size_t i = 0; i < s.lights.size(); ++i) {
        f.device->SetLight(DWORD(i), &s.lights[i]);
        f.device->LightEnable(DWORD(i), TRUE);
    }
    f.device->SetMaterial(&s.material);
    for (const auto& [state, value] : s.states)
        f.device->SetRenderState(state, value);
    // The world matrix scales x, y and z by worldScale and the object positions are that much
    // smaller, so the vertices land where they do without it while normals go through a
    // matrix that is not orthonormal.
    D3DMATRIX world{};
    world._11 = world._22 = world._33 = s.worldScale;
    world._44 = 1.f;
    f.device->SetTransform(D3DTS_WORLD, &world);
    struct V {
        float x, y, z, nx, ny, nz;
        D3DCOLOR diffuse, specular;
    };
    const D3DVECTOR n = s.normal;
    const float k = s.worldScale;
    // Positions in object space: the world matrix scales them by k, the view back by 1/k.
    V q[4] = {{-1 / k, 1 / k, 0.5f / k, n.x, n.y, n.z, 0x80ff8040, 0x40204080},
              {1 / k, 1 / k, 0.5f / k, n.x, n.y, n.z, 0x80ff8040, 0x40204080},
              {1 / k, -1 / k, 0.5f / k, n.x, n.y, n.z, 0x80ff8040, 0x40204080},
              {-1 / k, -1 / k, 0.5f / k, n.x, n.y, n.z, 0x80ff8040, 0x40204080}};
    if (s.hasColors) {
        f.device->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR);
        EXPECT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(V)), D3D_OK);
    } else {
        struct P {
            float x, y, z, nx, ny, nz;
        } p[4];
        for (int i = 0; i < 4; ++i)
            p[i] = {q[i].x, q[i].y, q[i].z, q[i].nx, q[i].ny, q[i].nz};
        f.device->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL);
        EXPECT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, p, sizeof(P)), D3D_OK);
    }
    // Every corner of the quad has the same colour: so must the pixels near them.
    const uint32_t centre = f.Pixel(4, 4);
    EXPECT_EQ(f.Pixel(0, 0), centre) << s.name;
    EXPECT_EQ(f.Pixel(7, 7), centre) << s.name;
    return centre;
}

D3DMATERIAL8 Material(D3DCOLORVALUE diffuse, D3DCOLORVALUE ambient = Cv(0, 0, 0, 0),
                      D3DCOLORVALUE specular = Cv(0, 0, 0, 0),
                      D3DCOLORVALUE emissive = Cv(0, 0, 0, 0), float power = 0.f) {
    return D3DMATERIAL8{diffuse, ambient, specular, emissive, power};
}

TEST(D3d8Lighting, AmbientEmissiveAndDirectionalLights) {
    const D3DLIGHT8 front = Directional({0, 0, 1}, Cv(1, 1, 1));
    const Scene scenes[] = {
        {"no lights, no material: black, alpha from the material",
         {},
         Material(Cv(0, 0, 0, 0.5f)),
         {},
         {0, 0, -1},
         false,
         1.f,
         Pack(0, 0, 0, 0.5f)},
        {"emissive",
         {},
         Material(Cv(0, 0, 0, 1), {}, {}, Cv(0.25f, 0.5f, 0.75f)),
         {},
         {0, 0, -1},
         false,
         1.f,
         Pack(0.25f, 0.5f, 0.75f, 1)},
        {"global ambient times material ambient",
         {},
         Material(Cv(0, 0, 0, 1), Cv(1, 0.5f, 0)),
         {{D3DRS_AMBIENT, 0xff404040}},
         {0, 0, -1},
         false,
         1.f,
         Pack(64 / 255.f, 0.5f * 64 / 255.f, 0, 1)},
        {"directional, facing the light",
         {front},
         Material(Cv(0.8f, 0.6f, 0.4f)),
         {},
         {0, 0, -1},
         false,
         1.f,
         Pack(0.8f, 0.6f, 0.4f, 1)},
        {"directional, normal at N.L = 0.8",
         {front},
         Material(Cv(0.8f, 0.6f, 0.4f)),
         {},
         {0, 0.6f, -0.8f},
         false,
         1.f,
         Pack(0.64f, 0.48f, 0.32f, 1)},
        {"directional, facing away",
         {front},
         Material(Cv(0.8f, 0.6f, 0.4f)),
         {},
         {0, 0, 1},
         false,
         1.f,
         Pack(0, 0, 0, 1)},
        {"light ambient, facing away",
         {[&] {
             D3DLIGHT8 l = front;
             l.Ambient = Cv(0.5f, 0.25f, 1.f);
             return l;
         }()},
         Material(Cv(1, 1, 1), Cv(0.5f, 1, 0.5f)),
         {},
         {0, 0, 1},
         false,
         1.f,
         Pack(0.25f, 0.25f, 0.5f, 1)},
        {"two lights add",
         {front, Directional({0, -1, 0}, Cv(0.5f, 0, 0))},
         Material(Cv(0.5f, 0.5f, 0.5f)),
         {},
         {0, 0.6f, -0.8f},
         false,
         1.f,
         Pack(0.5f * 0.8f + 0.5f * 0.5f * 0.6f, 0.4f, 0.4f, 1)},
        {"a light not enabled does not count",
         {},
         Material(Cv(1, 1, 1)),
         {},
         {0, 0, -1},
         false,
         1.f,
         Pack(0, 0, 0, 1)},
    };
    for (const Scene& s : scenes)
        EXPECT_EQ(Render(s), s.want) << s.name;
}

TEST(D3d8Lighting, PointAndSpotLights) {
    const float d = std::sqrt(6.f), nl = 2.f / d;
    // rho for every vertex: the cosine between the axis and the way to the vertex, 2 / sqrt(6).
    const float rho = 2.f / d;
    auto spot = [&](float theta, float phi, float falloff) {
        D3DLIGHT8 l = OnAxis(D3DLIGHT_SPOT, 1, 0, 0);
        l.Theta = theta;
        l.Phi = phi;
        l.Falloff = falloff;
        return l;
    };
    const float cosTheta = std::cos(0.25f), cosPhi = std::cos(0.8f);
    const float t = (rho - cosPhi) / (cosTheta - cosPhi);
    const D3DMATERIAL8 grey = Material(Cv(0.5f, 0.5f, 0.5f));
    auto g = [](float v) { return Pack(v, v, v, 1); };
    const Scene scenes[] = {
        {"point, constant attenuation",
         {OnAxis(D3DLIGHT_POINT, 1, 0, 0)},
         grey,
         {},
         {0, 0, -1},
         false,
         1.f,
         g(0.5f * nl)},
        {"point, linear attenuation",
         {OnAxis(D3DLIGHT_POINT, 0, 1, 0)},
         grey,
         {},
         {0, 0, -1},
         false,
         1.f,
         g(0.5f * nl / d)},
        {"point, quadratic attenuation",
         {OnAxis(D3DLIGHT_POINT, 0.5f, 0, 0.25f)},
         grey,
         {},
         {0, 0, -1},
         false,
         1.f,
         g(0.5f * nl / (0.5f + 0.25f * 6.f))},
        {"point, out of range: not even its ambient",
         {[&] {
             D3DLIGHT8 l = OnAxis(D3DLIGHT_POINT, 1, 0, 0, 2.f);
             l.Ambient = Cv(1, 1, 1);
             return l;
         }()},
         Material(Cv(0.5f, 0.5f, 0.5f), Cv(1, 1, 1)),
         {},
         {0, 0, -1},
         false,
         1.f,
         g(0)},
        {"spot, inside the inner cone",
         {spot(1.6f, 2.f, 1.f)},
         grey,
         {},
         {0, 0, -1},
         false,
         1.f,
         g(0.5f * nl)},
        {"spot, outside the outer cone",
         {spot(0.5f, 1.f, 1.f)},
         grey,
         {},
         {0, 0, -1},
         false,
         1.f,
         g(0)},
        {"spot, between the cones",
         {spot(0.5f, 1.6f, 1.f)},
         grey,
         {},
         {0, 0, -1},
         false,
         1.f,
         g(0.5f * nl * t)},
        {"spot, between the cones, falloff 2",
         {spot(0.5f, 1.6f, 2.f)},
         grey,
         {},
         {0, 0, -1},
         false,
         1.f,
         g(0.5f * nl * t * t)},
    };
    // The cone figures above use half angles of 0.25 and 0.8 radians.
    ASSERT_FLOAT_EQ(std::cos(0.5f * 0.5f), cosTheta);
    ASSERT_FLOAT_EQ(std::cos(1.6f * 0.5f), cosPhi);
    for (const Scene& s : scenes)
        EXPECT_EQ(Render(s), s.want) << s.name;
}

TEST(D3d8Lighting, SpecularHighlights) {
    D3DLIGHT8 front = Directional({0, 0, 1}, Cv(0, 0, 0));
    front.Specular = Cv(1, 1, 1);
    const D3DMATERIAL8 shiny =
        Material(Cv(0, 0, 0, 1), Cv(0, 0, 0), Cv(1, 0.5f, 0.25f), Cv(0, 0, 0), 10.f);
    // Non-local viewer: H = norm(L + (0, 0, -1)) = (0, 0, -1). Local viewer: each vertex at
    // (+-1, +-1, 0.5) looks back at the camera along -(+-1, +-1, 0.5) / 1.5, which gives
    // N.H = 2 / sqrt(6) for the normal (0, 0, -1).
    const float local = std::pow(2.f / std::sqrt(6.f), 10.f);
    const float tilted = std::pow(0.8f, 10.f);
    const Scene scenes[] = {
        {"off: no highlight", {front}, shiny, {}, {0, 0, -1}, false, 1.f, Pack(0, 0, 0, 1)},
        {"non-local viewer",
         {front},
         shiny,
         {{D3DRS_SPECULARENABLE, TRUE}, {D3DRS_LOCALVIEWER, FALSE}},
         {0, 0, -1},
         false,
         1.f,
         Pack(1, 0.5f, 0.25f, 1)},
        {"non-local viewer, tilted normal",
         {front},
         shiny,
         {{D3DRS_SPECULARENABLE, TRUE}, {D3DRS_LOCALVIEWER, FALSE}},
         {0, 0.6f, -0.8f},
         false,
         1.f,
         Pack(tilted, 0.5f * tilted, 0.25f * tilted, 1)},
        {"local viewer",
         {front},
         shiny,
         {{D3DRS_SPECULARENABLE, TRUE}},
         {0, 0, -1},
         false,
         1.f,
         Pack(local, 0.5f * local, 0.25f * local, 1)},
        {"facing away: no highlight",
         {front},
         shiny,
         {{D3DRS_SPECULARENABLE, TRUE}},
         {0, 0, 1},
         false,
         1.f,
         Pack(0, 0, 0, 1)},
    };
    for (const Scene& s : scenes)
        EXPECT_EQ(Render(s), s.want) << s.name;
}

TEST(D3d8Lighting, MaterialSourcesAndNormals) {
    const D3DLIGHT8 front = Directional({0, 0, 1}, Cv(1, 1, 1));
    const D3DLIGHT8 dim = Directional({0, 0, 1}, Cv(0.25f, 0.25f, 0.25f));
    // Vertex diffuse 0x80ff8040, vertex specular 0x40204080.
    const float dr = 1.f, dg = 128 / 255.f, db = 64 / 255.f, da = 128 / 255.f;
    const float sr = 32 / 255.f, sg = 64 / 255.f, sb = 128 / 255.f, sa = 64 / 255.f;
    const D3DMATERIAL8 m = Material(Cv(0.5f, 0.5f, 0.5f, 0.75f));
    const Scene scenes[] = {
        {"COLORVERTEX: diffuse from the vertex colour",
         {front},
         m,
         {},
         {0, 0, -1},
         true,
         1.f,
         Pack(dr, dg, db, da)},
        {"COLORVERTEX off: the material",
         {front},
         m,
         {{D3DRS_COLORVERTEX, FALSE}},
         {0, 0, -1},
         true,
         1.f,
         Pack(0.5f, 0.5f, 0.5f, 0.75f)},
        {"diffuse from colour 2",
         {front},
         m,
         {{D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR2}},
         {0, 0, -1},
         true,
         1.f,
         Pack(sr, sg, sb, sa)},
        {"colour 1 asked, the vertex has none: the material",
         {front},
         m,
         {},
         {0, 0, -1},
         false,
         1.f,
         Pack(0.5f, 0.5f, 0.5f, 0.75f)},
        {"emissive from colour 1",
         {},
         m,
         {{D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_COLOR1},
          {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL}},
         {0, 0, -1},
         true,
         1.f,
         Pack(dr, dg, db, 0.75f)},
        {"ambient from colour 2",
         {},
         m,
         {{D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_COLOR2}, {D3DRS_AMBIENT, 0xffffffff}},
         {0, 0, -1},
         true,
         1.f,
         Pack(sr, sg, sb, da)},
        {"a long normal, not normalised",
         {dim},
         Material(Cv(1, 1, 1)),
         {},
         {0, 0, -2},
         false,
         1.f,
         Pack(0.5f, 0.5f, 0.5f, 1)},
        {"a long normal, normalised",
         {dim},
         Material(Cv(1, 1, 1)),
         {{D3DRS_NORMALIZENORMALS, TRUE}},
         {0, 0, -2},
         false,
         1.f,
         Pack(0.25f, 0.25f, 0.25f, 1)},
        // A world scale of 2 shrinks normals by the inverse transpose: N.L halves.
        {"a scaling world matrix",
         {front},
         Material(Cv(1, 1, 1)),
         {},
         {0, 0, -1},
         false,
         2.f,
         Pack(0.5f, 0.5f, 0.5f, 1)},
        {"a scaling world matrix, normalised",
         {front},
         Material(Cv(1, 1, 1)),
         {{D3DRS_NORMALIZENORMALS, TRUE}},
         {0, 0, -1},
         false,
         2.f,
         Pack(1, 1, 1, 1)},
    };
    for (const Scene& s : scenes)
        EXPECT_EQ(Render(s), s.want) << s.name;
}

TEST(D3d8Lighting, LightingIsOnByDefaultAndSkipsPretransformedVertices) {
    DeviceFixture f({8, 8});
    DWORD lighting = FALSE;
    // The fixture turns it off; a fresh device after Reset has it on.
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 8;
    pp.BackBufferHeight = 8;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    ASSERT_EQ(f.device->Reset(&pp), D3D_OK);
    f.backBuffer->Release();
    f.backBuffer = nullptr;
    f.device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &f.backBuffer);
    f.device->GetRenderState(D3DRS_LIGHTING, &lighting);
    EXPECT_EQ(lighting, DWORD(TRUE));
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff0000ff, 1.f, 0);
    // Lit and without lights: black but for the (zero) material's alpha.
    struct V {
        float x, y, z;
        D3DCOLOR c;
    } q[4] = {{-1, 1, .5f, 0xffffffff},
              {1, 1, .5f, 0xffffffff},
              {1, -1, .5f, 0xffffffff},
              {-1, -1, .5f, 0xffffffff}};
    f.device->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(V)), D3D_OK);
    EXPECT_EQ(f.Pixel(4, 4), 0xff000000u); // the diffuse alpha comes from the vertex (COLOR1)
    // Pretransformed vertices keep their colour.
    f.Quad(0, 0, 8, 8, 0x80336699);
    EXPECT_EQ(f.Pixel(4, 4), 0x80336699u);
}

} // namespace
