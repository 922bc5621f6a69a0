// The output merge: every blend factor and operation, depth functions on D16 and D24S8,
// the alpha test, stencil, the colour write mask, and the three target formats.
#include "d3d8_fixture.h"

#include <algorithm>
#include <cmath>

using bwtest::DeviceFixture;
using bwtest::DeviceOptions;

namespace {

// The two colours are picked so that neither wins in all channels. As r, g, b, a the target holds
// 160, 64, 32, 96 and the quad 48, 96, 144, 64: the target is larger in red and alpha, the quad in
// green and blue. Subtraction, min and max therefore show both of their outcomes in one pixel.
constexpr uint32_t kDst = 0x60a04020; // what the target holds before the blended quad
constexpr uint32_t kSrc = 0x40306090; // the quad's colour

// Returns one channel of an A8R8G8B8 colour scaled to [0, 1]. Channels 0, 1, 2 sit at shifts 16,
// 8, 0 and alpha at 24, so Ch(kSrc, 0) is 0x30 / 255, about 0.188.
float Ch(uint32_t c, int ch) { // 0 r, 1 g, 2 b, 3 a
    int shift = ch == 3 ? 24 : 16 - 8 * ch;
    return float((c >> shift) & 0xff) / 255.f;
}

// The reference for one blend factor in one channel, worked out from kSrc and kDst alone. The BOTH
// factors have no case here and would give -1, so a caller has to spell them out as the pair they
// stand for.
float Factor(DWORD f, int ch) {
    float sa = Ch(kSrc, 3), da = Ch(kDst, 3);
    switch (f) {
    case D3DBLEND_ZERO:
        return 0;
    case D3DBLEND_ONE:
        return 1;
    case D3DBLEND_SRCCOLOR:
        return Ch(kSrc, ch);
    case D3DBLEND_INVSRCCOLOR:
        return 1 - Ch(kSrc, ch);
    case D3DBLEND_SRCALPHA:
        return sa;
    case D3DBLEND_INVSRCALPHA:
        return 1 - sa;
    case D3DBLEND_DESTALPHA:
        return da;
    case D3DBLEND_INVDESTALPHA:
        return 1 - da;
    case D3DBLEND_DESTCOLOR:
        return Ch(kDst, ch);
    case D3DBLEND_INVDESTCOLOR:
        return 1 - Ch(kDst, ch);
    case D3DBLEND_SRCALPHASAT:
        // The saturating factor is the smaller of source alpha and inverse destination alpha for
        // colour, and 1 for alpha. Here that is min(64, 159) / 255, so the source alpha wins.
        return ch == 3 ? 1.f : std::min(sa, 1 - da);
    }
    return -1;
}

// Expected pixel for an additive blend; the other operations are checked against literals instead.
// With SRCCOLOR and ONE, red is 48 * 48 / 255 + 160 = 169.04, which gives 169.
uint32_t Blended(DWORD src, DWORD dst) {
    uint32_t out = 0;
    for (int ch = 0; ch < 4; ++ch) {
        float v = Ch(kSrc, ch) * Factor(src, ch) + Ch(kDst, ch) * Factor(dst, ch);
        // Clamp before the conversion, since a sum such as ONE plus ONE can pass 1 and would spill
        // into the next channel once shifted. Adding 0.5 turns the truncating cast into rounding
        // to nearest.
        uint32_t b = uint32_t(std::clamp(v, 0.f, 1.f) * 255.f + 0.5f);
        out |= b << (ch == 3 ? 24 : 16 - 8 * ch);
    }
    return out;
}

// Draws kSrc over a target cleared to kDst and reads back one covered pixel. The device is new on
// each call, so no render state carries over from one factor pair to the next.
uint32_t DrawBlended(DWORD src, DWORD dst, DWORD op = D3DBLENDOP_ADD) {
    DeviceFixture f({8, 8});
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kDst, 1.f, 0);
    f.device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    f.device->SetRenderState(D3DRS_SRCBLEND, src);
    f.device->SetRenderState(D3DRS_DESTBLEND, dst);
    f.device->SetRenderState(D3DRS_BLENDOP, op);
    f.Quad(0, 0, 8, 8, kSrc);
    return f.Pixel(5, 5);
}

