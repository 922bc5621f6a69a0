// Whole draws through the device: stream declarations, vertex and pixel shaders, rendering
// into a texture, indexed draws and their bounds, refused draws.
#include "d3d8_fixture.h"

#include <algorithm>
#include <cstring>
#include <string>

using bwtest::DeviceFixture;
using bwtest::DeviceOptions;

namespace {

// Token helpers for hand-written shaders.
DWORD Dst(DWORD type, DWORD reg, DWORD mask = 0xf, int shift = 0, bool sat = false) {
    // Bit 31 marks a parameter token, the write mask starts at bit 16 and the result shift is a
    // four-bit two's complement field at bit 24. A shift of 2 therefore means x4, and 15 (-1 in
    // four bits) means d2. Dst(D3DSPR_TEMP, 1, 0xf, 2) gives 0x820f0001.
    return 0x80000000u | type | (mask << 16) | (DWORD(shift & 0xf) << 24) |
           (sat ? D3DSPDM_SATURATE : 0) | reg;
}
// Modifier and swizzle are ORed in unshifted, so callers must pass constants already in their
// token position. The default swizzle has the same bits in vertex and pixel shaders, which lets
// one helper serve both.
DWORD Src(DWORD type, DWORD reg, DWORD mod = D3DSPSM_NONE, DWORD swizzle = D3DVS_NOSWIZZLE) {
    return 0x80000000u | type | swizzle | mod | reg;
}
DWORD Op(DWORD op) {
    return op;
}

// oPos = v0, oT0 = v1: positions already in clip space.
std::vector<DWORD> PassThroughVs() {
    // The program ends with the end token because CreateVertexShader receives a bare pointer and
    // no length.
    return {D3DVS_VERSION(1, 1),  Op(D3DSIO_MOV), Dst(D3DSPR_RASTOUT, D3DSRO_POSITION),
            Src(D3DSPR_INPUT, 0), Op(D3DSIO_MOV), Dst(D3DSPR_TEXCRDOUT, 0),
            Src(D3DSPR_INPUT, 1), D3DVS_END()};
}

// Offsets in a declaration follow from the order of its elements: v0 takes bytes 0 to 15 and v1
// bytes 16 to 23. This must stay in step with ClipVertex.
const DWORD kClipQuadDecl[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT4),
                               D3DVSD_REG(1, D3DVSDT_FLOAT2), D3DVSD_END()};

// Six packed floats, 24 bytes, laid out as kClipQuadDecl reads them; the size doubles as the
// stride of the draw.
struct ClipVertex {
    float x, y, z, w, u, v;
};

// Needs a vertex shader built on kClipQuadDecl to be current. A failed ASSERT here returns from
// this helper alone, and the calling test carries on.
void DrawClipQuad(IDirect3DDevice8* d) {
    // Clip-space y points up while v runs down the texture, so y = 1 is paired with v = 0 and the
    // first texel row lands at the top of the target. With w = 1 the perspective divide changes
    // nothing.
    ClipVertex q[4] = {{-1, 1, 0.5f, 1, 0, 0},
                       {1, 1, 0.5f, 1, 1, 0},
                       {1, -1, 0.5f, 1, 1, 1},
                       {-1, -1, 0.5f, 1, 0, 1}};
    ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(ClipVertex)), D3D_OK);
}

// Gives each test its own device with the pass-through vertex shader bound and the target cleared
// to opaque black, so a test has only to set up textures and pixel shading before calling
// DrawClipQuad.
class D3d8ShaderDraw : public ::testing::Test {
  protected:
    void SetUp() override {
        std::vector<DWORD> vs = PassThroughVs();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on a
        // valid vsHandle.
        ASSERT_EQ(f.device->CreateVertexShader(kClipQuadDecl, vs.data(), &vsHandle, 0), D3D_OK);
        f.device->SetVertexShader(vsHandle);
        // Depth is cleared to 1, behind the quads at 0.5. RunPs draws repeatedly without clearing
        // again; under Direct3D's default less-or-equal depth comparison a later quad at the same
        // depth still replaces the earlier one.
        f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.f, 0);
    }
    // Runs a pixel program over a full-target clip quad sampling `texel` on stage 0.
    uint32_t RunPs(const std::vector<DWORD>& ps, uint32_t texel, const float (*c)[4] = nullptr,
                   int constants = 0) {
        // With a single texel, all pixels of the quad sample the same value, so the result depends
        // on the program and not on coordinates or filtering.
        IDirect3DTexture8* t = f.MakeTexture(1, 1, {texel});
        f.device->SetTexture(0, t);
        DWORD handle = 0;
        // EXPECT is used because GoogleTest's ASSERT macros need a function returning void, and
        // this one returns the pixel.
        EXPECT_EQ(f.device->CreatePixelShader(ps.data(), &handle), D3D_OK);
        // Loads c0 upwards, four floats per register. A count of 0 leaves the constant registers
        // as they were.
        if (constants) f.device->SetPixelShaderConstant(0, c, DWORD(constants));
        f.device->SetPixelShader(handle);
        DrawClipQuad(f.device);
        // Handle 0 puts the fixed-function stages back, and it is set before the delete so that
        // the shader is not current when its handle goes away.
        f.device->SetPixelShader(0);
        f.device->DeletePixelShader(handle);
        // The quad has one colour throughout, so the choice of pixel is arbitrary.
        return f.Pixel(5, 5);
    }
    DeviceFixture f;
    DWORD vsHandle = 0;
};

