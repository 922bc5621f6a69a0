// Arguments the device takes as Windows does: Clear's count and rectangles, viewports whose
// depth range leaves [0, 1], declarations that must fill what a vertex program reads, and
// BLENDCURRENTALPHA on the first stage.
#include "d3d8_fixture.h"

#include <algorithm>
#include <limits>

using bwtest::DeviceFixture;

namespace {

// Matches the whole 32-bit pixel, alpha included, so a pixel that is off in just one channel
// counts for neither colour.
int CountOf(const std::vector<uint32_t>& pixels, uint32_t value) {
    return int(std::count(pixels.begin(), pixels.end(), value));
}

TEST(D3d8CallArguments, ClearCountAndRectangles) {
    // The right and bottom sides are exclusive: {4, 4, 8, 6} is 4 wide and 2 high, 8 pixels. The
    // rectangles do not overlap, so clearing both gives 4 + 8.
    const D3DRECT rects[2] = {{0, 0, 2, 2}, {4, 4, 8, 6}};
    struct Case {
        const char* name;
        DWORD count;
        const D3DRECT* rects;
        int cleared; // pixels of the 8 x 8 target that take the new colour
        HRESULT hr;
    } cases[] = {
        {"no count, no rectangles: the viewport", 0, nullptr, 64, D3D_OK},
        {"a count without rectangles: the viewport", 1, nullptr, 64, D3D_OK},
        {"rectangles with a count of 0: nothing", 0, rects, 0, D3D_OK},
        {"one rectangle", 1, rects, 4, D3D_OK},
        {"two rectangles", 2, rects, 4 + 8, D3D_OK},
    };
    for (const Case& c : cases) {
        DeviceFixture f({8, 8});
        // Paints the whole target opaque black first, so the pixels that the tested Clear leaves
        // alone can be counted as well.
        f.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.f, 0);
        EXPECT_EQ(f.device->Clear(c.count, c.rects, D3DCLEAR_TARGET, 0xff00ff00, 1.f, 0), c.hr)
            << c.name;
        const std::vector<uint32_t> px = f.Pixels(f.backBuffer);
        EXPECT_EQ(CountOf(px, 0xff00ff00), c.cleared) << c.name;
        // Together with the count above this accounts for all 64 pixels; a pixel of some third
        // colour would make one of the two fail.
        EXPECT_EQ(CountOf(px, 0xff000000), 64 - c.cleared) << c.name;
    }
}

struct XyzVertex {
    float x, y, z;
    D3DCOLOR c;
};

// A quad over the whole target at clip depth z (identity transforms, w = 1).
void DepthQuad(DeviceFixture& f, float z, D3DCOLOR c) {
    // Runs clockwise on screen from the top left corner, the winding that Direct3D's default
    // culling keeps.
    XyzVertex q[4] = {{-1, 1, z, c}, {1, 1, z, c}, {1, -1, z, c}, {-1, -1, z, c}};
    f.device->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    // ASSERT_EQ returns from this helper only, so after a failed draw the caller still goes on to
    // its pixel check.
    ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(XyzVertex)), D3D_OK);
}

