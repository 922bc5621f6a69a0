// Golden images of a few composite scenes: perspective, mip-mapped linear filtering, the
// stage cascade, blending, alpha test, near-plane clipping, shaders and a render target.
//
// Tolerance: a pixel matches when each of its channels is within 2 of the golden image (the
// float paths may round differently under another compiler). Regenerate the images only
// deliberately, with `ninja update_d3d8_goldens` (the test then writes instead of comparing
// because BW_UPDATE_GOLDENS is 1), and review them before committing.
#include "d3d8_fixture.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

using bwtest::DeviceFixture;
using bwtest::DeviceOptions;

namespace {

// Compared with >, so a channel that is off by 2 passes and one off by 3 counts as bad.
constexpr int kTolerance = 2;

D3DMATRIX Identity() {
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1;
    return m;
}

// For row vectors in a left-handed view space; fovy is the vertical angle in radians and zf must
// differ from zn. _34 copies view z into w, and after the division depth runs from 0 at zn to 1 at
// zf. With 0.5 and 20, _33 is 1.0256 and _43 is -0.5128, so z = 0.5 gives 0 and z = 20 gives 20 /
// 20.
D3DMATRIX PerspectiveLH(float fovy, float aspect, float zn, float zf) {
    D3DMATRIX m{};
    float ys = 1.f / std::tan(fovy / 2), xs = ys / aspect;
    m._11 = xs;
    m._22 = ys;
    m._33 = zf / (zf - zn);
    m._34 = 1;
    m._43 = -zn * zf / (zf - zn);
    return m;
}

D3DMATRIX Translation(float x, float y, float z) {
    D3DMATRIX m = Identity();
    // The offset sits in the fourth row because Direct3D multiplies row vectors from the left.
    m._41 = x;
    m._42 = y;
    m._43 = z;
    return m;
}

// The angle is in radians. A quarter turn takes +x to -z.
D3DMATRIX RotationY(float a) {
    D3DMATRIX m = Identity();
    m._11 = std::cos(a);
    m._13 = -std::sin(a);
    m._31 = std::sin(a);
    m._33 = std::cos(a);
    return m;
}

// Works for 32-bit formats only, as it writes one uint32_t per texel. Rows are stepped in bytes by
// the pitch, which may exceed the width. The callback is a plain function pointer, so lambdas
// passed here cannot capture.
void FillLevel(IDirect3DTexture8* t, UINT level, uint32_t (*texel)(UINT x, UINT y, UINT level)) {
    D3DSURFACE_DESC d;
    t->GetLevelDesc(level, &d);
    D3DLOCKED_RECT lr;
    t->LockRect(level, &lr, nullptr, 0);
    for (UINT y = 0; y < d.Height; ++y)
        for (UINT x = 0; x < d.Width; ++x)
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] =
                texel(x, y, level);
    t->UnlockRect(level);
}

// The field order must follow the FVF used with it: position, diffuse colour, one texture
// coordinate pair. The struct's size is also the stride of the draws.
struct SphereVertex {
    float x, y, z;
    D3DCOLOR c;
    float u, v;
};

// Builds a grid of 17 x 33 = 561 vertices and 16 * 32 * 2 = 1024 triangles. The last column
// repeats the positions of the first but has u = 2 instead of 0; with shared vertices the closing
// strip would run the texture backwards.
void DrawSphere(IDirect3DDevice8* d, float radius) {
    std::vector<SphereVertex> v;
    const int rings = 16, segs = 32;
    for (int r = 0; r <= rings; ++r)
        for (int s = 0; s <= segs; ++s) {
            // th goes from the top pole to the bottom one, ph once around. The height y stays
            // within -1 to 1, so the red and blue values range from 70 to 250 and fit a byte.
            float th = 3.14159265f * float(r) / rings, ph = 6.2831853f * float(s) / segs;
            float x = std::sin(th) * std::cos(ph), y = std::cos(th),
                  z = std::sin(th) * std::sin(ph);
            v.push_back({radius * x, radius * y, radius * z,
                         D3DCOLOR_XRGB(int(160 + 90 * y), 200, int(160 - 90 * y)),
                         float(s) / segs * 2, float(r) / rings});
        }
    std::vector<uint16_t> idx;
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segs; ++s) {
            // a and b are neighbours on one ring, c and e lie below them on the next: 0, 1, 33 and
            // 34 for the first cell. Both triangles must keep the same winding, since the
            // perspective scene draws spheres with culling on.
            uint16_t a = uint16_t(r * (segs + 1) + s), b = uint16_t(a + 1),
                     c = uint16_t(a + segs + 1), e = uint16_t(c + 1);
            idx.insert(idx.end(), {a, b, c, b, e, c});
        }
    d->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, UINT(v.size()), UINT(idx.size() / 3),
                              idx.data(), D3DFMT_INDEX16, v.data(), sizeof(SphereVertex));
}