// No pixel shader is bound here, so the fixed-function stages consume the oT0 that the vertex
// program wrote. The 2x2 texture is stretched over the whole target, and the four corner pixels
// must show the four texels in row order, which would expose a flipped or swapped axis.
TEST_F(D3d8ShaderDraw, VertexProgramFeedsTheStages) {
    IDirect3DTexture8* t = f.MakeTexture(2, 2, {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffffff});
    f.device->SetTexture(0, t);
    f.UseTexture();
    DrawClipQuad(f.device);
    EXPECT_EQ(f.Pixel(0, 0), 0xffff0000u);
    EXPECT_EQ(f.Pixel(15, 0), 0xff00ff00u);
    EXPECT_EQ(f.Pixel(0, 15), 0xff0000ffu);
    EXPECT_EQ(f.Pixel(15, 15), 0xffffffffu);
}

TEST_F(D3d8ShaderDraw, PixelShaderModifiersAndTheRangeClamp) {
    const DWORD ps = D3DPS_VERSION(1, 1);
    const DWORD tex0[] = {Op(D3DSIO_TEX), Dst(D3DSPR_TEXTURE, 0)};
    // Wraps a body with the version, a tex instruction that loads t0, and the end token, so the
    // bodies can read t0 straight away. The vector is returned by value and lives until the RunPs
    // call it is passed to has finished.
    auto program = [&](std::initializer_list<DWORD> body) {
        std::vector<DWORD> p{ps, tex0[0], tex0[1]};
        p.insert(p.end(), body);
        p.push_back(D3DPS_END());
        return p;
    };
    // c0 is 1 and c1 is 0.5 in all four components. The two rows match the count of 2 given to
    // RunPs.
    const float c[2][4] = {{1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 0.5f}};
    // mul_x4 r1 = 4, held at 1 by the [-1, 1] range; r0 = r1 - 0.5 = 0.5.
    EXPECT_EQ(RunPs(program({Op(D3DSIO_MUL), Dst(D3DSPR_TEMP, 1, 0xf, 2), Src(D3DSPR_CONST, 0),
                             Src(D3DSPR_CONST, 0), Op(D3DSIO_SUB), Dst(D3DSPR_TEMP, 0),
                             Src(D3DSPR_TEMP, 1), Src(D3DSPR_CONST, 1)}),
                    0xffffffff, c, 2),
              0x80808080u);
    // t0_bx2 of 0xc0: 2 * 0.753 - 1 = 0.506.
    EXPECT_EQ(
        RunPs(program({Op(D3DSIO_MOV), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEXTURE, 0, D3DSPSM_SIGN)}),
              0xc0c0c0c0, c, 2),
        0x81818181u);
    // 1 - t0 and -t0 + c0.
    EXPECT_EQ(
        RunPs(program({Op(D3DSIO_MOV), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEXTURE, 0, D3DSPSM_COMP)}),
              0xc0804000, c, 2),
        0x3f7fbfffu);
    // As c0 is 1, -t0 + c0 must equal the complement tested just before. By channel in ARGB order:
    // 255 - 0xc0 = 0x3f, 255 - 0x80 = 0x7f, 255 - 0x40 = 0xbf and 255 - 0 = 0xff.
    EXPECT_EQ(RunPs(program({Op(D3DSIO_ADD), Dst(D3DSPR_TEMP, 0),
                             Src(D3DSPR_TEXTURE, 0, D3DSPSM_NEG), Src(D3DSPR_CONST, 0)}),
                    0xc0804000, c, 2),
              0x3f7fbfffu);
    // _d2 and .a replicate.
    EXPECT_EQ(RunPs(program({Op(D3DSIO_MOV), Dst(D3DSPR_TEMP, 0, 0xf, 15),
                             Src(D3DSPR_TEXTURE, 0, D3DSPSM_NONE, D3DSP_REPLICATEALPHA)}),
                    0x80ff0000, c, 2),
              0x40404040u);
}

