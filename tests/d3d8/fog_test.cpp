// Fog: each vertex mode at known depths, range fog, the specular alpha of pretransformed
// vertices, table fog over z and over w, FOGCOLOR, and the fog of a vertex program's oFog.
// The result is f * colour + (1 - f) * fog colour, alpha untouched.
#include "d3d8_fixture.h"

#include <algorithm>
#include <cmath>
#include <vector>

using bwtest::DeviceFixture;

namespace {

// Clamps, then rounds to the nearest step: 0.5 gives 127.5 + 0.5 = 128.
uint32_t Byte(float v) {
    return uint32_t(std::clamp(v, 0.f, 1.f) * 255.f + 0.5f);
}

// Differs from kColor in red, green and blue, so a wrong factor shows in all three.
constexpr D3DCOLOR kFogColor = 0xff2040ff; // r 0.125, g 0.25, b 1
constexpr D3DCOLOR kColor = 0x80ff8000;    // a 0.5, r 1, g 0.5, b 0

// The colour kColor fogged by f.
uint32_t Fogged(float f) {
    // The same bytes as in kColor and kFogColor, written as fractions; change them together.
    const float c[3] = {1.f, 128 / 255.f, 0.f}, g[3] = {32 / 255.f, 64 / 255.f, 1.f};
    uint32_t out = 0x80000000u;
    // The shift puts red at bit 16, green at 8 and blue at 0. For f = 0.75 red is 0.75 * 255 +
    // 0.25 * 32 = 199, green 112 and blue 64, which gives 0x80c77040.
    for (int i = 0; i < 3; ++i)
        out |= Byte(f * c[i] + (1 - f) * g[i]) << (16 - 8 * i);
    return out;
}

// Passes a float as the bit pattern that float render states expect, so 1.0f becomes 0x3f800000.
DWORD F(float v) {
    DWORD d;
    std::memcpy(&d, &v, 4);
    return d;
}

// One fog set-up and the factor it must produce. The factor f is the share of the drawn colour
// that remains: 1 is no fog, 0 is pure fog colour.
struct FogCase {
    const char* name;
    std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> states;
    float f;
};

// Turns fog on first and applies the case's own states afterwards. The order matters: the "off"
// case switches FOGENABLE back to FALSE through its list.
void SetFog(DeviceFixture& f, const FogCase& c) {
    f.device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    f.device->SetRenderState(D3DRS_FOGCOLOR, kFogColor);
    for (const auto& [state, value] : c.states)
        f.device->SetRenderState(state, value);
}

// A transformed quad over the whole target at camera depth z (identity world and view).
void TransformedQuad(DeviceFixture& f, float z) {
    struct V {
        float x, y, z;
        D3DCOLOR c;
    } q[4] = {{-1, 1, z, kColor}, {1, 1, z, kColor}, {1, -1, z, kColor}, {-1, -1, z, kColor}};
    // The projection is left at identity as well, so corners at 1 and -1 meet the edges of the
    // target, w is 1 and z is also the depth.
    f.device->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(V)), D3D_OK);
}

