// The fixed-function stage cascade: every colour operation against the documented formula,
// argument modifiers, TEMP, alpha operations, TFACTOR and a stage without a texture.
#include "d3d8_fixture.h"

#include <algorithm>
#include <cmath>
#include <functional>

using bwtest::DeviceFixture;

namespace {

// Draws quads through the fixed-function texture stages and compares a pixel with a value worked
// out on the CPU or written by hand. For the single-stage tests RunStage sets up stage 0 on a new
// device and returns the centre pixel; FromArgb turns the same input colours into floats for the
// formulas, and Byte turns a result back into a channel. The later tests set up their own devices
// for what one stage cannot show: TEMP, the end of the cascade, an unbound texture and the choice
// of coordinate set. Comparisons are exact, so rounding has to agree with the device to the last
// bit.
struct Rgba {
    float r, g, b, a;
};

Rgba FromArgb(uint32_t c) {
    return {float((c >> 16) & 0xff) / 255.f, float((c >> 8) & 0xff) / 255.f,
            float(c & 0xff) / 255.f, float(c >> 24) / 255.f};
}

uint32_t Byte(float v) {
    return uint32_t(std::clamp(v, 0.f, 1.f) * 255.f + 0.5f);
}

// Renders one full-target quad with stage 0 set up as given and returns the centre pixel.
struct StageCase {
    const char* name;
    DWORD op;
    // Works on one channel at a time. The arguments come as a1, a2, a0, while RunStage takes arg0
    // first. The whole texture and diffuse colours are passed as well for the operations that
    // blend by an alpha. The result may leave [0, 1]; the caller clamps it.
    std::function<float(float a1, float a2, float a0, const Rgba& tex, const Rgba& dif, int ch)>
        expect;
};

// The three alphas differ (0x80, 0x40, 0xc0), so an operation that blends by the wrong source's
// alpha gives another colour.
constexpr uint32_t kTexel = 0x80c04020;   // a 0.50 r 0.75 g 0.25 b 0.125
constexpr uint32_t kDiffuse = 0x4020a0f0; // a 0.25 r 0.125 g 0.63 b 0.94
constexpr uint32_t kFactor = 0xc0608030;

// A new device for each call keeps one case's stage states out of the next. Stage 1 stays at its
// default, disabled, so what stage 0 produces is what reaches the target.
uint32_t RunStage(DWORD op, DWORD arg0, DWORD arg1, DWORD arg2) {
    DeviceFixture f({8, 8});
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    // With a single texel the sample does not depend on the quad's coordinates.
    IDirect3DTexture8* t = f.MakeTexture(1, 1, {kTexel});
    f.device->SetTexture(0, t);
    f.device->SetRenderState(D3DRS_TEXTUREFACTOR, kFactor);
    f.device->SetTextureStageState(0, D3DTSS_COLOROP, op);
    f.device->SetTextureStageState(0, D3DTSS_COLORARG0, arg0);
    f.device->SetTextureStageState(0, D3DTSS_COLORARG1, arg1);
    f.device->SetTextureStageState(0, D3DTSS_COLORARG2, arg2);
    // Alpha is taken from the texture whatever the colour operation, so results carry 0x80 there
    // unless the operation writes alpha itself, as DOTPRODUCT3 does.
    f.device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    f.device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    f.Quad(0, 0, 8, 8, kDiffuse);
    return f.Pixel(4, 4);
}

// Runs each operation on the device and through its lambda with the same three colours. ADD, for
// example, gives red 0xc0 + 0x20 = 0xe0, green 0x40 + 0xa0 = 0xe0 and blue 0x20 + 0xf0, which
// clamps to 0xff: 0x80e0e0ff. SUBTRACT gives red 0xa0, while green and blue go negative and clamp
// to 0.
TEST(D3d8TextureStages, EveryColourOperationMatchesItsFormula) {
    using A = float;
    auto sat = [](float v) { return std::clamp(v, 0.f, 1.f); };
    const StageCase cases[] = {
        {"SELECTARG1", D3DTOP_SELECTARG1, [](A x, A, A, auto&, auto&, int) { return x; }},
        {"SELECTARG2", D3DTOP_SELECTARG2, [](A, A y, A, auto&, auto&, int) { return y; }},
        {"MODULATE", D3DTOP_MODULATE, [](A x, A y, A, auto&, auto&, int) { return x * y; }},
        {"MODULATE2X", D3DTOP_MODULATE2X, [](A x, A y, A, auto&, auto&, int) { return 2 * x * y; }},
        {"MODULATE4X", D3DTOP_MODULATE4X, [](A x, A y, A, auto&, auto&, int) { return 4 * x * y; }},
        {"ADD", D3DTOP_ADD, [](A x, A y, A, auto&, auto&, int) { return x + y; }},
        {"ADDSIGNED", D3DTOP_ADDSIGNED,
         [](A x, A y, A, auto&, auto&, int) { return x + y - 0.5f; }},
        {"ADDSIGNED2X", D3DTOP_ADDSIGNED2X,
         [](A x, A y, A, auto&, auto&, int) { return 2 * (x + y - 0.5f); }},
        {"SUBTRACT", D3DTOP_SUBTRACT, [](A x, A y, A, auto&, auto&, int) { return x - y; }},
        {"ADDSMOOTH", D3DTOP_ADDSMOOTH,
         [](A x, A y, A, auto&, auto&, int) { return x + y - x * y; }},
        {"BLENDDIFFUSEALPHA", D3DTOP_BLENDDIFFUSEALPHA,
         [](A x, A y, A, auto&, const Rgba& d, int) { return x * d.a + y * (1 - d.a); }},
        {"BLENDTEXTUREALPHA", D3DTOP_BLENDTEXTUREALPHA,
         [](A x, A y, A, const Rgba& t, auto&, int) { return x * t.a + y * (1 - t.a); }},
        {"BLENDFACTORALPHA", D3DTOP_BLENDFACTORALPHA,
         [](A x, A y, A, auto&, auto&, int) {
             // The factor's alpha is not among the lambda's parameters, so it is read from the
             // constant: 0xc0 / 255, about 0.75.
             float fa = float(kFactor >> 24) / 255.f;
             return x * fa + y * (1 - fa);
         }},
        {"BLENDTEXTUREALPHAPM", D3DTOP_BLENDTEXTUREALPHAPM,
         [](A x, A y, A, const Rgba& t, auto&, int) { return x + y * (1 - t.a); }},
        {"BLENDCURRENTALPHA", D3DTOP_BLENDCURRENTALPHA,
         // On stage 0, CURRENT is the diffuse colour.
         [](A x, A y, A, auto&, const Rgba& d, int) { return x * d.a + y * (1 - d.a); }},
        {"MODULATEALPHA_ADDCOLOR", D3DTOP_MODULATEALPHA_ADDCOLOR,
         [](A x, A y, A, const Rgba& t, auto&, int) { return x + t.a * y; }},
        {"MODULATECOLOR_ADDALPHA", D3DTOP_MODULATECOLOR_ADDALPHA,
         [](A x, A y, A, const Rgba& t, auto&, int) { return x * y + t.a; }},
        {"MODULATEINVALPHA_ADDCOLOR", D3DTOP_MODULATEINVALPHA_ADDCOLOR,
         [](A x, A y, A, const Rgba& t, auto&, int) { return (1 - t.a) * y + x; }},
        {"MODULATEINVCOLOR_ADDALPHA", D3DTOP_MODULATEINVCOLOR_ADDALPHA,
         [](A x, A y, A, const Rgba& t, auto&, int) { return (1 - x) * y + t.a; }},
        {"MULTIPLYADD", D3DTOP_MULTIPLYADD,
         [](A x, A y, A z, auto&, auto&, int) { return z + x * y; }},
        {"LERP", D3DTOP_LERP, [](A x, A y, A z, auto&, auto&, int) { return z * x + (1 - z) * y; }},
    };
    const Rgba tex = FromArgb(kTexel), dif = FromArgb(kDiffuse), fac = FromArgb(kFactor);
    for (const StageCase& c : cases) {
        // arg1 = texture, arg2 = diffuse, arg0 = factor.
        uint32_t got = RunStage(c.op, D3DTA_TFACTOR, D3DTA_TEXTURE, D3DTA_DIFFUSE);
        // Splits the arguments by channel in the order the formulas expect; the arrays must match
        // the arguments given to RunStage above.
        float ch1[3] = {tex.r, tex.g, tex.b}, ch2[3] = {dif.r, dif.g, dif.b},
              ch0[3] = {fac.r, fac.g, fac.b};
        // The alpha byte is the texel's own, 0x80, because RunStage selects it. The loop then
        // fills red at bit 16, green at bit 8 and blue at bit 0.
        uint32_t want = kTexel & 0xff000000u;
        for (int ch = 0; ch < 3; ++ch)
            want |= Byte(sat(c.expect(ch1[ch], ch2[ch], ch0[ch], tex, dif, ch))) << (16 - 8 * ch);
        EXPECT_EQ(got, want) << c.name;
    }
}

// Each channel is moved from [0, 1] to [-0.5, 0.5] before multiplying, and the sum is scaled by 4.
// These colours give about -1.17, which clamps to 0, so the alpha expected is 0 and not the 0x80
// that the alpha operation selects.
TEST(D3d8TextureStages, DotProduct3ReplicatesIntoAlpha) {
    uint32_t got = RunStage(D3DTOP_DOTPRODUCT3, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTA_DIFFUSE);
    Rgba t = FromArgb(kTexel), d = FromArgb(kDiffuse);
    float dot =
        4 * ((t.r - .5f) * (d.r - .5f) + (t.g - .5f) * (d.g - .5f) + (t.b - .5f) * (d.b - .5f));
    uint32_t b = Byte(dot);
    EXPECT_EQ(got, (b << 24) | (b << 16) | (b << 8) | b);
}

TEST(D3d8TextureStages, ArgumentModifiers) {
    // COMPLEMENT and ALPHAREPLICATE, alone and together.
    struct Case {
        DWORD arg;
        // COMPLEMENT turns c0, 40, 20 into 3f, bf, df. ALPHAREPLICATE puts the alpha, 0x80, into
        // all three channels, and with COMPLEMENT they become 0x7f. The top byte stays 0x80 in
        // every row, even for TFACTOR whose own alpha is 0xc0, because the modifiers are set on
        // the colour argument alone.
        uint32_t want;
    } cases[] = {
        {D3DTA_TEXTURE | D3DTA_COMPLEMENT, 0x803fbfdf},
        {D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, 0x80808080},
        {D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE | D3DTA_COMPLEMENT, 0x807f7f7f},
        {D3DTA_TFACTOR, 0x80608030},
        {D3DTA_SPECULAR, 0x80000000}, // no specular in the vertex: black
    };
    for (const Case& c : cases)
        EXPECT_EQ(RunStage(D3DTOP_SELECTARG1, D3DTA_CURRENT, c.arg, D3DTA_DIFFUSE), c.want)
            << std::hex << c.arg;
}

TEST(D3d8TextureStages, CascadeWithTempAndAlphaOps) {
    DeviceFixture f({8, 8});
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    // Each source has a colour channel to itself: texture 0 red, texture 1 green, the diffuse
    // colour blue. A term that is lost or added twice shows in its own channel.
    IDirect3DTexture8* t0 = f.MakeTexture(1, 1, {0xff200000});
    IDirect3DTexture8* t1 = f.MakeTexture(1, 1, {0x40004000});
    f.device->SetTexture(0, t0);
    f.device->SetTexture(1, t1);
    // Stage 0 writes texture 0 into TEMP; CURRENT stays diffuse. Stage 1 adds texture 1 to
    // CURRENT. Stage 2 adds TEMP. Alpha: stage 0 diffuse alpha, stage 1 modulate by texture.
    f.device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    f.device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    // Without this the red would replace the diffuse colour in CURRENT and the blue 0x10 would be
    // lost.
    f.device->SetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_TEMP);
    f.device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    f.device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    f.device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    f.device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    f.device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
    f.device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    f.device->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    f.device->SetTextureStageState(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
    // Stage 2 sets no alpha operation, and the default there is disabled, so the alpha from stage
    // 1 passes through unchanged.
    f.device->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_ADD);
    f.device->SetTextureStageState(2, D3DTSS_COLORARG1, D3DTA_TEMP);
    f.device->SetTextureStageState(2, D3DTSS_COLORARG2, D3DTA_CURRENT);
    f.Quad(0, 0, 8, 8, 0x80000010);
    // r: 0 + 0 + 0x20; g: 0x40; b: 0x10; alpha: 0x80 * 0x40 / 255 = 0x20.
    EXPECT_EQ(f.Pixel(3, 3), 0x20204010u);
    // Stage 2 disabled stops the cascade: stage 3's colour op is never reached.
    f.device->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
    // Were stage 3 reached, it would replace the colour with the factor. The pixel expected below
    // has lost its red as well, because TEMP was added by the stage now disabled; green and blue
    // from stage 1 remain.
    f.device->SetTextureStageState(3, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    f.device->SetTextureStageState(3, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    f.Quad(0, 0, 8, 8, 0x80000010);
    EXPECT_EQ(f.Pixel(3, 3), 0x20004010u);
}

TEST(D3d8TextureStages, UnboundStagePassesTheDiffuseColourOn) {
    DeviceFixture f({8, 8});
    // Cleared to white so that the background cannot pass for either quad's colour.
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xffffffff, 1.f, 0);
    // Texture plus diffuse has to come out as the plain diffuse colour. If the unbound texture
    // were read as the diffuse colour and then added, the result would be 0x2468ac.
    f.device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
    f.device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    f.device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    f.device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    f.device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    f.Quad(0, 0, 8, 8, 0x00123456);
    EXPECT_EQ(f.Pixel(1, 1), 0x00123456u);
    // A Gouraud pass taking its alpha from the unbound stage, or from the colour.
    f.device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    f.device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    // Alpha still names the unbound texture, yet the diffuse alpha 0x20 is expected.
    f.Quad(0, 0, 8, 8, 0x20654321);
    EXPECT_EQ(f.Pixel(1, 1), 0x20654321u);
    // This test never sets the texture factor, so its default of all ones supplies alpha 0xff
    // while the colour still comes from the vertices.
    f.device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    f.Quad(0, 0, 8, 8, 0x20654321);
    EXPECT_EQ(f.Pixel(1, 1), 0xff654321u);
}

TEST(D3d8TextureStages, TexCoordIndexPicksTheCoordinateSet) {
    DeviceFixture f({8, 8});
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    // Two texels; set 0 points at the left one, set 1 at the right one.
    IDirect3DTexture8* t = f.MakeTexture(2, 1, {0xffff0000, 0xff0000ff});
    f.device->SetTexture(0, t);
    f.UseTexture();
    // The fields must follow the order the vertex format fixes: position with rhw, then set 0,
    // then set 1. All four vertices share the same coordinates, so the whole quad samples a single
    // texel: u = 0.25 is the centre of the left one, 0.75 of the right one.
    struct V {
        float x, y, z, rhw, u0, v0, u1, v1;
    } q[4] = {{0, 0, .5f, 1, .25f, .5f, .75f, .5f},
              {8, 0, .5f, 1, .25f, .5f, .75f, .5f},
              {8, 8, .5f, 1, .25f, .5f, .75f, .5f},
              {0, 8, .5f, 1, .25f, .5f, .75f, .5f}};
    f.device->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_TEX2);
    f.device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(V));
    EXPECT_EQ(f.Pixel(2, 2), 0xffff0000u);
    // The same vertices are drawn again with just the index changed, so the change from red to
    // blue can only come from reading set 1.
    f.device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 1);
    f.device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(V));
    EXPECT_EQ(f.Pixel(2, 2), 0xff0000ffu);
}

} // namespace