TEST_F(D3d8ShaderDraw, UnboundStageInAPixelShaderIsOpaqueBlack) {
    f.device->SetTexture(0, nullptr);
    const std::vector<DWORD> ps = {D3DPS_VERSION(1, 1), Op(D3DSIO_TEX),      Dst(D3DSPR_TEXTURE, 0),
                                   Op(D3DSIO_MOV),      Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEXTURE, 0),
                                   D3DPS_END()};
    DWORD handle = 0;
    ASSERT_EQ(f.device->CreatePixelShader(ps.data(), &handle), D3D_OK);
    f.device->SetPixelShader(handle);
    // SetUp left the target black, the very colour expected below. Clearing to white makes sure
    // the black comes from the draw.
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xffffffff, 1.f, 0);
    DrawClipQuad(f.device);
    EXPECT_EQ(f.Pixel(3, 3), 0xff000000u);
}

// A coordinate output written by the same plain copy of an input as a lower one is known as
// its copy (and a draw interpolates it once); anything else that may differ is not.
TEST(D3d8Pipeline, VertexProgramsKnowTheirCopiedCoordinateSets) {
    // Shared opening of all the programs below, followed by oT0 = v1 and then the writes of the
    // case.
    const DWORD pos[] = {Op(D3DSIO_MOV), Dst(D3DSPR_RASTOUT, D3DSRO_POSITION),
                         Src(D3DSPR_INPUT, 0)};
    // Builds one mov into a coordinate output. A src of 99 is a marker for temporary r0; other
    // values are input register numbers.
    auto movT = [](DWORD set, DWORD src, DWORD mask = 0xf, DWORD mod = D3DSPSM_NONE,
                   DWORD swizzle = D3DVS_NOSWIZZLE) {
        return std::vector<DWORD>{
            Op(D3DSIO_MOV), Dst(D3DSPR_TEXCRDOUT, set, mask),
            Src(src == 99 ? D3DSPR_TEMP : D3DSPR_INPUT, src == 99 ? 0 : src, mod, swizzle)};
    };
    // Two bits per destination component select its source, x in the lowest pair. y, x, z, w gives
    // 1 | 0 << 2 | 2 << 4 | 3 << 6 = 0xe1, where the identity is 0xe4.
    const DWORD yxzw = (1 << D3DVS_SWIZZLE_SHIFT) | (0 << (D3DVS_SWIZZLE_SHIFT + 2)) |
                       (2 << (D3DVS_SWIZZLE_SHIFT + 4)) | (3 << (D3DVS_SWIZZLE_SHIFT + 6));
    struct Case {
        const char* name;
        std::vector<std::vector<DWORD>> writes; // after oT0 = v1
        // Expected TexSetCopyOf(1): the index of the lower set it copies, or -1 when it must be
        // treated as independent.
        int copyOf1;
    };
    // The last two cases do end with the same values in both sets, yet -1 is expected: what counts
    // is the form of the write, not a proof that the values are equal. The others change the
    // source, the mask, the sign or the component order.
    const Case cases[] = {
        {"the same input", {movT(1, 1)}, 0},
        {"another input", {movT(1, 2)}, -1},
        {"fewer components", {movT(1, 1, 0x3)}, -1},
        {"negated", {movT(1, 1, 0xf, D3DSPSM_NEG)}, -1},
        {"swizzled", {movT(1, 1, 0xf, D3DSPSM_NONE, yxzw)}, -1},
        {"written twice", {movT(1, 1), movT(1, 1, 0x1)}, -1},
        {"through a temporary",
         {{Op(D3DSIO_MOV), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_INPUT, 1)}, movT(1, 99)},
         -1},
    };
    for (const Case& c : cases) {
        std::vector<DWORD> tokens = {D3DVS_VERSION(1, 1)};
        tokens.insert(tokens.end(), std::begin(pos), std::end(pos));
        const std::vector<DWORD> t0 = movT(0, 1);
        tokens.insert(tokens.end(), t0.begin(), t0.end());
        for (const std::vector<DWORD>& w : c.writes)
            tokens.insert(tokens.end(), w.begin(), w.end());
        tokens.push_back(D3DVS_END());
        std::string error;
        const auto program = bwd3d::CreateVertexProgram(tokens.data(), tokens.size(), &error);
        ASSERT_TRUE(program) << c.name << ": " << error;
        EXPECT_EQ(program->TexSetCopyOf(1), c.copyOf1) << c.name;
        // Set 0 has no lower set to copy, so it must stay at -1 even where set 1 is recognised as
        // its copy.
        EXPECT_EQ(program->TexSetCopyOf(0), -1) << c.name;
    }
}