TEST(D3d8OutputMerge, EveryBlendFactorOnBothSides) {
    const DWORD factors[] = {D3DBLEND_ZERO,         D3DBLEND_ONE,          D3DBLEND_SRCCOLOR,
                             D3DBLEND_INVSRCCOLOR,  D3DBLEND_SRCALPHA,     D3DBLEND_INVSRCALPHA,
                             D3DBLEND_DESTALPHA,    D3DBLEND_INVDESTALPHA, D3DBLEND_DESTCOLOR,
                             D3DBLEND_INVDESTCOLOR, D3DBLEND_SRCALPHASAT};
    // Each factor is tried on one side while the other side stays at ONE, so a mismatch points at
    // a single factor and the side it was used on.
    for (DWORD s : factors) {
        EXPECT_EQ(DrawBlended(s, D3DBLEND_ONE), Blended(s, D3DBLEND_ONE)) << "src " << s;
        EXPECT_EQ(DrawBlended(D3DBLEND_ONE, s), Blended(D3DBLEND_ONE, s)) << "dst " << s;
    }
    // The demo's pair: source times source plus destination.
    EXPECT_EQ(DrawBlended(D3DBLEND_SRCCOLOR, D3DBLEND_ONE),
              Blended(D3DBLEND_SRCCOLOR, D3DBLEND_ONE));
    // BOTHSRCALPHA overrides the destination factor; BOTHINVSRCALPHA the reverse.
    EXPECT_EQ(DrawBlended(D3DBLEND_BOTHSRCALPHA, D3DBLEND_ZERO),
              Blended(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA));
    // ZERO is passed as the destination factor so that ignoring the override would show. The
    // expected red is 48 * 191 / 255 + 160 * 64 / 255 = 76.1, so 76; with ZERO obeyed it would be
    // 36.
    EXPECT_EQ(DrawBlended(D3DBLEND_BOTHINVSRCALPHA, D3DBLEND_ZERO),
              Blended(D3DBLEND_INVSRCALPHA, D3DBLEND_SRCALPHA));
}

TEST(D3d8OutputMerge, BlendOperations) {
    // ONE/ONE: subtract and reverse subtract saturate at 0; min and max ignore factors.
    EXPECT_EQ(DrawBlended(D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_SUBTRACT), 0x00002070u);
    // Reverse subtract is destination minus source: red 160 - 48 = 112 (0x70) and alpha 96 - 64 =
    // 32 (0x20), while green and blue go below zero and clamp to 0.
    EXPECT_EQ(DrawBlended(D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT), 0x20700000u);
    // Both factors are ZERO, so an implementation that applied them would produce 0 here. Min
    // takes alpha and red from the quad, green and blue from the target; max takes the opposite.
    EXPECT_EQ(DrawBlended(D3DBLEND_ZERO, D3DBLEND_ZERO, D3DBLENDOP_MIN), 0x40304020u);
    EXPECT_EQ(DrawBlended(D3DBLEND_ZERO, D3DBLEND_ZERO, D3DBLENDOP_MAX), 0x60a06090u);
}

// Three side-by-side quads lie in front of, on and behind a cleared depth of 0.5, so a single
// frame shows all three outcomes of a comparison. The new depth is the left operand: LESS passes
// the quad at 0.25.
TEST(D3d8OutputMerge, DepthFunctionsOnD16AndD24S8) {
    struct Case {
        DWORD func;
        // Whether the quads at 0.25, 0.5 and 0.75 are drawn, in that order.
        bool lessPasses, equalPasses, greaterPasses;
    } cases[] = {
        {D3DCMP_NEVER, false, false, false},      {D3DCMP_LESS, true, false, false},
        {D3DCMP_EQUAL, false, true, false},       {D3DCMP_LESSEQUAL, true, true, false},
        {D3DCMP_GREATER, false, false, true},     {D3DCMP_NOTEQUAL, true, false, true},
        {D3DCMP_GREATEREQUAL, false, true, true}, {D3DCMP_ALWAYS, true, true, true},
    };
    // The EQUAL cases need the clear and the quad to turn 0.5 into the same stored integer, which
    // has to hold for 16 and for 24 bits of depth.
    for (D3DFORMAT fmt : {D3DFMT_D16, D3DFMT_D24S8}) {
        for (const Case& c : cases) {
            DeviceOptions o;
            o.depth = fmt;
            DeviceFixture f(o);
            f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 0.5f, 0);
            f.device->SetRenderState(D3DRS_ZFUNC, c.func);
            f.device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
            f.Quad(0, 0, 4, 16, 0xffff0000, 0.25f);
            f.Quad(4, 0, 8, 16, 0xff00ff00, 0.5f);
            f.Quad(8, 0, 12, 16, 0xff0000ff, 0.75f);
            EXPECT_EQ(f.Pixel(1, 1), c.lessPasses ? 0xffff0000u : 0xff000000u)
                << fmt << " " << c.func;
            EXPECT_EQ(f.Pixel(5, 1), c.equalPasses ? 0xff00ff00u : 0xff000000u)
                << fmt << " " << c.func;
            EXPECT_EQ(f.Pixel(9, 1), c.greaterPasses ? 0xff0000ffu : 0xff000000u)
                << fmt << " " << c.func;
        }
    }
}

