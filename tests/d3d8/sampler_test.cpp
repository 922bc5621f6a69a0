// Texture sampling: point and linear filtering at texel centres, every address mode, mip
// selection only when MIPFILTER asks, non-32-bit texture formats.
#include "d3d8_fixture.h"
#include "sampler.h"
#include "texture.h"

#include <cmath>
#include <cstring>

using bwtest::DeviceFixture;

namespace {

// A 4 by 1 texture of distinct colours.
const std::vector<uint32_t> kRow = {0xff100000, 0xff200000, 0xff300000, 0xff400000};

// Draws an 8-pixel-wide strip whose u runs from u0 (pixel 0) to u1 and returns its pixels.
std::vector<uint32_t> SampleStrip(DWORD filter, DWORD address, float u0, float u1,
                                  DWORD border = 0) {
    DeviceFixture f({8, 4});
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    IDirect3DTexture8* t = f.MakeTexture(4, 1, kRow);
    f.device->SetTexture(0, t);
    f.UseTexture();
    f.device->SetTextureStageState(0, D3DTSS_MAGFILTER, filter);
    f.device->SetTextureStageState(0, D3DTSS_MINFILTER, filter);
    f.device->SetTextureStageState(0, D3DTSS_ADDRESSU, address);
    f.device->SetTextureStageState(0, D3DTSS_BORDERCOLOR, border);
    // Pixel x is sampled at x exactly: u(x) = u0 + (u1 - u0) * x / 8.
    f.Quad(0, 0, 8, 4, 0xffffffff, 0.5f, u0, 0.5f, u1, 0.5f);
    std::vector<uint32_t> out;
    for (int x = 0; x < 8; ++x)
        out.push_back(f.Pixel(x, 1));
    return out;
}

TEST(D3d8Sampler, PointSamplingTakesTheTexelUnderTheCoordinate) {
    // u = x / 8: texel floor(u * 4) = x / 2.
    std::vector<uint32_t> p = SampleStrip(D3DTEXF_POINT, D3DTADDRESS_WRAP, 0.f, 1.f);
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(p[size_t(x)], kRow[size_t(x / 2)]) << x;
}

TEST(D3d8Sampler, LinearAtTexelCentresIsExactAndBlendsBetween) {
    // Half a texel shift puts pixel 2k on the centre of texel k: exact values there, even
    // averages between.
    std::vector<uint32_t> p = SampleStrip(D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, 0.125f, 1.125f);
    EXPECT_EQ(p[0], 0xff100000u);
    EXPECT_EQ(p[1], 0xff180000u);
    EXPECT_EQ(p[2], 0xff200000u);
    EXPECT_EQ(p[4], 0xff300000u);
    EXPECT_EQ(p[6], 0xff400000u);
    EXPECT_EQ(p[7], 0xff400000u); // clamped beyond the last centre
}

TEST(D3d8Sampler, AddressModes) {
    struct Case {
        DWORD mode;
        std::vector<uint32_t> want; // u from -1 to 1 across 8 pixels: texel floor(u*4)
    } cases[] = {
        // Texels -4, -3, -2, -1, 0, 1, 2, 3.
        {D3DTADDRESS_WRAP,
         {0xff100000, 0xff200000, 0xff300000, 0xff400000, 0xff100000, 0xff200000, 0xff300000,
          0xff400000}},
        {D3DTADDRESS_MIRROR,
         {0xff400000, 0xff300000, 0xff200000, 0xff100000, 0xff100000, 0xff200000, 0xff300000,
          0xff400000}},
        {D3DTADDRESS_CLAMP,
         {0xff100000, 0xff100000, 0xff100000, 0xff100000, 0xff100000, 0xff200000, 0xff300000,
          0xff400000}},
        {D3DTADDRESS_BORDER,
         {0xff00ff00, 0xff00ff00, 0xff00ff00, 0xff00ff00, 0xff100000, 0xff200000, 0xff300000,
          0xff400000}},
        {D3DTADDRESS_MIRRORONCE,
         {0xff400000, 0xff300000, 0xff200000, 0xff100000, 0xff100000, 0xff200000, 0xff300000,
          0xff400000}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SampleStrip(D3DTEXF_POINT, c.mode, -1.f, 1.f, 0xff00ff00), c.want) << c.mode;
}

TEST(D3d8Sampler, MipLevelsOnlyWhenMipFilterAsks) {
    DeviceFixture f({8, 8});
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    // 32 by 32 with a full chain: level k filled with colour k.
    IDirect3DTexture8* t = nullptr;
    ASSERT_EQ(f.device->CreateTexture(32, 32, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
    f.owned.push_back(t);
    ASSERT_EQ(t->GetLevelCount(), 6u);
    for (UINT level = 0; level < 6; ++level) {
        D3DSURFACE_DESC d;
        t->GetLevelDesc(level, &d);
        EXPECT_EQ(d.Width, 32u >> level);
        D3DLOCKED_RECT lr;
        ASSERT_EQ(t->LockRect(level, &lr, nullptr, 0), D3D_OK);
        for (UINT y = 0; y < d.Height; ++y)
            for (UINT x = 0; x < d.Width; ++x)
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] =
                    0xff000000u | level;
        t->UnlockRect(level);
    }
    f.device->SetTexture(0, t);
    f.UseTexture();
    // 32 texels over 8 pixels: 4 texels per pixel, level of detail 2.
    f.Quad(0, 0, 8, 8, 0xffffffff);
    EXPECT_EQ(f.Pixel(3, 3), 0xff000000u); // MIPFILTER NONE: level 0
    f.device->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_POINT);
    f.Quad(0, 0, 8, 8, 0xffffffff);
    EXPECT_EQ(f.Pixel(3, 3), 0xff000002u);
    f.device->SetTextureStageState(0, D3DTSS_MAXMIPLEVEL, 3);
    f.Quad(0, 0, 8, 8, 0xffffffff);
    EXPECT_EQ(f.Pixel(3, 3), 0xff000003u);
}

TEST(D3d8Sampler, SixteenBitAndX8Textures) {
    DeviceFixture f({4, 4});
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    IDirect3DTexture8* t = nullptr;
    ASSERT_EQ(f.device->CreateTexture(1, 1, 1, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &t), D3D_OK);
    f.owned.push_back(t);
    D3DLOCKED_RECT lr;
    t->LockRect(0, &lr, nullptr, 0);
    *static_cast<uint16_t*>(lr.pBits) = 0xf800; // pure red
    t->UnlockRect(0);
    f.device->SetTexture(0, t);
    f.UseTexture();
    f.Quad(0, 0, 4, 4, 0xffffffff);
    EXPECT_EQ(f.Pixel(1, 1), 0xffff0000u);
    IDirect3DTexture8* x = f.MakeTexture(1, 1, {0x0000ff00}, D3DFMT_X8R8G8B8);
    f.device->SetTexture(0, x);
    f.Quad(0, 0, 4, 4, 0xffffffff);
    EXPECT_EQ(f.Pixel(1, 1), 0xff00ff00u); // X8 alpha reads as opaque
}

} // namespace

// Over a level of one texel value, standing in for sampling gives the sampler's very floats,
// wherever the lanes' coordinates lie (far outside the level and NaN included).
TEST(D3d8Sampler, AKnownTexelStandsInForSamplingBitForBit) {
    DeviceFixture f({4, 4});
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (D3DFORMAT format : {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8})
        for (DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR})
            for (DWORD address : {D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP})
                for (uint32_t texel : {0xff000000u, 0x00000000u, 0x80ff4001u, 0x12345678u}) {
                    SCOPED_TRACE(testing::Message()
                                 << "format " << format << ", filter " << filter << ", address "
                                 << address << ", texel " << std::hex << texel);
                    IDirect3DTexture8* t =
                        f.MakeTexture(16, 8, std::vector<uint32_t>(16 * 8, texel), format);
                    DWORD tss[D3D_MAX_TEXTURESTAGESTATES] = {};
                    tss[D3DTSS_ADDRESSU] = tss[D3DTSS_ADDRESSV] = address;
                    tss[D3DTSS_MAGFILTER] = tss[D3DTSS_MINFILTER] = filter;
                    bwd3d::DeviceSampler sampler;
                    sampler.Configure(0, static_cast<bwd3d::Texture*>(t), tss);
                    ASSERT_TRUE(bwd3d::SamplesKnownTexel(sampler.Stage(0)));
                    const uint32_t stored = texel | (format == D3DFMT_X8R8G8B8 ? 0xff000000u : 0u);
                    for (int block = 0; block < 300; ++block) {
                        float u[bwd3d::kLanes], v[bwd3d::kLanes];
                        for (int i = 0; i < bwd3d::kLanes; ++i) {
                            u[i] = float(int32_t(next() >> 8) % 4096) / 512.f - 3.f;
                            v[i] = float(int32_t(next() >> 8) % 4096) / 512.f - 3.f;
                        }
                        if (block % 7 == 0) {
                            u[3] = std::nanf("");
                            v[5] = 1e30f;
                            u[9] = -1e30f;
                        }
                        float real[4][bwd3d::kLanes], known[4][bwd3d::kLanes];
                        sampler.Sample(0, u, v, 0xffff, real);
                        bwd3d::SampleKnownTexel(sampler.Stage(0), stored, u, v, known);
                        ASSERT_EQ(std::memcmp(real, known, sizeof real), 0) << "block " << block;
                    }
                }
}
