// Fog with a pixel shader bound blends the shader's result with FOGCOLOR, after it, by the
// vertex fog factor (fixed-function vertex fog or a vertex program's oFog) or by table fog;
// and lit vertices without a fog mode are fogged by their own specular alpha.
#include "d3d8_fixture.h"
#include "shader_tokens.h"

#include <algorithm>
#include <cmath>
#include <vector>

using bwtest::DeviceFixture;

namespace {

uint32_t Byte(float v) {
    return uint32_t(std::clamp(v, 0.f, 1.f) * 255.f + 0.5f);
}

constexpr D3DCOLOR kFogColor = 0xff2040ff; // r 0.125, g 0.25, b 1
// The pixel shader's colour, c0: r 1, g 0.5, b 0, a 0.5.
const float kShaderColor[4] = {1.f, 128 / 255.f, 0.f, 128 / 255.f};

// The shader's colour fogged by f; alpha is left alone.
uint32_t Fogged(float f) {
    const float g[3] = {32 / 255.f, 64 / 255.f, 1.f};
    uint32_t out = Byte(kShaderColor[3]) << 24;
    for (int i = 0; i < 3; ++i)
        out |= Byte(f * kShaderColor[i] + (1 - f) * g[i]) << (16 - 8 * i);
    return out;
}

DWORD F(float v) {
    DWORD d;
    std::memcpy(&d, &v, 4);
    return d;
}

// ps.1.1: r0 = c0.
DWORD ConstantShader(DeviceFixture& f) {
    using namespace tok;
    const std::vector<DWORD> ps = Ps({{D3DSIO_MOV, Dst(R(0)), Src(C(0))}});
    DWORD handle = 0;
    EXPECT_EQ(f.device->CreatePixelShader(ps.data(), &handle), D3D_OK);
    f.device->SetPixelShaderConstant(0, kShaderColor, 1);
    return handle;
}

struct XyzVertex {
    float x, y, z;
    D3DCOLOR c;
};

void Quad(DeviceFixture& f, float z) {
    const XyzVertex q[4] = {{-1, 1, z, 0xffffffff},
                            {1, 1, z, 0xffffffff},
                            {1, -1, z, 0xffffffff},
                            {-1, -1, z, 0xffffffff}};
    ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(XyzVertex)), D3D_OK);
}

TEST(D3d8FogAfterPixelShader, FixedFunctionVerticesVertexAndTableFog) {
    struct Case {
        const char* name;
        std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> states;
        float f;
    } cases[] = {
        {"fog off", {{D3DRS_FOGENABLE, FALSE}, {D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR}}, 1.f},
        // Camera depth 0.5 (identity transforms).
        {"vertex linear",
         {{D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR}, {D3DRS_FOGSTART, F(0.25f)}, {D3DRS_FOGEND, F(2)}},
         (2 - 0.5f) / 1.75f},
        {"vertex exp",
         {{D3DRS_FOGVERTEXMODE, D3DFOG_EXP}, {D3DRS_FOGDENSITY, F(2)}},
         std::exp(-1.f)},
        {"vertex exp2",
         {{D3DRS_FOGVERTEXMODE, D3DFOG_EXP2}, {D3DRS_FOGDENSITY, F(3)}},
         std::exp(-2.25f)},
        // Orthographic projection: the table distance is z / w = 0.5.
        {"table linear",
         {{D3DRS_FOGTABLEMODE, D3DFOG_LINEAR}, {D3DRS_FOGSTART, F(0)}, {D3DRS_FOGEND, F(0.8f)}},
         (0.8f - 0.5f) / 0.8f},
        {"table exp",
         {{D3DRS_FOGTABLEMODE, D3DFOG_EXP}, {D3DRS_FOGDENSITY, F(1)}},
         std::exp(-0.5f)},
    };
    for (const Case& c : cases) {
        DeviceFixture f({8, 8});
        f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
        f.device->SetPixelShader(ConstantShader(f));
        f.device->SetRenderState(D3DRS_FOGENABLE, TRUE);
        f.device->SetRenderState(D3DRS_FOGCOLOR, kFogColor);
        for (const auto& [state, value] : c.states)
            f.device->SetRenderState(state, value);
        f.device->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
        Quad(f, 0.5f);
        EXPECT_EQ(f.Pixel(4, 4), Fogged(c.f)) << c.name;
        EXPECT_EQ(f.Pixel(0, 7), Fogged(c.f)) << c.name;
    }
}