TEST(D3d8OutputMerge, DepthWriteAndNoDepthBuffer) {
    DeviceFixture f;
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.f, 0);
    f.Quad(0, 0, 16, 16, 0xffff0000, 0.3f);
    f.Quad(0, 0, 16, 16, 0xff00ff00, 0.6f); // behind: rejected
    EXPECT_EQ(f.Pixel(8, 8), 0xffff0000u);
    f.device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    // If this quad wrote its 0.1, the next one at 0.2 would be rejected and the pixel would stay
    // blue. White shows that the stored depth is still 0.3.
    f.Quad(0, 0, 16, 16, 0xff0000ff, 0.1f); // in front, not written
    f.Quad(0, 0, 16, 16, 0xffffffff, 0.2f); // still in front of 0.3
    EXPECT_EQ(f.Pixel(8, 8), 0xffffffffu);
    // Without a depth surface the test is off whatever ZENABLE says.
    f.device->SetRenderTarget(nullptr, nullptr);
    // In Direct3D 8 a null render target keeps the current one, while a null depth surface
    // detaches the depth buffer. The quad at 0.9 would lose against the stored 0.3, so its colour
    // appears only if no test is made.
    f.device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    f.Quad(0, 0, 16, 16, 0xff123456, 0.9f);
    EXPECT_EQ(f.Pixel(8, 8), 0xff123456u);
}

// The quad's alpha of 0x80 is the left operand and the reference the right one. References 0x7f
// and 0x80 straddle the boundary: GREATER passes the first and fails the second.
TEST(D3d8OutputMerge, AlphaTest) {
    struct Case {
        DWORD func;
        DWORD ref;
        bool drawn;
    } cases[] = {{D3DCMP_GREATER, 0x7f, true},      {D3DCMP_GREATER, 0x80, false},
                 {D3DCMP_GREATEREQUAL, 0x80, true}, {D3DCMP_LESS, 0x80, false},
                 {D3DCMP_EQUAL, 0x80, true},        {D3DCMP_NEVER, 0, false}};
    for (const Case& c : cases) {
        DeviceFixture f({8, 8});
        f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.f, 0);
        f.device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        f.device->SetRenderState(D3DRS_ALPHAFUNC, c.func);
        f.device->SetRenderState(D3DRS_ALPHAREF, c.ref);
        f.Quad(0, 0, 8, 8, 0x80ffffff, 0.4f);
        EXPECT_EQ(f.Pixel(2, 2), c.drawn ? 0x80ffffffu : 0xff000000u) << c.func << " " << c.ref;
        // A pixel that fails the alpha test does not write depth either.
        f.device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        // This quad at 0.5 probes the depth left behind. If the first quad was drawn, its 0.4
        // rejects the green; if the alpha test discarded it, the cleared 1.0 is still there and
        // the green passes.
        f.Quad(0, 0, 8, 8, 0xff00ff00, 0.5f);
        EXPECT_EQ(f.Pixel(2, 2), c.drawn ? 0x80ffffffu : 0xff00ff00u);
    }
}

// Counts overlapping quads in the stencil, then uses the count to select where a later quad may
// draw. The counting quads have the clear colour, so they leave no visible trace and the later
// checks see only the selected half.
TEST(D3d8OutputMerge, StencilCountsAndMasks) {
    DeviceFixture f;
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xff000000,
                    1.f, 0);
    f.device->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    f.device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    f.device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
    // The pass operation runs for pixels that pass both the stencil and the depth test. With depth
    // writes off, both counting quads are compared with the cleared 1.0 and not with each other.
    f.device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    f.Quad(0, 0, 8, 16, 0xff000000);
    f.Quad(0, 0, 16, 16, 0xff000000);
    // Now stencil is 2 on the left half, 1 on the right: draw where it equals 2.
    f.device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    f.device->SetRenderState(D3DRS_STENCILREF, 2);
    f.device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    f.Quad(0, 0, 16, 16, 0xffffffff);
    EXPECT_EQ(f.Pixel(3, 3), 0xffffffffu);
    EXPECT_EQ(f.Pixel(12, 3), 0xff000000u);
    // Clearing only the stencil leaves depth; clearing only depth leaves the stencil.
    f.device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.f, 0);
    // Depth now holds 0, so the comparison is set to ALWAYS to leave the stencil as the sole
    // judge. Green on the left and black on the right show that the counts of 2 and 1 survived the
    // depth clear.
    f.device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    f.Quad(0, 0, 16, 16, 0xff00ff00);
    EXPECT_EQ(f.Pixel(3, 3), 0xff00ff00u);
    EXPECT_EQ(f.Pixel(12, 3), 0xff000000u);
}

