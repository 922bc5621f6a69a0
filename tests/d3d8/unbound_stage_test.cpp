// A fixed-function stage whose texture is not set: each operation that reads the stage's
// texture (through an argument it uses, or by the texture's alpha) passes CURRENT on, colour
// and alpha each on its own; operations that do not read it are untouched.
#include "d3d8_fixture.h"

#include <algorithm>

using bwtest::DeviceFixture;

namespace {

// As alpha, red, green, blue this is 192, 96, 128, 48 against 64, 32, 160, 240 in kDiffuse. The
// two differ in each channel, so a stage that passes on the vertex colour instead of CURRENT fails
// whichever channel is looked at.
constexpr uint32_t kFactor = 0xc0608030;  // CURRENT after stage 0
constexpr uint32_t kDiffuse = 0x4020a0f0; // the vertices' colour
constexpr uint32_t kTexel = 0x80c04020;   // on stage 2 only, where a case asks for it

// Takes the channel out of an A8R8G8B8 value as a fraction of 255. The shift is 16, 8 and 0 for
// red, green and blue and 24 for alpha, so Ch(kFactor, 0) is 0x60 / 255, about 0.376.
float Ch(uint32_t c, int ch) { // 0 r, 1 g, 2 b, 3 a
    return float((c >> (ch == 3 ? 24 : 16 - 8 * ch)) & 0xff) / 255.f;
}
// Clamps first, so a sum above 1 saturates at 255 instead of spilling into the next channel once
// Pack shifts it. Adding 0.5 before the cast rounds to nearest: 45.18 gives 45.
uint32_t Byte(float v) {
    return uint32_t(std::clamp(v, 0.f, 1.f) * 255.f + 0.5f);
}
// Takes red first and alpha last, the channel order of Ch, although alpha ends up in the top byte.
uint32_t Pack(float r, float g, float b, float a) {
    return Byte(a) << 24 | Byte(r) << 16 | Byte(g) << 8 | Byte(b);
}

// Stage 0 selects TFACTOR into CURRENT; stage 1 (no texture) runs the case's operations.
uint32_t RunStage1(DWORD colorOp, DWORD arg0, DWORD arg1, DWORD arg2, DWORD alphaOp, DWORD aarg1,
                   DWORD aarg2) {
    // A new device for each case, so no stage state or texture carries over from the case before.
    DeviceFixture f({8, 8});
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    f.device->SetRenderState(D3DRS_TEXTUREFACTOR, kFactor);
    // Both colour and alpha of CURRENT are set to the factor here. This makes the expected value
    // of a passed-on stage simply kFactor, and distinct from the diffuse colour that CURRENT would
    // otherwise start from.
    f.device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    f.device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    f.device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    f.device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    f.device->SetTextureStageState(1, D3DTSS_COLOROP, colorOp);
    // Argument 0 is read only by the three-argument operations, MULTIPLYADD and LERP here. For the
    // others a case may put the texture in it to show that an unused argument does not trigger the
    // rule.
    f.device->SetTextureStageState(1, D3DTSS_COLORARG0, arg0);
    f.device->SetTextureStageState(1, D3DTSS_COLORARG1, arg1);
    f.device->SetTextureStageState(1, D3DTSS_COLORARG2, arg2);
    f.device->SetTextureStageState(1, D3DTSS_ALPHAOP, alphaOp);
    f.device->SetTextureStageState(1, D3DTSS_ALPHAARG1, aarg1);
    f.device->SetTextureStageState(1, D3DTSS_ALPHAARG2, aarg2);
    f.Quad(0, 0, 8, 8, kDiffuse);
    // A pixel well inside the quad, which covers the whole 8 x 8 target, so edge rules play no
    // part.
    return f.Pixel(4, 4);
}

TEST(D3d8UnboundStage, OperationsReadingTheTexturePassCurrentOn) {
    // Stage 1 sees the same value in CURRENT and in TFACTOR, so cur also supplies the factor's
    // channels in the expected values below.
    auto cur = [](int ch) { return Ch(kFactor, ch); };
    auto dif = [](int ch) { return Ch(kDiffuse, ch); };
    const DWORD T = D3DTA_TEXTURE, D = D3DTA_DIFFUSE, C = D3DTA_CURRENT, F = D3DTA_TFACTOR;
    const uint32_t passed = kFactor;
    // The rule depends on what the operation reads, not on what the arguments name. SELECTARG2
    // with the texture in argument 1 still gives diffuse, while BLENDTEXTUREALPHA passes CURRENT
    // on though neither argument is the texture, because it blends by the texture's alpha.
    // MODULATE of diffuse and factor is computed as usual: red 32 * 96 / 255 = 12, green 80, blue
    // 45. BLENDDIFFUSEALPHA weighs by 64 / 255: red (32 * 64 + 96 * 191) / 255 = 80.
    struct Case {
        const char* name;
        DWORD op, arg0, arg1, arg2;
        uint32_t rgb; // expected colour; alpha comes from CURRENT (alpha op SELECTARG1 CURRENT)
    } cases[] = {
        {"SELECTARG1 texture", D3DTOP_SELECTARG1, C, T, D, passed},
        {"SELECTARG1 complemented texture", D3DTOP_SELECTARG1, C, T | D3DTA_COMPLEMENT, D, passed},
        {"SELECTARG2 texture", D3DTOP_SELECTARG2, C, D, T, passed},
        {"SELECTARG2 of diffuse, texture unused", D3DTOP_SELECTARG2, C, T, D, kDiffuse},
        {"SELECTARG1 of diffuse, texture unused", D3DTOP_SELECTARG1, C, D, T, kDiffuse},
        {"MODULATE", D3DTOP_MODULATE, C, T, D, passed},
        {"MODULATE2X", D3DTOP_MODULATE2X, C, D, T, passed},
        {"ADD", D3DTOP_ADD, C, D, T, passed},
        {"ADDSIGNED", D3DTOP_ADDSIGNED, C, T, D, passed},
        {"SUBTRACT", D3DTOP_SUBTRACT, C, D, T, passed},
        {"ADDSMOOTH", D3DTOP_ADDSMOOTH, C, T, D, passed},
        {"BLENDDIFFUSEALPHA", D3DTOP_BLENDDIFFUSEALPHA, C, T, D, passed},
        {"BLENDTEXTUREALPHA without texture arguments", D3DTOP_BLENDTEXTUREALPHA, C, D, F, passed},
        {"BLENDTEXTUREALPHAPM without texture arguments", D3DTOP_BLENDTEXTUREALPHAPM, C, D, F,
         passed},
        {"MODULATEALPHA_ADDCOLOR", D3DTOP_MODULATEALPHA_ADDCOLOR, C, T, D, passed},
        {"DOTPRODUCT3", D3DTOP_DOTPRODUCT3, C, T, D, passed},
        {"MULTIPLYADD texture as arg0", D3DTOP_MULTIPLYADD, T, D, D, passed},
        {"LERP texture as arg0", D3DTOP_LERP, T, D, F, passed},
        {"MODULATE of diffuse and factor", D3DTOP_MODULATE, T, D, F,
         Pack(dif(0) * cur(0), dif(1) * cur(1), dif(2) * cur(2), 0)},
        {"BLENDDIFFUSEALPHA of diffuse and factor", D3DTOP_BLENDDIFFUSEALPHA, T, D, F,
         Pack(dif(0) * dif(3) + cur(0) * (1 - dif(3)), dif(1) * dif(3) + cur(1) * (1 - dif(3)),
              dif(2) * dif(3) + cur(2) * (1 - dif(3)), 0)},
    };
    for (const Case& c : cases) {
        const uint32_t got = RunStage1(c.op, c.arg0, c.arg1, c.arg2, D3DTOP_SELECTARG1, C, C);
        // The alpha operation selects CURRENT, so alpha is 0xc0 in each case, and the alpha byte
        // of c.rgb is masked off. That is why the Pack calls above can give 0 for it.
        EXPECT_EQ(got, (kFactor & 0xff000000u) | (c.rgb & 0xffffffu)) << c.name;
    }
}

// The reverse of the test above: the colour operation stays fixed and the alpha operation varies.
// In the last two cases alpha does not read the texture and is computed normally while colour is
// passed on, which shows that the two halves are decided separately.
TEST(D3d8UnboundStage, AlphaOperationsFollowTheSameRule) {
    const DWORD T = D3DTA_TEXTURE, D = D3DTA_DIFFUSE, C = D3DTA_CURRENT;
    const float ca = Ch(kFactor, 3), da = Ch(kDiffuse, 3);
    struct Case {
        const char* name;
        DWORD op, arg1, arg2;
        // The expected alpha as a plain byte, not yet shifted. The last case gives 192 * 64 / 255
        // = 48.19, so 48.
        uint32_t alpha;
    } cases[] = {
        {"SELECTARG1 texture", D3DTOP_SELECTARG1, T, D, kFactor >> 24},
        {"MODULATE texture", D3DTOP_MODULATE, T, D, kFactor >> 24},
        {"ADD texture", D3DTOP_ADD, D, T, kFactor >> 24},
        {"SELECTARG2 of diffuse, texture unused", D3DTOP_SELECTARG2, T, D, kDiffuse >> 24},
        {"MODULATE of diffuse and current", D3DTOP_MODULATE, D, C, Byte(ca * da)},
    };
    for (const Case& c : cases) {
        // The colour operation reads the texture too, so it passes CURRENT's colour on.
        const uint32_t got = RunStage1(D3DTOP_MODULATE, C, T, D, c.op, c.arg1, c.arg2);
        EXPECT_EQ(got, (c.alpha << 24) | (kFactor & 0xffffffu)) << c.name;
    }
}

// With stage 0 there is no earlier stage, and CURRENT is the diffuse colour. Passing it on
// therefore shows the vertex colour, alpha included, and that alpha must then serve as the blend
// factor.
TEST(D3d8UnboundStage, DefaultStatesShowVertexColourAndBlendByItsAlpha) {
    DeviceFixture f({8, 8});
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xffffffff, 1.f, 0);
    // Back to the device's stage defaults: MODULATE(TEXTURE, CURRENT), SELECTARG1(TEXTURE).
    f.device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    f.device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    f.device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
    f.device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    f.device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    // Covers the upper half only and is drawn before blending is enabled, so its pixel holds the
    // stage's result unchanged and the lower half stays white for the second quad.
    f.Quad(0, 0, 8, 4, 0x40123456);
    EXPECT_EQ(f.Pixel(2, 1), 0x40123456u);
    // Alpha blending of the untextured geometry over the white target.
    f.device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    f.device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    f.device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    f.Quad(0, 4, 8, 8, 0x80ff0000);
    const float a = Ch(0x80ff0000, 3);
    // Source times a plus white times 1 - a, with a = 128 / 255. Red stays 255, green and blue are
    // 127, and alpha, blended by the same factors, is 64.25 + 127 = 191.25, so 191: 0xbfff7f7f in
    // all.
    const uint32_t want = Pack(1.f * a + 1.f * (1 - a), 0.f * a + 1.f * (1 - a),
                               0.f * a + 1.f * (1 - a), a * a + 1.f * (1 - a));
    EXPECT_EQ(f.Pixel(2, 6), want);
}

// A missing texture on stage 0 must not affect stage 1. Stage 0 hands on the diffuse colour and
// stage 1 multiplies it by its own texel.
TEST(D3d8UnboundStage, TheRuleIsPerStage) {
    DeviceFixture f({8, 8});
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    // Stage 0 reads its (missing) texture; stage 1 has one and modulates CURRENT by it.
    f.device->SetTexture(1, f.MakeTexture(1, 1, {kTexel}));
    f.device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    f.device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    f.device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    f.device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    f.device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    f.device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    f.device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
    f.device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    f.device->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    f.device->SetTextureStageState(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
    // Stage 1 would use coordinate set 1 by default; this points it at set 0. The texture is a
    // single texel, so the exact coordinates do not matter.
    f.device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
    f.Quad(0, 0, 8, 8, kDiffuse);
    float ch[4];
    for (int c = 0; c < 4; ++c)
        ch[c] = Ch(kTexel, c) * Ch(kDiffuse, c);
    // Per channel, texel times diffuse: red 192 * 32 / 255 = 24, green 40, blue 30, alpha 32,
    // which is 0x2018281e.
    EXPECT_EQ(f.Pixel(3, 3), Pack(ch[0], ch[1], ch[2], ch[3]));
}

} // namespace