TEST(D3d8Fog, VertexFogModesAtKnownDepths) {
    // The expected factors all follow from this depth. Linear is (end - z) / (end - start),
    // clamped to 0..1: from 0.75 to 2 it would be 1.2 and becomes 1, with an end of 0.4 it falls
    // below 0 and becomes 0. Exp is e^-(2 * 0.5); exp2 squares the product, e^-(1.5 * 1.5). Range
    // fog puts the distance 1.5 in place of z: (3 - 1.5) / 3 = 0.5.
    const float z = 0.5f;
    // Range fog: every corner is sqrt(1 + 1 + 0.25) = 1.5 from the eye.
    const FogCase cases[] = {
        {"off", {{D3DRS_FOGENABLE, FALSE}, {D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR}}, 1.f},
        {"linear 0..1",
         {{D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR}, {D3DRS_FOGSTART, F(0)}, {D3DRS_FOGEND, F(1)}},
         0.5f},
        {"linear 0.25..2",
         {{D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR}, {D3DRS_FOGSTART, F(0.25f)}, {D3DRS_FOGEND, F(2)}},
         (2 - z) / 1.75f},
        {"linear, nearer than the start",
         {{D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR}, {D3DRS_FOGSTART, F(0.75f)}, {D3DRS_FOGEND, F(2)}},
         1.f},
        {"linear, beyond the end",
         {{D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR}, {D3DRS_FOGSTART, F(0)}, {D3DRS_FOGEND, F(0.4f)}},
         0.f},
        {"exp", {{D3DRS_FOGVERTEXMODE, D3DFOG_EXP}, {D3DRS_FOGDENSITY, F(2)}}, std::exp(-1.f)},
        {"exp2", {{D3DRS_FOGVERTEXMODE, D3DFOG_EXP2}, {D3DRS_FOGDENSITY, F(3)}}, std::exp(-2.25f)},
        {"range, linear",
         {{D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR},
          {D3DRS_RANGEFOGENABLE, TRUE},
          {D3DRS_FOGSTART, F(0)},
          {D3DRS_FOGEND, F(3)}},
         0.5f},
        {"not range, linear",
         {{D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR}, {D3DRS_FOGSTART, F(0)}, {D3DRS_FOGEND, F(3)}},
         2.5f / 3.f},
    };
    for (const FogCase& c : cases) {
        // A new device for each case, so that states set by one case cannot leak into the next.
        DeviceFixture f({8, 8});
        f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
        SetFog(f, c);
        TransformedQuad(f, z);
        // For range fog this also shows that the factor comes from the vertices: the middle of the
        // quad is nearer the eye than its corners, yet takes the corners' factor.
        EXPECT_EQ(f.Pixel(4, 4), Fogged(c.f)) << c.name;
        EXPECT_EQ(f.Pixel(0, 7), Fogged(c.f)) << c.name;
    }
}

TEST(D3d8Fog, PretransformedVerticesFogByTheirSpecularAlpha) {
    DeviceFixture f({8, 8});
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    // An empty state list enables fog and sets its colour but chooses neither a vertex nor a table
    // mode, which is what brings the specular alpha into play. SetFog does not read the 0.
    SetFog(f, {"", {}, 0});
    // Positions are already in pixels, so 0 to 8 covers the target. The alpha of the specular
    // colour, 0x40, is the fog factor 64 / 255, about 0.25.
    struct V {
        float x, y, z, rhw;
        D3DCOLOR diffuse, specular;
    } q[4] = {{0, 0, .5f, 1, kColor, 0x40000000},
              {8, 0, .5f, 1, kColor, 0x40000000},
              {8, 8, .5f, 1, kColor, 0x40000000},
              {0, 8, .5f, 1, kColor, 0x40000000}};
    f.device->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR);
    ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(V)), D3D_OK);
    EXPECT_EQ(f.Pixel(4, 4), Fogged(64 / 255.f));
    // A vertex fog mode does not apply to them.
    f.device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(V)), D3D_OK);
    // Linear fog with the default range of 0 to 1 would have given 0.5 at this depth, so the
    // unchanged pixel shows that the mode was passed over.
    EXPECT_EQ(f.Pixel(4, 4), Fogged(64 / 255.f));
}