TEST(D3d8OutputMerge, ColourWriteMask) {
    DeviceFixture f({8, 8});
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x11223344, 1.f, 0);
    f.device->SetRenderState(D3DRS_COLORWRITEENABLE,
                             D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_ALPHA);
    f.Quad(0, 0, 8, 8, 0xaabbccdd, 0.9f);
    // Alpha 0xaa and green 0xcc come from the quad; red 0x22 and blue 0x44 are left from the
    // clear.
    EXPECT_EQ(f.Pixel(1, 1), 0xaa22cc44u);
    // Writes off entirely: depth is still written.
    f.device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    f.Quad(0, 0, 8, 8, 0xffffffff, 0.2f);
    EXPECT_EQ(f.Pixel(1, 1), 0xaa22cc44u);
    f.device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xf);
    // The masked quad must have left 0.2 in the depth buffer, which rejects this one at 0.5. Had
    // it not, the stored depth would still be 0.9 and blue would appear.
    f.Quad(0, 0, 8, 8, 0xff0000ff, 0.5f);
    EXPECT_EQ(f.Pixel(1, 1), 0xaa22cc44u);
}

TEST(D3d8OutputMerge, TargetFormats) {
    {
        DeviceOptions o;
        o.format = D3DFMT_R5G6B5;
        DeviceFixture f(o);
        f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff0000ff, 1.f, 0);
        EXPECT_EQ(f.Pixel(0, 0), 0x001fu);
        f.Quad(0, 0, 8, 8, 0xff80ff00);
        // Red 0x80 becomes 128 * 31 / 255 = 15.56, rounded to 16, and full green becomes 63.
        // Truncation would give 15 for red.
        EXPECT_EQ(f.Pixel(2, 2), uint32_t((16u << 11) | (63u << 5)));
        // Blending reads the 565 value back.
        f.device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        f.device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
        f.device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
        f.Quad(0, 0, 8, 8, 0xff000000 | 0x0000ff);
        // Red and green get nothing from this quad, so they must come through the expansion and
        // the repacking unchanged at 16 and 63 while blue rises to 31.
        EXPECT_EQ(f.Pixel(2, 2), uint32_t((16u << 11) | (63u << 5) | 31u));
    }
    {
        DeviceOptions o;
        o.format = D3DFMT_X8R8G8B8;
        DeviceFixture f(o);
        f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00000000, 1.f, 0);
        // Destination alpha of an X8 target reads as 1.
        f.device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        f.device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_INVDESTALPHA);
        f.device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
        // With destination alpha read as 1 the source factor is 1 - 1 = 0 and white adds nothing.
        // If the cleared zero byte were used as alpha, the factor would be 1 and the pixel would
        // turn white. The check masks that byte off.
        f.Quad(0, 0, 8, 8, 0xffffffff);
        EXPECT_EQ(f.Pixel(2, 2) & 0x00ffffffu, 0u);
    }
}

} // namespace

namespace {

// Point sampling at texel centres takes the integer paths; linear filtering at the same
// centres gives the same texels through the float path. The images must be identical.
std::vector<uint32_t> TexturedPasses(DWORD filter) {
    // Texels come from a fixed seed through a generator that wraps at 32 bits, so both calls with
    // different filters draw the very same texture.
    DeviceFixture f({16, 16});
    std::vector<uint32_t> texels(16 * 16);
    uint32_t seed = 99;
    for (uint32_t& t : texels) {
        seed = seed * 1664525u + 1013904223u;
        t = seed;
    }
    IDirect3DTexture8* t = f.MakeTexture(16, 16, texels);
    // Both quads lie at depth 0.5. Detaching the depth surface keeps a depth test out of the
    // image, so the second quad blends over all of the first.
    f.device->SetRenderTarget(nullptr, nullptr);
    // All four stages share one texture and coordinate set 0, so every stage that samples does so
    // at the same texel centre with the same filter.
    for (DWORD s = 0; s < 4; ++s) {
        f.device->SetTexture(s, t);
        f.device->SetTextureStageState(s, D3DTSS_MAGFILTER, filter);
        f.device->SetTextureStageState(s, D3DTSS_MINFILTER, filter);
        f.device->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, 0);
    }
    // Half a texel. Pixel centres lie on whole coordinates, so pixel x gets u = x / 16 + 1 / 32,
    // the centre of texel x: 1 / 32 for pixel 0 and 31 / 32 for pixel 15. Without the shift,
    // linear filtering would mix neighbouring texels and the two images would differ for a reason
    // unrelated to the paths under test.
    const float h = 0.5f / 16;
    // A plain copy first: the destination for the blend.
    f.UseTexture();
    f.Quad(0, 0, 16, 16, 0xffffffff, 0.5f, h, h, 1 + h, 1 + h);
    // Then texture + texture (through TFACTOR subtraction) blended SRCCOLOR / ONE.
    f.device->SetRenderState(D3DRS_TEXTUREFACTOR, 0x40302010);
    f.device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    f.device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    f.device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
    // Stage 2 subtracts the factor from the sum of stage 1, so both the upper and the lower clamp
    // can come into play. If stage 0 passes on a red of 0x50, stage 1 makes it 0xa0 and stage 2
    // takes off 0x30, leaving 0x70.
    f.device->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_SUBTRACT);
    f.device->SetTextureStageState(2, D3DTSS_COLORARG1, D3DTA_CURRENT);
    f.device->SetTextureStageState(2, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    f.device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    f.device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCCOLOR);
    f.device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    f.Quad(0, 0, 16, 16, 0xffffffff, 0.5f, h, h, 1 + h, 1 + h);
    return f.Pixels(f.backBuffer);
}