// Two stages fed by one shared interpolation draw exactly what they draw from two separate
// ones carrying the same values: a turned, magnified footprint so that every lane differs.
TEST(D3d8Pipeline, CopiedCoordinateSetsDrawAsTwoSeparateOnes) {
    // frames[0] is the picture with separate inputs, frames[1] the one with a shared input.
    std::vector<uint32_t> frames[2];
    for (int shared = 0; shared < 2; ++shared) {
        DeviceOptions o;
        o.width = o.height = 40;
        DeviceFixture f(o);
        std::vector<uint32_t> a(64), b(64);
        // The seed restarts in each pass, so both devices get identical textures and the vertex
        // program is the sole difference between them. Unsigned overflow wraps, which keeps the
        // sequence well defined.
        uint32_t seed = 7;
        for (size_t i = 0; i < a.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            a[i] = seed;
            seed = seed * 1664525u + 1013904223u;
            // Texture b is opaque while a keeps its varying alpha, so the alpha sum in the pixel
            // shader saturates at 1.
            b[i] = seed | 0xff000000u;
        }
        f.device->SetTexture(0, f.MakeTexture(8, 8, a));
        f.device->SetTexture(1, f.MakeTexture(8, 8, b));
        for (DWORD s = 0; s < 2; ++s) {
            // Linear filtering blends neighbouring texels by fractional coordinates, so small
            // differences in interpolation can show up in the colours.
            f.device->SetTextureStageState(s, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
            f.device->SetTextureStageState(s, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
        }
        // oT1 is v1 again, or v2, which carries the same values.
        const DWORD decl[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT4),
                              D3DVSD_REG(1, D3DVSDT_FLOAT2), D3DVSD_REG(2, D3DVSDT_FLOAT2),
                              D3DVSD_END()};
        const DWORD vs[] = {D3DVS_VERSION(1, 1),
                            Op(D3DSIO_MOV),
                            Dst(D3DSPR_RASTOUT, D3DSRO_POSITION),
                            Src(D3DSPR_INPUT, 0),
                            Op(D3DSIO_MOV),
                            Dst(D3DSPR_TEXCRDOUT, 0),
                            Src(D3DSPR_INPUT, 1),
                            Op(D3DSIO_MOV),
                            Dst(D3DSPR_TEXCRDOUT, 1),
                            Src(D3DSPR_INPUT, shared ? 1u : 2u),
                            D3DVS_END()};
        // Both samples enter the result, so an error in either coordinate set changes the pixel.
        const DWORD ps[] = {D3DPS_VERSION(1, 1), Op(D3DSIO_TEX),         Dst(D3DSPR_TEXTURE, 0),
                            Op(D3DSIO_TEX),      Dst(D3DSPR_TEXTURE, 1), Op(D3DSIO_ADD),
                            Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEXTURE, 0), Src(D3DSPR_TEXTURE, 1),
                            D3DPS_END()};
        DWORD vsh = 0, psh = 0;
        ASSERT_EQ(f.device->CreateVertexShader(decl, vs, &vsh, 0), D3D_OK);
        ASSERT_EQ(f.device->CreatePixelShader(ps, &psh), D3D_OK);
        f.device->SetVertexShader(vsh);
        f.device->SetPixelShader(psh);
        f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.f, 0);
        // Eight floats, 32 bytes, matching v0, v1 and v2 in the declaration above.
        struct V {
            float x, y, z, w, u0, v0, u1, v1;
        };
        const float c = 0.6f, sn = 0.35f;
        V q[4];
        const float px[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
        for (int i = 0; i < 4; ++i) {
            // Rotates and scales the corner, then offsets it. The scale is sqrt(0.6² + 0.35²),
            // about 0.69, so an edge of length 2 spans about 1.39 texture widths: some 11 texels
            // over 40 pixels, hence magnification.
            const float u = 0.3f + c * px[i][0] - sn * px[i][1];
            const float v = 0.1f + sn * px[i][0] + c * px[i][1];
            // Unequal w: the coordinates are interpolated with perspective.
            const float w = i % 2 ? 1.f : 2.f;
            // Position is multiplied by w so that the divide restores the intended corner: for w =
            // 2, (-1, 1, 0.5) is stored as (-2, 2, 1). The coordinates are stored twice, which
            // gives v1 and v2 equal values.
            q[i] = V{px[i][0] * w, px[i][1] * w, 0.5f * w, w, u, v, u, v};
        }
        ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(V)), D3D_OK);
        frames[shared] = f.Pixels(f.backBuffer);
    }
    // The comparison is exact: sharing an interpolation may not change even the lowest bit of a
    // pixel.
    EXPECT_EQ(frames[0], frames[1]);
    // Guards against an empty success. If all pixels equalled the first, for instance because
    // nothing was drawn, the frames would match without proving anything.
    EXPECT_NE(std::count(frames[0].begin(), frames[0].end(), frames[0][0]),
              std::ptrdiff_t(frames[0].size()));
}