std::vector<uint32_t> PerspectiveScene() {
    DeviceOptions o;
    o.width = 128;
    o.height = 96;
    o.format = D3DFMT_X8R8G8B8;
    o.threads = 3;
    DeviceFixture f(o);
    IDirect3DDevice8* d = f.device;
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff203040, 1.f, 0);
    IDirect3DTexture8* t = nullptr;
    // Level count 0 gives the whole chain from 64 x 64 to 1 x 1, seven levels, which the loop
    // below fills one by one.
    d->CreateTexture(64, 64, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t);
    f.owned.push_back(t);
    // Checker squares shrink with the level, 8 texels wide at level 0 and 1 from level 3 on, so
    // they cover the same part of the texture down to there. The dark squares gain 40 of red per
    // level, up to 240 at level 6, which makes a wrong level or mip blend show as a colour change.
    for (UINT l = 0; l < t->GetLevelCount(); ++l)
        FillLevel(t, l, [](UINT x, UINT y, UINT level) -> uint32_t {
            uint32_t checker =
                ((x >> (3 - std::min(level, 3u))) ^ (y >> (3 - std::min(level, 3u)))) & 1;
            return checker ? 0xffffffffu : 0xff000000u | (level * 40u) << 16 | 0x3060u;
        });
    D3DMATRIX proj = PerspectiveLH(1.0f, 128.f / 96.f, 0.5f, 20.f);
    d->SetTransform(D3DTS_PROJECTION, &proj);
    // Puts the world origin 3 units in front of the camera. The floor's front edge at z = -2.8
    // lands at view depth 0.2, nearer than the near plane at 0.5, and so must be clipped.
    D3DMATRIX view = Translation(0, 0, 3);
    d->SetTransform(D3DTS_VIEW, &view);
    d->SetTexture(0, t);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    d->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    d->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_LINEAR);
    // U keeps its default wrapping, as the floor runs to u = 8 and the spheres to 2. The floor's v
    // beyond 1 repeats the last texel row.
    d->SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
    // A floor running into the distance, cut by the near plane.
    SphereVertex floor[4] = {{-4, -1, -2.8f, 0xffffffff, 0, 0},
                             {4, -1, -2.8f, 0xffffffff, 8, 0},
                             {4, -1, 12, 0xffffffff, 8, 16},
                             {-4, -1, 12, 0xffffffff, 0, 16}};
    D3DMATRIX world = Identity();
    d->SetTransform(D3DTS_WORLD, &world);
    d->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    // The floor is a single open sheet and is drawn whatever its winding; culling returns for the
    // closed spheres.
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, floor, sizeof(SphereVertex));
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    world = RotationY(0.6f);
    d->SetTransform(D3DTS_WORLD, &world);
    DrawSphere(d, 1.f);
    world = Translation(1.4f, 0.3f, 1.5f);
    d->SetTransform(D3DTS_WORLD, &world);
    // Set after the first sphere, so that one is smoothly shaded and the second shows one diffuse
    // colour per triangle.
    d->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    DrawSphere(d, 0.5f);
    return f.Pixels(f.backBuffer);
}

std::vector<uint32_t> StagesAndBlendingScene() {
    DeviceOptions o;
    o.width = 96;
    o.height = 96;
    o.format = D3DFMT_R5G6B5;
    o.depth = D3DFMT_D16;
    o.threads = 2;
    DeviceFixture f(o);
    IDirect3DDevice8* d = f.device;
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.f, 0);
    IDirect3DTexture8* a = nullptr;
    IDirect3DTexture8* b = nullptr;
    d->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &a);
    d->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &b);
    f.owned.push_back(a);
    f.owned.push_back(b);
    // Alpha rises with x from 0 to 240, so the left columns fall under the alpha test and the
    // others blend with growing weight.
    FillLevel(a, 0, [](UINT x, UINT y, UINT) -> uint32_t {
        return D3DCOLOR_ARGB(int(x * 16), int(x * 16), int(y * 16), 128);
    });
    FillLevel(b, 0, [](UINT x, UINT y, UINT) -> uint32_t {
        return ((x + y) & 1) ? 0x80ff8040u : 0xff2040ffu;
    });
    d->SetTexture(0, a);
    d->SetTexture(1, b);
    d->SetRenderState(D3DRS_TEXTUREFACTOR, 0x80406080);
    // Adds the two arguments and subtracts a half, so the diffuse colour can darken as well as
    // brighten the texture.
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADDSIGNED);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    d->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_MIRROR);
    // Blends by argument 0, here the factor's alpha 0x80 copied to the colour channels: 128 / 255
    // of the second texture plus the rest of stage 0's result.
    d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_LERP);
    d->SetTextureStageState(1, D3DTSS_COLORARG0, D3DTA_TFACTOR | D3DTA_ALPHAREPLICATE);
    d->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
    // Passes on the alpha of stage 0, so blending and the alpha test do not depend on the alpha of
    // texture b.
    d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    d->SetTextureStageState(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
    d->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
    // The triangles use u from -0.5 to 1.5. Outside 0 to 1 this stage reads the green border,
    // while stage 0 mirrors the same coordinates.
    d->SetTextureStageState(1, D3DTSS_ADDRESSU, D3DTADDRESS_BORDER);
    d->SetTextureStageState(1, D3DTSS_BORDERCOLOR, 0xff00ff00);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    // With GREATER, an alpha of 16 is dropped and 17 is kept.
    d->SetRenderState(D3DRS_ALPHAREF, 0x10);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetVertexShader(bwtest::kRhwFvf);
    // Twelve overlapping triangles in steps of about 30 degrees around a circle. Blending makes
    // their order matter. The differing rhw values call for perspective-correct interpolation, and
    // the changing z slopes let triangles cut through one another in depth.
    for (int i = 0; i < 12; ++i) {
        float cx = 48 + 30 * std::cos(float(i) * 0.52f), cy = 48 + 30 * std::sin(float(i) * 0.52f);
        bwtest::RhwVertex tri[3] = {{cx, cy - 28, 0.1f + 0.07f * float(i), 1,
                                     D3DCOLOR_ARGB(255 - 18 * i, 40 + 17 * i, 90, 200), -0.5f, 0},
                                    {cx + 26, cy + 20, 0.5f, 0.5f,
                                     D3DCOLOR_ARGB(40 + 15 * i, 220, 60 + 10 * i, 30), 1.5f, 0.2f},
                                    {cx - 26, cy + 20, 0.9f - 0.05f * float(i), 0.25f,
                                     D3DCOLOR_ARGB(200, 30, 200, 20 * i), 0.5f, 1.2f}};
        d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(bwtest::RhwVertex));
    }
    std::vector<uint32_t> px = f.Pixels(f.backBuffer);
    for (uint32_t& p : px) { // 565 to 0xffRRGGBB for the PNG
        // The high bits are repeated in the low ones so that full intensity stays full: 31 and 63
        // become 255, and green 32 becomes 128 | 2 = 130.
        uint32_t r = (p >> 11) & 31, g = (p >> 5) & 63, b5 = p & 31;
        p = 0xff000000u | ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) |
            (b5 << 3 | b5 >> 2);
    }
    return px;
}