TEST(D3d8OutputMerge, IntegerPathsMatchTheFloatPath) {
    std::vector<uint32_t> point = TexturedPasses(D3DTEXF_POINT);
    std::vector<uint32_t> linear = TexturedPasses(D3DTEXF_LINEAR);
    EXPECT_EQ(point, linear);
}

} // namespace

#include "format.h"
#include "output_merge.h"
#include "surface.h"

#include <limits>
#include <memory>
#include <random>

namespace {

using bwd3d::kLanes;
using bwd3d::MergeState;
using bwd3d::Surface;

// The reference comparison, with the new depth as a and the stored one as b. It works on quantised
// integers, so two different floats that land on the same stored step count as equal. ALWAYS is
// the fall-through.
bool Passes(DWORD func, uint32_t a, uint32_t b) {
    switch (func) {
    case D3DCMP_NEVER:
        return false;
    case D3DCMP_LESS:
        return a < b;
    case D3DCMP_EQUAL:
        return a == b;
    case D3DCMP_LESSEQUAL:
        return a <= b;
    case D3DCMP_GREATER:
        return a > b;
    case D3DCMP_NOTEQUAL:
        return a != b;
    case D3DCMP_GREATEREQUAL:
        return a >= b;
    }
    return true;
}

// Depths and slopes with the awkward values mixed in: outside [0, 1], on its ends, NaN,
// infinities, negative zero.
float AwkwardFloat(std::mt19937& rng, float spread) {
    // One draw in sixteen yields a special value, the rest are uniform in the given spread. A
    // plane takes three such draws, so about one in six has an awkward start or slope. The two
    // nextafter values are the nearest floats just above 1 and just below 0.
    const float inf = std::numeric_limits<float>::infinity();
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                              inf,
                              -inf,
                              -0.f,
                              0.f,
                              1.f,
                              std::nextafter(1.f, 2.f),
                              std::nextafter(0.f, -1.f),
                              1e30f};
    if (rng() % 16 == 0) return specials[rng() % std::size(specials)];
    return std::uniform_real_distribution<float>(-spread, spread)(rng);
}