TEST(D3d8Pipeline, MalformedTokenStreamsAreRefusedAtCreation) {
    DeviceFixture f;
    DWORD handle = 0;
    const DWORD badDecl[] = {D3DVSD_REG(0, D3DVSDT_FLOAT3), D3DVSD_END()}; // no stream token
    // 9 is past D3DVSDT_SHORT4 (7), the last of the defined element types.
    const DWORD badType[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, 9), D3DVSD_END()};
    // Input registers run from v0 to v15, so 16 is the first one out of range.
    const DWORD badReg[] = {D3DVSD_STREAM(0), D3DVSD_REG(16, D3DVSDT_FLOAT3), D3DVSD_END()};
    const DWORD twice[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3),
                           D3DVSD_REG(0, D3DVSDT_FLOAT3), D3DVSD_END()};
    // Three constants from 94 would fill 94 to 96, one beyond the last of 96 registers. All twelve
    // data words are present, so the range is the sole reason to refuse it.
    const DWORD badConst[] = {D3DVSD_CONST(94, 3), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              D3DVSD_END()};
    // A null function is acceptable in itself, as the next test shows, so the refusal has to come
    // from the declaration.
    for (const DWORD* d : {badDecl, badType, badReg, twice, badConst})
        EXPECT_EQ(f.device->CreateVertexShader(d, nullptr, &handle, 0), D3DERR_INVALIDCALL);
    // Paired with a valid declaration below, so that the pixel shader version token is what gets
    // refused.
    const DWORD wrongVersion[] = {D3DPS_VERSION(1, 1), D3DVS_END()};
    EXPECT_EQ(f.device->CreateVertexShader(kClipQuadDecl, wrongVersion, &handle, 0),
              D3DERR_INVALIDCALL);
    const DWORD vsAsPs[] = {D3DVS_VERSION(1, 1), D3DPS_END()};
    EXPECT_EQ(f.device->CreatePixelShader(vsAsPs, &handle), D3DERR_INVALIDCALL);
    EXPECT_EQ(f.device->SetPixelShader(12345), D3DERR_INVALIDCALL);
    EXPECT_EQ(f.device->SetVertexShader(12345), D3DERR_INVALIDCALL);
}