TEST(D3d8CallArguments, ViewportDepthBeyondOneIsAcceptedAndDepthClamps) {
    struct Case {
        const char* name;
        float minZ, maxZ;
        float clearZ;
        DWORD zfunc;
        float z; // the quad's clip depth
        bool drawn;
    } cases[] = {
        // 0.1 maps to 0.75, behind a depth of 0.5 (a range cut to [0, 1] would give 0.1).
        {"scaled by the range", 0.f, 7.5f, 0.5f, D3DCMP_LESS, 0.1f, false},
        {"scaled by the range, in front", 0.f, 7.5f, 0.8f, D3DCMP_LESS, 0.1f, true},
        // 0.5 maps to 3.75, clamped to 1: equal to a cleared 1, not less.
        {"clamped to one, equal", 0.f, 7.5f, 1.f, D3DCMP_EQUAL, 0.5f, true},
        {"clamped to one, not less", 0.f, 7.5f, 1.f, D3DCMP_LESS, 0.5f, false},
        {"a range wholly above one", 2.f, 3.f, 1.f, D3DCMP_EQUAL, 0.25f, true},
        {"a range below zero clamps to zero", -3.f, -2.f, 0.f, D3DCMP_EQUAL, 0.25f, true},
    };
    for (const Case& c : cases) {
        DeviceFixture f({8, 8});
        // Depth on the target is minZ + z * (maxZ - minZ), then clamped to [0, 1]. For the range 2
        // to 3, a z of 0.25 gives 2.25 and ends at 1; for -3 to -2 it gives -2.75 and ends at 0.
        D3DVIEWPORT8 vp{0, 0, 8, 8, c.minZ, c.maxZ};
        ASSERT_EQ(f.device->SetViewport(&vp), D3D_OK) << c.name;
        D3DVIEWPORT8 back{};
        f.device->GetViewport(&back);
        // The range must come back as it was set: a device that cut 7.5 to 1 when storing it would
        // fail here, before anything is drawn.
        EXPECT_EQ(back.MaxZ, c.maxZ) << c.name;
        // clearZ goes into the depth buffer as it is, not scaled by the viewport's range, so the
        // cases compare it directly with the quad's mapped depth.
        f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, c.clearZ, 0);
        f.device->SetRenderState(D3DRS_ZFUNC, c.zfunc);
        DepthQuad(f, c.z, 0xffffffff);
        EXPECT_EQ(f.Pixel(4, 4), c.drawn ? 0xffffffffu : 0xff000000u) << c.name;
    }
    DeviceFixture f({8, 8});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Values that are not finite are refused at either end of the range. NaN needs its own case
    // because ordered comparisons with it are false, so a plain minZ > maxZ test would let it
    // through.
    for (float bad : {nan, inf, -inf}) {
        D3DVIEWPORT8 vp{0, 0, 8, 8, 0.f, bad};
        EXPECT_EQ(f.device->SetViewport(&vp), D3DERR_INVALIDCALL);
        vp = {0, 0, 8, 8, bad, 1.f};
        EXPECT_EQ(f.device->SetViewport(&vp), D3DERR_INVALIDCALL);
    }
}

// Builds a destination parameter token: bit 31 marks it as a parameter, 0xf at bit 16 writes all
// four components, and the register number sits in the low bits. Nothing is masked, so type must
// already be in its shifted form and reg must be small.
DWORD Dst(DWORD type, DWORD reg) {
    return 0x80000000u | type | (0xfu << 16) | reg;
}
// The source counterpart: in place of a write mask it carries the identity swizzle, so x, y, z and
// w are read in their own order.
DWORD Src(DWORD type, DWORD reg) {
    return 0x80000000u | type | D3DVS_NOSWIZZLE | reg;
}