// TestDepthPlane, and the depth write of DepthStencil after it (alone and fused with the test
// in TestWriteDepthPlane), against the plane as the
// header writes it, QuantiseDepthValue and the comparison itself, over every depth function on
// both formats. The stored depths sit one step either side of the plane's or on it, so that
// each comparison goes both ways; the target's last block row and column are cut short.
TEST(D3d8OutputMerge, DepthPlaneMatchesTheReference) {
    // Neither size is a multiple of 4. A block at x = 12 has two columns on the surface and a
    // block at y = 8 two rows, so cut blocks turn up among the random positions.
    constexpr int kW = 14, kH = 10;
    std::mt19937 rng(2024);
    for (D3DFORMAT format : {D3DFMT_D16, D3DFMT_D24S8}) {
        Surface depth(nullptr, kW, kH, format, 0, D3DPOOL_DEFAULT, nullptr);
        const bool d16 = format == D3DFMT_D16;
        const uint32_t zMax = bwd3d::DepthMax(format);
        // The comparison constants are consecutive, from NEVER at 1 to ALWAYS at 8, so counting
        // through them covers all eight.
        for (DWORD func = D3DCMP_NEVER; func <= D3DCMP_ALWAYS; ++func) {
            for (int round = 0; round < 400; ++round) {
                MergeState m;
                m.depth = &depth;
                // The test is off in rounds divisible by 13 and writes are off in those divisible
                // by 5. The periods share no factor, so all four combinations occur; rounds 0 and
                // 65 have both off.
                m.zTest = round % 13 != 0;
                m.zWrite = round % 5 != 0;
                m.zFunc = func;
                m.zMax = zMax;
                m.d16 = d16;
                const int bx = 4 * int(rng() % 4), by = 4 * int(rng() % 3);
                const float z0 = AwkwardFloat(rng, 1.5f), zdx = AwkwardFloat(rng, 0.05f),
                            zdy = AwkwardFloat(rng, 0.05f);
                // Distance from the plane's reference point to the first pixel of the block, up to
                // 7.875 pixels in steps of 1/8. The eighths are exact in binary: bx = 4 and a draw
                // of 12 give 4 - 1.5 = 2.5.
                const float fx = float(bx) - float(rng() % 64) / 8.f,
                            fy = float(by) - float(rng() % 64) / 8.f;
                // Depth at lane 0. The lanes add their own offsets to it below, and this split
                // must stay as it is: summing the terms in another order can round differently and
                // move a quantised depth by one step, which the exact comparisons would report.
                const float origin = z0 + zdx * fx + zdy * fy;
                uint32_t want[kLanes];
                uint32_t mask = 0;
                // A quarter of the rounds use the full block, a quarter one row of four lanes
                // (0xf00 is lanes 8 to 11, the third row), and half an arbitrary mask.
                switch (rng() % 4) {
                case 0:
                    mask = 0xffff;
                    break;
                case 1:
                    mask = 0xfu << (4 * (rng() % 4));
                    break;
                default:
                    mask = rng() & 0xffff;
                    break;
                }
                for (int i = 0; i < kLanes; ++i) {
                    const int x = bx + i % 4, y = by + i / 4;
                    const float z = origin + zdx * float(i & 3) + zdy * float(i >> 2);
                    want[i] = bwd3d::QuantiseDepthValue(z, zMax);
                    // Lanes past the edge have no memory behind them, so they leave the mask
                    // before anything is read or written for them. In a block at x = 12 these are
                    // lanes 2 and 3 of each row.
                    if (x >= kW || y >= kH) {
                        mask &= ~(1u << i);
                        continue;
                    }
                    const int step = int(rng() % 3) - 1;
                    // One stored depth in eight is arbitrary; the others sit within one step of
                    // the new depth. The sum is done in 64 signed bits because a depth of 0 less
                    // one step would wrap around as unsigned; the clamp makes it 0 again, an equal
                    // pair.
                    const uint32_t held = rng() % 8 == 0
                                              ? uint32_t(rng()) & zMax
                                              : uint32_t(std::clamp(int64_t(want[i]) + step,
                                                                    int64_t(0), int64_t(zMax)));
                    uint8_t* p = depth.Row(y) + x * depth.Bpp();
                    if (d16) {
                        const uint16_t v = uint16_t(held);
                        std::memcpy(p, &v, 2);
                    } else {
                        // Depth takes the upper 24 bits and the stencil the lower 8. The random
                        // stencil byte lets the later comparisons notice a depth write that
                        // disturbs it.
                        const uint32_t v = held << 8 | (rng() & 0xff);
                        std::memcpy(p, &v, 4);
                    }
                }
                // Snapshot of the whole surface, including any padding at the row ends. It serves
                // to show that the test alone writes nothing, as the base of the expected write,
                // and to restore the surface for the fused call.
                const std::vector<uint8_t> before(depth.Bits(),
                                                  depth.Bits() + size_t(depth.Pitch()) * kH);
                uint32_t wantPass = 0;
                for (int i = 0; i < kLanes; ++i) {
                    if (!(mask & (1u << i))) continue;
                    const uint8_t* p = depth.Row(by + i / 4) + (bx + i % 4) * depth.Bpp();
                    uint32_t held;
                    if (d16) {
                        uint16_t v;
                        std::memcpy(&v, p, 2);
                        held = v;
                    } else {
                        std::memcpy(&held, p, 4);
                        held >>= 8;
                    }
                    if (!m.zTest || Passes(func, want[i], held)) wantPass |= 1u << i;
                }
                uint32_t zi[kLanes];
                const uint32_t pass =
                    bwd3d::TestDepthPlane(m, z0, zdx, zdy, fx, fy, bx, by, mask, zi);
                SCOPED_TRACE(testing::Message()
                             << "format " << format << " func " << func << " round " << round
                             << " plane " << z0 << " " << zdx << " " << zdy);
                ASSERT_EQ(pass, wantPass);
                for (int i = 0; i < kLanes; ++i) {
                    // Depths are compared for lanes in the mask only; what the call leaves in the
                    // others is not part of the check.
                    if (mask & (1u << i)) {
                        ASSERT_EQ(zi[i], want[i]) << "lane " << i;
                    }
                }
                ASSERT_TRUE(std::equal(before.begin(), before.end(), depth.Bits()));

                // The write changes the depth of the passing lanes only, and no stencil bits.
                std::vector<uint8_t> after = before;
                // Depth is written only when the test is on as well. In round 13 writes are
                // enabled but the test is off, so the surface must stay as it was.
                if (m.zTest && m.zWrite)
                    for (int i = 0; i < kLanes; ++i) {
                        if (!(pass & (1u << i))) continue;
                        uint8_t* p = after.data() + size_t(by + i / 4) * size_t(depth.Pitch()) +
                                     (bx + i % 4) * depth.Bpp();
                        if (d16) {
                            const uint16_t v = uint16_t(want[i]);
                            std::memcpy(p, &v, 2);
                        } else {
                            uint32_t v;
                            std::memcpy(&v, p, 4);
                            v = want[i] << 8 | (v & 0xff);
                            std::memcpy(p, &v, 4);
                        }
                    }
                // The lanes have already been judged by the plane test, so the same mask has to
                // come back.
                ASSERT_EQ(bwd3d::DepthStencil(m, bx, by, zi, pass), pass);
                ASSERT_TRUE(std::equal(after.begin(), after.end(), depth.Bits()));

                // The two in one call, on a state built from render states as a draw's is.
                std::copy(before.begin(), before.end(), depth.Bits());
                auto st = std::make_unique<bwd3d::DeviceState>();
                st->rs[D3DRS_ZENABLE] = m.zTest ? D3DZB_TRUE : D3DZB_FALSE;
                st->rs[D3DRS_ZWRITEENABLE] = m.zWrite;
                st->rs[D3DRS_ZFUNC] = func;
                st->rs[D3DRS_COLORWRITEENABLE] = 0xf;
                const MergeState built = bwd3d::BuildMergeState(*st, nullptr, &depth);
                // The fused form gets the unreduced mask and must arrive at the same passing lanes
                // and the same bytes as the two separate calls.
                ASSERT_EQ(bwd3d::TestWriteDepthPlane(built, z0, zdx, zdy, fx, fy, bx, by, mask),
                          pass);
                ASSERT_TRUE(std::equal(after.begin(), after.end(), depth.Bits()));
            }
        }
    }
}