TEST(D3d8Pipeline, DeclarationMapsStreamsAndConstants) {
    DeviceFixture f;
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.f, 0);
    // A declaration without a function: the fixed-function path reads v0 and v5 (diffuse)
    // from two streams; a constant block rides along.
    const DWORD decl[] = {D3DVSD_STREAM(0),
                          D3DVSD_REG(D3DVSDE_POSITION, D3DVSDT_FLOAT3),
                          D3DVSD_STREAM(1),
                          D3DVSD_SKIP(1),
                          D3DVSD_REG(D3DVSDE_DIFFUSE, D3DVSDT_D3DCOLOR),
                          D3DVSD_CONST(10, 1),
                          0x3f800000,
                          0x40000000,
                          0x40400000,
                          0x40800000,
                          D3DVSD_END()};
    DWORD handle = 0;
    ASSERT_EQ(f.device->CreateVertexShader(decl, nullptr, &handle, 0), D3D_OK);
    IDirect3DVertexBuffer8 *pos = nullptr, *col = nullptr;
    // Exactly four positions of 12 bytes. The refused draw at the end depends on this: starting at
    // vertex 1 it needs vertices 1 to 4, and there is no vertex 4.
    ASSERT_EQ(f.device->CreateVertexBuffer(4 * 12, 0, 0, D3DPOOL_MANAGED, &pos), D3D_OK);
    ASSERT_EQ(f.device->CreateVertexBuffer(4 * 8, 0, 0, D3DPOOL_MANAGED, &col), D3D_OK);
    // The test does not release these buffers itself; that is left to the fixture through its
    // owned list.
    f.owned.push_back(pos);
    f.owned.push_back(col);
    const float p[4][3] = {{-1, 1, .5f}, {1, 1, .5f}, {1, -1, .5f}, {-1, -1, .5f}};
    BYTE* data = nullptr;
    pos->Lock(0, 0, &data, 0);
    std::memcpy(data, p, sizeof p);
    pos->Unlock();
    col->Lock(0, 0, &data, 0);
    for (int i = 0; i < 4; ++i) {
        // The first word is the one D3DVSD_SKIP(1) steps over. Were the skip ignored, the filler
        // would turn up as the diffuse colour.
        DWORD pair[2] = {0xdeadbeef, 0xff336699};
        std::memcpy(data + 8 * i, pair, 8);
    }
    col->Unlock();
    f.device->SetStreamSource(0, pos, 12);
    f.device->SetStreamSource(1, col, 8);
    ASSERT_EQ(f.device->SetVertexShader(handle), D3D_OK);
    // Read after SetVertexShader, with no explicit constant upload in between, so the values can
    // come only from the declaration. 0x40800000 is 4.0, the w component.
    float c10[4] = {};
    f.device->GetVertexShaderConstant(10, c10, 1);
    EXPECT_EQ(c10[3], 4.f);
    ASSERT_EQ(f.device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2), D3D_OK);
    EXPECT_EQ(f.Pixel(8, 8), 0xff336699u);
    // A draw past the end of a stream is refused, not read.
    EXPECT_EQ(f.device->DrawPrimitive(D3DPT_TRIANGLEFAN, 1, 2), D3DERR_INVALIDCALL);
}

TEST(D3d8Pipeline, IndexedDrawsAndIndexBounds) {
    DeviceFixture f;
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.f, 0);
    bwtest::RhwVertex v[6] = {{0, 0, .5f, 1, 0xffff0000, 0, 0},  {8, 0, .5f, 1, 0xffff0000, 0, 0},
                              {0, 8, .5f, 1, 0xffff0000, 0, 0},  {8, 8, .5f, 1, 0xff00ff00, 0, 0},
                              {16, 8, .5f, 1, 0xff00ff00, 0, 0}, {8, 16, .5f, 1, 0xff00ff00, 0, 0}};
    IDirect3DVertexBuffer8* vb = nullptr;
    IDirect3DIndexBuffer8* ib = nullptr;
    ASSERT_EQ(f.device->CreateVertexBuffer(sizeof v, 0, bwtest::kRhwFvf, D3DPOOL_MANAGED, &vb),
              D3D_OK);
    // Room for twelve indices, of which six are filled. The refused draw below starts at 9 and
    // needs six, up to index 14.
    ASSERT_EQ(f.device->CreateIndexBuffer(12 * 4, 0, D3DFMT_INDEX32, D3DPOOL_MANAGED, &ib), D3D_OK);
    f.owned.push_back(vb);
    f.owned.push_back(ib);
    BYTE* data = nullptr;
    vb->Lock(0, 0, &data, 0);
    std::memcpy(data, v, sizeof v);
    vb->Unlock();
    // Relative to base vertex 3: the second triangle; then one index beyond the range.
    const uint32_t idx[6] = {0, 1, 2, 0, 1, 7};
    ib->Lock(0, 0, &data, 0);
    std::memcpy(data, idx, sizeof idx);
    ib->Unlock();
    f.device->SetStreamSource(0, vb, sizeof(bwtest::RhwVertex));
    // The base is added to each index: 0, 1, 2 fetch the green vertices 3, 4, 5, while 7 would
    // fetch vertex 10 of a buffer that holds six.
    f.device->SetIndices(ib, 3);
    f.device->SetVertexShader(bwtest::kRhwFvf);
    // The vertex range is declared as 0 to 2, so index 7 lies outside it, and the call as a whole
    // must still succeed.
    ASSERT_EQ(f.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 3, 0, 2), D3D_OK);
    EXPECT_EQ(f.Pixel(9, 9), 0xff00ff00u);
    // This pixel lies inside the red triangle of vertices 0 to 2, so it would turn red if the base
    // vertex were ignored.
    EXPECT_EQ(f.Pixel(1, 1), 0xff000000u);
    // Reading indices past the end of the buffer is refused.
    EXPECT_EQ(f.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 3, 9, 2), D3DERR_INVALIDCALL);
    // 16-bit indices from memory, strips.
    const uint16_t strip[4] = {0, 1, 2, 3};
    bwtest::RhwVertex s[4] = {{0, 12, .5f, 1, 0xff0000ff, 0, 0},
                              {4, 12, .5f, 1, 0xff0000ff, 0, 0},
                              {0, 16, .5f, 1, 0xff0000ff, 0, 0},
                              {4, 16, .5f, 1, 0xff0000ff, 0, 0}};
    // Taken in plain order, 0, 1, 2 is clockwise on screen but 1, 2, 3 is counter-clockwise.
    // Without the strip rule that flips odd triangles, this mode would cull the second one.
    f.device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    ASSERT_EQ(f.device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLESTRIP, 0, 4, 2, strip, D3DFMT_INDEX16,
                                               s, sizeof(bwtest::RhwVertex)),
              D3D_OK);
    // Both strip triangles keep the winding of the first, so neither is culled.
    EXPECT_EQ(f.Pixel(1, 13), 0xff0000ffu);
    // Lies below the diagonal from (4, 12) to (0, 16), in the second triangle; the pixel checked
    // before it lies in the first.
    EXPECT_EQ(f.Pixel(3, 15), 0xff0000ffu);
}