// A vertex program's oFog.x is the factor; a program that does not write it leaves no fog.
TEST(D3d8FogAfterPixelShader, VertexProgramOFog) {
    using namespace tok;
    const DWORD decl[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3),
                          D3DVSD_REG(5, D3DVSDT_D3DCOLOR), D3DVSD_END()};
    for (bool writesFog : {true, false}) {
        DeviceFixture f({8, 8});
        f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
        std::vector<DWORD> vs = writesFog ? Vs({{D3DSIO_MOV, Dst(OPos()), Src(tok::V(0))},
                                                {D3DSIO_MOV, Dst(OD(0)), Src(tok::V(5))},
                                                {D3DSIO_MOV, Dst(OFog(), kX), Src(C(0))}})
                                          : Vs({{D3DSIO_MOV, Dst(OPos()), Src(tok::V(0))},
                                                {D3DSIO_MOV, Dst(OD(0)), Src(tok::V(5))}});
        DWORD handle = 0;
        ASSERT_EQ(f.device->CreateVertexShader(decl, vs.data(), &handle, 0), D3D_OK);
        f.device->SetVertexShader(handle);
        const float c0[4] = {0.25f, 0, 0, 0};
        f.device->SetVertexShaderConstant(0, c0, 1);
        f.device->SetPixelShader(ConstantShader(f));
        f.device->SetRenderState(D3DRS_FOGENABLE, TRUE);
        f.device->SetRenderState(D3DRS_FOGCOLOR, kFogColor);
        Quad(f, 0.5f);
        EXPECT_EQ(f.Pixel(4, 4), Fogged(writesFog ? 0.25f : 1.f)) << writesFog;
    }
}

// The fog follows the shader's own result, texels included, and its factor varies across the
// triangle: a quad from depth 0 to depth 1 under linear fog 0..1 samples a white texture.
TEST(D3d8FogAfterPixelShader, FogsTheTexturedResultAcrossTheQuad) {
    using namespace tok;
    DeviceFixture f({8, 8});
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    IDirect3DTexture8* t = f.MakeTexture(1, 1, {0xffffffff});
    f.device->SetTexture(0, t);
    const std::vector<DWORD> ps = Ps({{D3DSIO_TEX, Dst(T(0))}, {D3DSIO_MOV, Dst(R(0)), Src(T(0))}});
    DWORD handle = 0;
    ASSERT_EQ(f.device->CreatePixelShader(ps.data(), &handle), D3D_OK);
    f.device->SetPixelShader(handle);
    f.device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    f.device->SetRenderState(D3DRS_FOGCOLOR, 0xff000000);
    f.device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    f.device->SetRenderState(D3DRS_FOGSTART, F(0));
    f.device->SetRenderState(D3DRS_FOGEND, F(1));
    struct TV {
        float x, y, z;
        float u, v;
    } q[4] = {{-1, 1, 0, 0, 0}, {1, 1, 1, 0, 0}, {1, -1, 1, 0, 0}, {-1, -1, 0, 0, 0}};
    f.device->SetVertexShader(D3DFVF_XYZ | D3DFVF_TEX1);
    ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(TV)), D3D_OK);
    // The factor is 1 - z, and z = x / 8 at the pixel centre x: whiter at the left.
    const uint32_t left = f.Pixel(1, 4), right = f.Pixel(6, 4);
    EXPECT_EQ(left & 0xff, (left >> 8) & 0xff);
    EXPECT_GT(left & 0xff, right & 0xff);
    EXPECT_EQ(left & 0xff, Byte(1.f - 1.f / 8.f));
    EXPECT_EQ(right & 0xff, Byte(1.f - 6.f / 8.f));
}

// Lit vertices with fog on and neither fog mode: the factor is the vertex's own specular
// alpha, as for unlit ones, not anything the lighting equations give.
TEST(D3d8FogAfterPixelShader, LitVerticesWithoutAFogModeUseTheirSpecularAlpha) {
    struct LV {
        float x, y, z;
        float nx, ny, nz;
        D3DCOLOR diffuse, specular;
    };
    for (bool lit : {true, false}) {
        DeviceFixture f({8, 8});
        f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
        f.device->SetRenderState(D3DRS_LIGHTING, lit);
        D3DMATERIAL8 m{};
        m.Specular = {0.f, 0.f, 0.f, 0.9f}; // an alpha that must not become the factor
        m.Emissive = {1.f, 1.f, 1.f, 1.f};
        f.device->SetMaterial(&m);
        f.device->SetRenderState(D3DRS_COLORVERTEX, FALSE);
        f.device->SetRenderState(D3DRS_FOGENABLE, TRUE);
        f.device->SetRenderState(D3DRS_FOGCOLOR, 0xff000000);
        const D3DCOLOR specular = 0x40000000; // factor 64 / 255
        const LV q[4] = {{-1, 1, .5f, 0, 0, -1, 0xffffffff, specular},
                         {1, 1, .5f, 0, 0, -1, 0xffffffff, specular},
                         {1, -1, .5f, 0, 0, -1, 0xffffffff, specular},
                         {-1, -1, .5f, 0, 0, -1, 0xffffffff, specular}};
        f.device->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR);
        ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(LV)), D3D_OK);
        // White (emissive, or the vertex colour) fogged towards black by 64 / 255.
        EXPECT_EQ(f.Pixel(4, 4) & 0xffffff, 0x404040u) << lit;
    }
}

} // namespace