// With a stencil test the depth is only judged after it: every lane passes the plane test,
// with its depth still worked out.
TEST(D3d8OutputMerge, DepthPlaneLeavesStencilDrawsToTheLaterTest) {
    Surface depth(nullptr, 8, 8, D3DFMT_D24S8, 0, D3DPOOL_DEFAULT, nullptr);
    MergeState m;
    m.depth = &depth;
    m.zTest = true;
    // NEVER would reject all lanes if the plane test applied it, so getting the mask back whole
    // proves that the comparison was put off.
    m.zFunc = D3DCMP_NEVER;
    m.stencil = true;
    uint32_t zi[kLanes];
    EXPECT_EQ(bwd3d::TestDepthPlane(m, 0.5f, 0.f, 0.f, 0.f, 0.f, 4, 4, 0x0ff0, zi), 0x0ff0u);
    // Lane 5 is one of lanes 4 to 11 in the mask. With both slopes zero its depth is the plane's
    // 0.5.
    EXPECT_EQ(zi[5], bwd3d::QuantiseDepthValue(0.5f, m.zMax));
}

} // namespace

namespace {

using bwd3d::kLanes;
using bwd3d::MergeState;
using bwd3d::Surface;

// The comparisons are arranged so that NaN, for which v > 0 is false, becomes 0. A plain clamp
// would let it through to an integer conversion that is undefined for NaN.
float Saturated(float v) {
    return v > 0.f ? (v < 1.f ? v : 1.f) : 0.f;
}

// Rounds to nearest after saturating, so the result stays within 0 to 255: 0.5 gives 127.5 + 0.5 =
// 128.
uint32_t ByteOf(float v) {
    return uint32_t(Saturated(v) * 255.f + 0.5f);
}

// Blend factor for one channel, with s and d as r, g, b, a arrays. Anything without a case counts
// as ONE, so a blend added to the table below with another factor needs its own case here first.
float FactorOf(DWORD f, int ch, const float* s, const float* d) {
    switch (f) {
    case D3DBLEND_ZERO:
        return 0.f;
    case D3DBLEND_SRCCOLOR:
        return s[ch];
    case D3DBLEND_SRCALPHA:
        return s[3];
    case D3DBLEND_INVSRCALPHA:
        return 1.f - s[3];
    case D3DBLEND_DESTCOLOR:
        return d[ch];
    }
    return 1.f;
}

// WriteColor's block forms against the pixel formula, on both 32-bit formats: no blend and
// the ADD blends the demo uses (and one without a form of its own), every write mask kind,
// shader outputs outside [0, 1] and NaN, random lane masks, and blocks cut by the target's
// edges.
TEST(D3d8OutputMerge, ColourWritesMatchThePixelFormula) {
    constexpr int kW = 14, kH = 10;
    const struct {
        bool blend;
        DWORD src, dst;
    } blends[] = {{false, D3DBLEND_ONE, D3DBLEND_ZERO},
                  {true, D3DBLEND_SRCCOLOR, D3DBLEND_ONE},
                  {true, D3DBLEND_ONE, D3DBLEND_ONE},
                  {true, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
                  {true, D3DBLEND_DESTCOLOR, D3DBLEND_ZERO}};
    std::mt19937 rng(77);
    for (D3DFORMAT format : {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8}) {
        Surface target(nullptr, kW, kH, format, 0, D3DPOOL_DEFAULT, nullptr);
        for (const auto& b : blends) {
            // The bits are red 1, green 2, blue 4 and alpha 8: all channels, colour without alpha,
            // alpha alone, and red with blue.
            for (DWORD writeMask : {0xfu, 0x7u, 0x8u, 0x5u}) {
                auto st = std::make_unique<bwd3d::DeviceState>();
                st->rs[D3DRS_ALPHABLENDENABLE] = b.blend;
                st->rs[D3DRS_SRCBLEND] = b.src;
                st->rs[D3DRS_DESTBLEND] = b.dst;
                st->rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
                st->rs[D3DRS_COLORWRITEENABLE] = writeMask;
                const MergeState m = bwd3d::BuildMergeState(*st, &target, nullptr);
                // The pixel bits that must survive the write. The mask's bit order differs from
                // the pixel's byte order, so each channel is mapped by hand; a write mask of 0x5
                // gives 0xff00ff00.
                uint32_t keep = 0;
                if (!(writeMask & 1)) keep |= 0x00ff0000u;
                if (!(writeMask & 2)) keep |= 0x0000ff00u;
                if (!(writeMask & 4)) keep |= 0x000000ffu;
                if (!(writeMask & 8)) keep |= 0xff000000u;
                for (int round = 0; round < 60; ++round) {
                    // Random bytes fill the rows out to the pitch. On X8R8G8B8 this also puts
                    // noise into the unused byte, so a path that took it for alpha would be
                    // noticed.
                    for (int y = 0; y < kH; ++y)
                        for (int x = 0; x < target.Pitch(); ++x)
                            target.Row(y)[x] = uint8_t(rng());
                    const int bx = 4 * int(rng() % 4), by = 4 * int(rng() % 3);
                    float out[4][kLanes];
                    for (auto& ch : out)
                        for (float& v : ch)
                            v = AwkwardFloat(rng, 1.2f);
                    uint32_t mask = round % 3 == 0 ? 0xffff : rng() & 0xffff;
                    // The expected image is packed at kW pixels per row, while the target's rows
                    // are Pitch() bytes apart, hence the copy row by row.
                    std::vector<uint32_t> want(size_t(kW) * kH);
                    for (int y = 0; y < kH; ++y)
                        std::memcpy(&want[size_t(y) * kW], target.Row(y), 4 * kW);
                    for (int i = 0; i < kLanes; ++i) {
                        const int x = bx + i % 4, y = by + i / 4;
                        // Must come before the indexing into the expected image. A block at (12,
                        // 8) keeps at most lanes 0, 1, 4 and 5. The reduced mask is also the one
                        // handed to WriteColor.
                        if (x >= kW || y >= kH) mask &= ~(1u << i);
                        if (!(mask & (1u << i))) continue;
                        uint32_t& px = want[size_t(y) * kW + size_t(x)];
                        // The unused byte of X8R8G8B8 reads as full alpha. A pixel that is written
                        // with alpha masked off therefore ends with 0xff there, while a pixel
                        // outside the lane mask keeps its random byte.
                        const uint32_t old = format == D3DFMT_X8R8G8B8 ? px | 0xff000000u : px;
                        uint32_t bytes[4]; // r g b a
                        if (b.blend) {
                            float s[4], d[4];
                            for (int ch = 0; ch < 4; ++ch) {
                                // The source is saturated before it is multiplied, not just the
                                // sum. An output of 1.2 with a destination factor of 0.5 counts as
                                // 0.5, not 0.6.
                                s[ch] = Saturated(out[ch][i]);
                                const int shift = ch == 3 ? 24 : 16 - 8 * ch;
                                d[ch] = float((old >> shift) & 0xff) / 255.f;
                            }
                            // A second loop, because the alpha factors read s[3] for each channel
                            // and so need all four values in place first.
                            for (int ch = 0; ch < 4; ++ch)
                                bytes[ch] = ByteOf(s[ch] * FactorOf(b.src, ch, s, d) +
                                                   d[ch] * FactorOf(b.dst, ch, s, d));
                        } else {
                            for (int ch = 0; ch < 4; ++ch)
                                bytes[ch] = ByteOf(out[ch][i]);
                        }
                        const uint32_t c =
                            bytes[3] << 24 | bytes[0] << 16 | bytes[1] << 8 | bytes[2];
                        // With a write mask of 0x5, a new colour of 0x11223344 over 0xaabbccdd
                        // gives 0xaa22cc44: red and blue are new, alpha and green are kept.
                        px = (c & ~keep) | (old & keep);
                    }
                    bwd3d::WriteColor(m, bx, by, out, mask);
                    // The whole visible target is compared, not just the block, so a write that
                    // strays into a neighbouring block or a lane outside the mask fails too.
                    for (int y = 0; y < kH; ++y)
                        for (int x = 0; x < kW; ++x) {
                            uint32_t got;
                            std::memcpy(&got, target.Row(y) + 4 * x, 4);
                            ASSERT_EQ(got, want[size_t(y) * kW + size_t(x)])
                                << "format " << format << " blend " << b.src << "/" << b.dst
                                << " write mask " << writeMask << " round " << round << " at " << x
                                << ", " << y;
                        }
                }
            }
        }
    }
}

} // namespace