TEST(D3d8Pipeline, RenderToTextureAndSampleIt) {
    DeviceFixture f({8, 8});
    IDirect3DTexture8* rt = nullptr;
    ASSERT_EQ(f.device->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                      D3DPOOL_DEFAULT, &rt),
              D3D_OK);
    f.owned.push_back(rt);
    IDirect3DSurface8* level = nullptr;
    // GetSurfaceLevel adds a reference, which the Release at the end of the test gives back.
    ASSERT_EQ(rt->GetSurfaceLevel(0, &level), D3D_OK);
    ASSERT_EQ(f.device->SetRenderTarget(level, nullptr), D3D_OK);
    D3DVIEWPORT8 vp;
    f.device->GetViewport(&vp);
    // Setting a render target resets the viewport to cover it. A width of 8 would mean the back
    // buffer's viewport had survived.
    EXPECT_EQ(vp.Width, 4u);
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff0000ff, 1.f, 0);
    f.Quad(2, 0, 4, 4, 0xffff0000);
    EXPECT_EQ(f.Pixel(level, 0, 0), 0xff0000ffu);
    EXPECT_EQ(f.Pixel(level, 3, 3), 0xffff0000u);
    // Back to the back buffer; the texture shows the left half blue, the right half red.
    f.device->SetRenderTarget(f.backBuffer, nullptr);
    // Bound only after the back buffer is the target again, so the texture is not read and
    // rendered to at once.
    f.device->SetTexture(0, rt);
    f.UseTexture();
    // Each texel covers 2x2 pixels, so x = 1 falls in column 0 and x = 6 in column 3. White
    // vertices leave the texel colours as they are when modulated.
    f.Quad(0, 0, 8, 8, 0xffffffff);
    EXPECT_EQ(f.Pixel(1, 4), 0xff0000ffu);
    EXPECT_EQ(f.Pixel(6, 4), 0xffff0000u);
    f.device->SetTexture(0, nullptr);
    level->Release();
}