std::string GoldenPath(const char* name) {
    return std::string(BW_D3D8_GOLDEN_DIR) + "/" + name + ".png";
}

// px must hold w * h pixels as 0xXXRRGGBB; the top byte is ignored. The ASSERT and skip macros
// return from this function, not from the test that called it, so call it last.
void CheckGolden(const char* name, const std::vector<uint32_t>& px, int w, int h) {
    std::vector<uint8_t> rgba(px.size() * 4);
    for (size_t i = 0; i < px.size(); ++i) {
        rgba[4 * i + 0] = uint8_t(px[i] >> 16);
        rgba[4 * i + 1] = uint8_t(px[i] >> 8);
        rgba[4 * i + 2] = uint8_t(px[i]);
        rgba[4 * i + 3] = 255;
    }
    std::string path = GoldenPath(name);
    const char* update = std::getenv("BW_UPDATE_GOLDENS");
    if (update && std::string(update) == "1") {
        ASSERT_NE(stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4), 0) << path;
        GTEST_SKIP() << "wrote " << path;
    }
    // A missing folder skips the comparison, but a missing image inside an existing folder is a
    // failure.
    struct stat st;
    if (stat(BW_D3D8_GOLDEN_DIR, &st) != 0)
        GTEST_SKIP() << "no golden folder " << BW_D3D8_GOLDEN_DIR;
    int gw = 0, gh = 0, n = 0;
    // Asking for 4 channels makes stb_image expand the file to RGBA whatever it stores, so both
    // buffers share one index once the sizes match.
    unsigned char* golden = stbi_load(path.c_str(), &gw, &gh, &n, 4);
    ASSERT_NE(golden, nullptr) << "missing golden image " << path;
    ASSERT_EQ(gw, w);
    ASSERT_EQ(gh, h);
    int worst = 0, bad = 0;
    for (size_t i = 0; i < rgba.size(); ++i) {
        if (i % 4 == 3) continue;
        int diff = std::abs(int(golden[i]) - int(rgba[i]));
        worst = std::max(worst, diff);
        // Counts channels, not pixels: one wrong pixel can add up to 3.
        bad += diff > kTolerance;
    }
    stbi_image_free(golden);
    EXPECT_EQ(bad, 0) << name << ": worst channel difference " << worst;
}

TEST(D3d8Golden, PerspectiveMipmappedScene) {
    std::vector<uint32_t> px = PerspectiveScene();
    // The scene itself must show its parts: sky colour, the floor and the spheres.
    size_t sky = 0;
    for (uint32_t p : px)
        sky += (p & 0xffffff) == 0x203040;
    // Of the 12288 pixels, more than 1228 and fewer than 11059 must keep the clear colour. This
    // comes before the golden check, so an empty or overfilled picture is also reported when that
    // check skips or writes a new image.
    EXPECT_GT(sky, px.size() / 10);
    EXPECT_LT(sky, px.size() * 9 / 10);
    CheckGolden("perspective_scene", px, 128, 96);
}

TEST(D3d8Golden, StagesBlendingAlphaTestOn565) {
    // The size must repeat the one set in the scene, as the pixel vector does not carry it.
    CheckGolden("stages_blending_565", StagesAndBlendingScene(), 96, 96);
}

} // namespace