TEST(D3d8Fog, TableFogOverDepthAndOverW) {
    // The flag perspective chooses which of two quads is drawn, and with it whether the fog
    // distance is z / w or w. The expected f is worked out from that distance: 1 - 0.25 for linear
    // over z, (8 - 2) / 8 for linear over w.
    struct Case {
        const char* name;
        std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> states;
        bool perspective;
        float f;
    } cases[] = {
        // Orthographic (identity) projection: the distance is z / w = 0.25.
        {"linear over z",
         {{D3DRS_FOGTABLEMODE, D3DFOG_LINEAR}, {D3DRS_FOGSTART, F(0)}, {D3DRS_FOGEND, F(1)}},
         false,
         0.75f},
        {"exp over z",
         {{D3DRS_FOGTABLEMODE, D3DFOG_EXP}, {D3DRS_FOGDENSITY, F(2)}},
         false,
         std::exp(-0.5f)},
        {"exp2 over z",
         {{D3DRS_FOGTABLEMODE, D3DFOG_EXP2}, {D3DRS_FOGDENSITY, F(2)}},
         false,
         std::exp(-0.25f)},
        {"table mode wins over the vertex mode",
         {{D3DRS_FOGTABLEMODE, D3DFOG_LINEAR},
          {D3DRS_FOGVERTEXMODE, D3DFOG_EXP},
          {D3DRS_FOGSTART, F(0)},
          {D3DRS_FOGEND, F(1)}},
         false,
         0.75f},
        // Perspective projection: the distance is w = 2 (z / w would be 2 / 3).
        {"linear over w",
         {{D3DRS_FOGTABLEMODE, D3DFOG_LINEAR}, {D3DRS_FOGSTART, F(0)}, {D3DRS_FOGEND, F(8)}},
         true,
         0.75f},
        {"exp over w",
         {{D3DRS_FOGTABLEMODE, D3DFOG_EXP}, {D3DRS_FOGDENSITY, F(0.5f)}},
         true,
         std::exp(-1.f)},
    };
    for (const Case& c : cases) {
        DeviceFixture f({8, 8});
        f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
        f.device->SetRenderState(D3DRS_FOGENABLE, TRUE);
        f.device->SetRenderState(D3DRS_FOGCOLOR, kFogColor);
        // Applied after the common states, so a case's list has the last word.
        for (const auto& [state, value] : c.states)
            f.device->SetRenderState(state, value);
        if (c.perspective) {
            // A perspective projection from z = 1 to z = 4: a vertex at z = 2 has w = 2 and
            // depth 2 / 3.
            D3DMATRIX p{};
            // With the near plane at 1 and the far at 4, _33 is far / (far - near) and _43 is
            // -near times that. For z = 2 the result is 4/3, which divided by w = 2 is the depth 2
            // / 3.
            p._11 = p._22 = 1.f;
            p._33 = 4.f / 3.f;
            // Copies z into w. It is this that makes the projection a perspective one, and the fog
            // distance w.
            p._34 = 1.f;
            p._43 = -4.f / 3.f;
            f.device->SetTransform(D3DTS_PROJECTION, &p);
            // Corners at 2 and -2 are divided by w = 2 and land on the edges of the target.
            struct V {
                float x, y, z;
                D3DCOLOR c;
            } q[4] = {
                {-2, 2, 2, kColor}, {2, 2, 2, kColor}, {2, -2, 2, kColor}, {-2, -2, 2, kColor}};
            f.device->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
            ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(V)), D3D_OK);
        } else {
            TransformedQuad(f, 0.25f);
        }
        EXPECT_EQ(f.Pixel(4, 4), Fogged(c.f)) << c.name;
        EXPECT_EQ(f.Pixel(7, 0), Fogged(c.f)) << c.name;
    }
    // Pretransformed vertices: the distance is their z.
    DeviceFixture f({8, 8});
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    f.device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    f.device->SetRenderState(D3DRS_FOGCOLOR, kFogColor);
    f.device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
    f.device->SetRenderState(D3DRS_FOGSTART, F(0.f));
    f.device->SetRenderState(D3DRS_FOGEND, F(0.5f));
    // Linear fog from 0 to 0.5 at z = 0.125 gives (0.5 - 0.125) / 0.5 = 0.75.
    f.Quad(0, 0, 8, 8, kColor, 0.125f);
    EXPECT_EQ(f.Pixel(4, 4), Fogged(0.75f));
}