// A cleared texture added into a target (SRCCOLOR, ONE, as the demo accumulates its masks)
// must show every later write into it, whichever way it came: a draw, a partial clear, a
// lock or a copy. The colours' channels are 0 or 255, so each output channel is either the
// target's own (source 0) or 255. On an opaque target the untouched black adds nothing at
// all; on a translucent one it still raises the alpha.
TEST(D3d8Pipeline, ClearedTextureAddedUnderBlendShowsEveryLaterWrite) {
    constexpr int kSize = 32;
    enum Writer { kDraw, kPartialClear, kLock, kCopy, kNothing };
    for (uint32_t under : {0x80102030u, 0xff102030u})
        for (Writer w : {kDraw, kPartialClear, kLock, kCopy, kNothing}) {
            SCOPED_TRACE(testing::Message()
                         << "writer " << int(w) << ", target " << std::hex << under);
            // A new device for each combination keeps state or tracking left by one writer from
            // affecting the next.
            DeviceFixture f({kSize, kSize});
            IDirect3DTexture8* src = nullptr;
            ASSERT_EQ(f.device->CreateTexture(kSize, kSize, 1, D3DUSAGE_RENDERTARGET,
                                              D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &src),
                      D3D_OK);
            f.owned.push_back(src);
            IDirect3DSurface8* level = nullptr;
            ASSERT_EQ(src->GetSurfaceLevel(0, &level), D3D_OK);
            ASSERT_EQ(f.device->SetRenderTarget(level, nullptr), D3D_OK);
            // The full clear comes first because the case under test is a texture known to be one
            // colour that is then changed by a single later write.
            f.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.f, 0);
            switch (w) {
            case kDraw:
                f.Quad(9, 10, 13, 12, 0xffff0000);
                break;
            case kPartialClear: {
                D3DRECT r{20, 3, 23, 7};
                f.device->Clear(1, &r, D3DCLEAR_TARGET, 0xff00ff00, 1.f, 0);
                break;
            }
            case kLock: {
                D3DLOCKED_RECT lr;
                ASSERT_EQ(level->LockRect(&lr, nullptr, 0), D3D_OK);
                // Pitch counts bytes, so the row offset is applied to a byte pointer before the
                // cast; the index 5 then counts pixels. This changes one texel, at column 5 of row
                // 17.
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + 17 * lr.Pitch)[5] =
                    0xff0000ffu;
                level->UnlockRect();
                break;
            }
            case kCopy: {
                IDirect3DSurface8* image = nullptr;
                ASSERT_EQ(f.device->CreateImageSurface(2, 2, D3DFMT_A8R8G8B8, &image), D3D_OK);
                D3DLOCKED_RECT lr;
                ASSERT_EQ(image->LockRect(&lr, nullptr, 0), D3D_OK);
                for (int y = 0; y < 2; ++y)
                    for (int x = 0; x < 2; ++x)
                        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) +
                                                    y * lr.Pitch)[x] = 0xffffff00u;
                image->UnlockRect();
                POINT at{26, 24};
                // A null rectangle list with a count of 0 copies the whole 2x2 image.
                ASSERT_EQ(f.device->CopyRects(image, nullptr, 0, level, &at), D3D_OK);
                image->Release();
                break;
            }
            case kNothing:
                break;
            }
            // The source has to stop being the render target before it is sampled.
            f.device->SetRenderTarget(f.backBuffer, nullptr);
            f.device->Clear(0, nullptr, D3DCLEAR_TARGET, under, 1.f, 0);
            f.UseTexture();
            f.device->SetTexture(0, src);
            f.device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            f.device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCCOLOR);
            // The result is source * source + target, clamped. A source channel of 0 leaves the
            // target's value and one of 255 gives 255, so no rounding enters the expected values.
            f.device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
            f.Quad(0, 0, kSize, kSize, 0xffffffff);
            f.device->SetTexture(0, nullptr);
            // The expectation is built from the texels actually read back, so the check does not
            // need to know where each writer put its pixels.
            std::vector<uint32_t> texels = f.Pixels(level);
            std::vector<uint32_t> image = f.Pixels(f.backBuffer);
            int written = 0;
            for (size_t i = 0; i < texels.size(); ++i) {
                uint32_t want = 0;
                for (int shift = 0; shift < 32; shift += 8) {
                    uint32_t s = (texels[i] >> shift) & 0xff;
                    uint32_t d = (under >> shift) & 0xff;
                    // For the target 0x80102030, a red texel 0xffff0000 gives 0xffff2030, and an
                    // untouched 0xff000000 gives 0xff102030, where only the alpha has risen.
                    want |= (s == 255 ? 255u : d) << shift;
                }
                ASSERT_EQ(image[i], want) << "pixel " << i % kSize << ", " << i / kSize;
                // Alpha is masked off because the clear itself left it at 255; a nonzero colour is
                // what marks a later write.
                written += (texels[i] & 0xffffff) != 0;
            }
            // Makes sure the writer really changed the texture, since otherwise the comparison
            // would pass on the cleared contents alone. With kNothing the texture must still be
            // black.
            EXPECT_EQ(written > 0, w != kNothing);
            level->Release();
        }
}

} // namespace