TEST(D3d8CallArguments, DeclarationMustFillEveryRegisterTheProgramReads) {
    // oPos = v0, oD0 = v3 + v7.
    const DWORD vs[] = {
        D3DVS_VERSION(1, 1),  D3DSIO_MOV,           Dst(D3DSPR_RASTOUT, D3DSRO_POSITION),
        Src(D3DSPR_INPUT, 0), D3DSIO_ADD,           Dst(D3DSPR_ATTROUT, 0),
        Src(D3DSPR_INPUT, 3), Src(D3DSPR_INPUT, 7), D3DVS_END()};
    const DWORD all[] = {
        D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT4), D3DVSD_REG(3, D3DVSDT_D3DCOLOR),
        D3DVSD_STREAM(1), D3DVSD_REG(7, D3DVSDT_FLOAT1), D3DVSD_END()};
    // v9 is declared but the program does not read it. The check runs one way only: what is read
    // must be declared, not the reverse.
    const DWORD extra[] = {D3DVSD_STREAM(0),
                           D3DVSD_REG(0, D3DVSDT_FLOAT4),
                           D3DVSD_REG(3, D3DVSDT_D3DCOLOR),
                           D3DVSD_REG(7, D3DVSDT_FLOAT1),
                           D3DVSD_REG(9, D3DVSDT_FLOAT2),
                           D3DVSD_END()};
    const DWORD lacks7[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT4),
                            D3DVSD_REG(3, D3DVSDT_D3DCOLOR), D3DVSD_END()};
    const DWORD lacks0[] = {D3DVSD_STREAM(0), D3DVSD_REG(3, D3DVSDT_D3DCOLOR),
                            D3DVSD_REG(7, D3DVSDT_FLOAT1), D3DVSD_END()};
    // D3DVSD_SKIP(1) steps over one DWORD, the size of the D3DCOLOR it replaces. v7 keeps its
    // offset, but nothing fills v3, so the data being there in the stream is not enough.
    const DWORD skipped[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT4), D3DVSD_SKIP(1),
                             D3DVSD_REG(7, D3DVSDT_FLOAT1), D3DVSD_END()};
    struct Case {
        const char* name;
        const DWORD* decl;
        HRESULT hr;
    } cases[] = {
        {"every register, over two streams", all, D3D_OK},
        {"more registers than read", extra, D3D_OK},
        {"v7 missing", lacks7, D3DERR_INVALIDCALL},
        {"v0 missing", lacks0, D3DERR_INVALIDCALL},
        {"v3 skipped over", skipped, D3DERR_INVALIDCALL},
    };
    // One device serves all cases, since the shaders are only created, not set or drawn with; the
    // return code is the whole result.
    DeviceFixture f;
    for (const Case& c : cases) {
        DWORD handle = 0;
        EXPECT_EQ(f.device->CreateVertexShader(c.decl, vs, &handle, 0), c.hr) << c.name;
    }
}

TEST(D3d8CallArguments, BlendCurrentAlphaOnTheFirstStageWeighsByDiffuseAlpha) {
    // arg1 = TFACTOR, arg2 = DIFFUSE, weighed by CURRENT's alpha, which on stage 0 is the
    // diffuse alpha; the alpha operation does the same to the alphas. Over a big quad and a
    // small one, as the draws of each size take their own paths.
    const uint32_t factor = 0xff0080ff, diffuse = 0x40ff4000;
    // Channel i of an ARGB colour as a fraction: 0 is alpha, then red, green and blue. ch(diffuse,
    // 0) is 0x40 / 255, about 0.251.
    auto ch = [](uint32_t c, int i) { return float((c >> (24 - 8 * i)) & 0xff) / 255.f; };
    const float t = ch(diffuse, 0);
    uint32_t want = 0;
    // Worked through, alpha is 0.251 + 0.251 * 0.749 = 0.439, or 112; red is 191, green 32.1 +
    // 47.9 = 80 and blue 64, so want is 0x70bf5040.
    for (int i = 0; i < 4; ++i) {
        const float v = ch(factor, i) * t + ch(diffuse, i) * (1 - t);
        want |= uint32_t(std::clamp(v, 0.f, 1.f) * 255.f + 0.5f) << (24 - 8 * i);
    }
    for (UINT size : {8u, 64u}) {
        DeviceFixture f({size, size});
        // The target starts at 0, which differs from want, so a quad that was not drawn cannot
        // pass.
        f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
        f.device->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
        f.device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_BLENDCURRENTALPHA);
        f.device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
        f.device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        f.device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_BLENDCURRENTALPHA);
        f.device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
        f.device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        f.Quad(0, 0, float(size), float(size), diffuse);
        EXPECT_EQ(f.Pixel(int(size / 2), int(size / 2)), want) << size;
    }
}

} // namespace