// Uses a quad whose w changes from left to right under exponential fog, where a factor worked out
// at the vertices and interpolated would differ visibly from one worked out at the pixel.
TEST(D3d8Fog, TableFogIsWorkedOutPerPixel) {
    DeviceFixture f({8, 8});
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    f.device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    f.device->SetRenderState(D3DRS_FOGCOLOR, kFogColor);
    f.device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_EXP);
    f.device->SetRenderState(D3DRS_FOGDENSITY, F(0.5f));
    D3DMATRIX p{};
    p._11 = p._22 = 1.f;
    p._33 = 4.f / 3.f;
    p._34 = 1.f;
    p._43 = -4.f / 3.f;
    f.device->SetTransform(D3DTS_PROJECTION, &p);
    // The left edge at w = 1.5, the right at w = 3.5, each at the target's edge. At pixel
    // x = 4, halfway across the screen, 1 / w is halfway between: w = 2.1.
    struct V {
        float x, y, z;
        D3DCOLOR c;
    } q[4] = {{-1.5f, 1.5f, 1.5f, kColor},
              {3.5f, 3.5f, 3.5f, kColor},
              {3.5f, -3.5f, 3.5f, kColor},
              {-1.5f, -1.5f, 1.5f, kColor}};
    f.device->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(V)), D3D_OK);
    // 1 / w, not w, is linear across the screen: the mean of 0.667 and 0.286 is 0.476, so w is 2.1
    // and the factor e^-1.05, about 0.35. Blending the edge factors 0.47 and 0.17 instead gives
    // about 0.32, or 0.38 with perspective correction.
    const float w = 1.f / (0.5f * (1.f / 1.5f + 1.f / 3.5f));
    EXPECT_EQ(f.Pixel(4, 4), Fogged(std::exp(-0.5f * w)));
}

TEST(D3d8Fog, VertexProgramFogComesFromOFog) {
    // Builds a destination token by hand: the top bit marks a parameter, the write mask sits at
    // bit 16 and the register number in the low bits. Mask 0xf writes all four components, 0x1
    // writes x alone.
    auto dst = [](DWORD type, DWORD reg, DWORD mask) {
        return 0x80000000u | type | (mask << 16) | reg;
    };
    auto src = [](DWORD type, DWORD reg) { return 0x80000000u | type | D3DVS_NOSWIZZLE | reg; };
    // Describes the vertex V below: three floats go to input v0, the colour to v5. The two must
    // change together.
    const DWORD decl[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3),
                          D3DVSD_REG(5, D3DVSDT_D3DCOLOR), D3DVSD_END()};
    for (bool writesFog : {true, false}) {
        // Two moves, v0 to the output position and v5 to the first output colour. The end token is
        // left off so that the fog move can still be appended.
        std::vector<DWORD> vs = {
            D3DVS_VERSION(1, 1),  D3DSIO_MOV, dst(D3DSPR_RASTOUT, D3DSRO_POSITION, 0xf),
            src(D3DSPR_INPUT, 0), D3DSIO_MOV, dst(D3DSPR_ATTROUT, 0, 0xf),
            src(D3DSPR_INPUT, 5)};
        if (writesFog)
            vs.insert(vs.end(),
                      {D3DSIO_MOV, dst(D3DSPR_RASTOUT, D3DSRO_FOG, 0x1), src(D3DSPR_CONST, 0)});
        vs.push_back(D3DVS_END());
        DeviceFixture f({8, 8});
        f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
        DWORD handle = 0;
        ASSERT_EQ(f.device->CreateVertexShader(decl, vs.data(), &handle, 0), D3D_OK);
        f.device->SetVertexShader(handle);
        // The x component is the fog factor for the program that copies c0 to oFog. The other
        // program does not read the constant.
        const float c0[4] = {0.25f, 0, 0, 0};
        f.device->SetVertexShaderConstant(0, c0, 1);
        f.device->SetRenderState(D3DRS_FOGENABLE, TRUE);
        f.device->SetRenderState(D3DRS_FOGCOLOR, kFogColor);
        struct V {
            float x, y, z;
            D3DCOLOR c;
        } q[4] = {
            {-1, 1, .5f, kColor}, {1, 1, .5f, kColor}, {1, -1, .5f, kColor}, {-1, -1, .5f, kColor}};
        ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(V)), D3D_OK);
        // A program that leaves oFog unwritten counts as factor 1, so the colour stays unfogged
        // although fog is enabled.
        EXPECT_EQ(f.Pixel(4, 4), Fogged(writesFog ? 0.25f : 1.f)) << writesFog;
    }
}

} // namespace
