// The sampler's per-stage kernels against a lane-by-lane reference written from the documented
// rules (texel floor(u * width), linear weights between the four texels around u * width - 0.5,
// each channel byte / 255), and against the general path, for the states the kernels take and
// the ones they leave to it, over footprints that are upright, at the edges and the wrap seam,
// rotated, or far outside the texture.
#include "d3d8_fixture.h"
#include "sampler.h"
#include "texture.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using bwd3d::kLanes;
using bwtest::DeviceFixture;

namespace {

// Checks the sampler by computing the same blocks of coordinates three ways and comparing the
// floats bit for bit. Each case fills a random texel array that backs both a device texture and
// the reference's own copy, then configures one sampler held to the general path and one free to
// choose a kernel. Footprints drawn from a shared generator feed all three, so an extra random
// draw anywhere changes every later block. A second test covers a stage with no texture.
struct Texels {
    int width, height;
    std::vector<uint32_t> data;
    uint32_t alphaOr;

    // Takes coordinates already brought into range by AddressTexel; there is no bounds check here.
    uint32_t At(int x, int y) const {
        return data[size_t(y) * size_t(width) + size_t(x)] | alphaOr;
    }
};

float Byte(uint32_t c, int shift) {
    return float((c >> shift) & 0xff);
}

// Bit shifts in output order: out[0] is red, then green, blue and alpha.
const int kShift[4] = {16, 8, 0, 24};

// Results are compared by their bits, so the order of the float operations is part of the
// contract: channels are weighted as 0 to 255 values, summed left to right, and scaled by 1/255
// last. Regrouping can change the last bit.
void Reference(const Texels& t, DWORD filter, DWORD addressU, DWORD addressV, const float* u,
               const float* v, float (*out)[kLanes]) {
    const float k = 1.f / 255.f;
    const float w = float(t.width), h = float(t.height);
    for (int i = 0; i < kLanes; ++i) {
        if (filter == D3DTEXF_POINT) {
            const int x = bwd3d::AddressTexel(bwd3d::TexelFloor(u[i] * w), t.width, addressU);
            const int y = bwd3d::AddressTexel(bwd3d::TexelFloor(v[i] * h), t.height, addressV);
            for (int c = 0; c < 4; ++c)
                out[c][i] = Byte(t.At(x, y), kShift[c]) * k;
            continue;
        }
        // The half texel shift puts whole numbers on texel centres: with width 16 and u = 5.5 /
        // 16, fx is 5, so x0 is 5 and ax is 0.
        const float fx = u[i] * w - 0.5f, fy = v[i] * h - 0.5f;
        const int x0 = bwd3d::TexelFloor(fx), y0 = bwd3d::TexelFloor(fy);
        float ax = fx - float(x0), ay = fy - float(y0);
        // Written as a negated range test so that NaN, which fails both comparisons, also ends up
        // with weight 0. It catches huge coordinates too, where fx minus the integer texel falls
        // outside 0 to 1.
        if (!(ax >= 0.f && ax <= 1.f)) ax = 0.f;
        if (!(ay >= 0.f && ay <= 1.f)) ay = 0.f;
        // Each neighbour is addressed on its own, after the + 1. At x0 = 15 of 16 texels, the
        // right neighbour 16 becomes 0 under WRAP and stays 15 under CLAMP.
        const int xa = bwd3d::AddressTexel(x0, t.width, addressU);
        const int xb = bwd3d::AddressTexel(x0 + 1, t.width, addressU);
        const int ya = bwd3d::AddressTexel(y0, t.height, addressV);
        const int yb = bwd3d::AddressTexel(y0 + 1, t.height, addressV);
        // For ax = 0.25 and ay = 0.5 the weights are 0.375, 0.125, 0.375 and 0.125.
        const float w00 = (1 - ax) * (1 - ay), w10 = ax * (1 - ay), w01 = (1 - ax) * ay,
                    w11 = ax * ay;
        for (int c = 0; c < 4; ++c) {
            const int s = kShift[c];
            const float sum = Byte(t.At(xa, ya), s) * w00 + Byte(t.At(xb, ya), s) * w10 +
                              Byte(t.At(xa, yb), s) * w01 + Byte(t.At(xb, yb), s) * w11;
            out[c][i] = sum * k;
        }
    }
}

// In the upright kinds u depends only on a lane's column and v only on its row; Rotated mixes the
// two, and Wild is Rotated with some coordinates replaced by extreme values.
enum class Footprint { Upright, UprightSeam, UprightOutside, UprightSpread, Rotated, Wild };

// The coordinates of one block: (x0, y0) is its top-left texel for the upright kinds.
void MakeFootprint(Footprint kind, std::mt19937& rng, const Texels& t, float* u, float* v) {
    auto uniform = [&](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(rng);
    };
    const float w = float(t.width), h = float(t.height);
    int x0 = int(rng() % unsigned(t.width)), y0 = int(rng() % unsigned(t.height));
    float step = 1.f;
    switch (kind) {
    // The left two columns lie on the last two texels and the right two beyond the edge: 14, 15,
    // 16, 17 for width 16. Only the first row is still inside.
    case Footprint::UprightSeam:
        x0 = t.width - 2;
        y0 = t.height - 1;
        break;
    case Footprint::UprightOutside:
        // For width 16 this gives -19, -2 or 15: wholly left of the texture, across its left edge,
        // or across its right edge.
        x0 = int(rng() % 3) * (t.width + 1) - t.width - 3;
        y0 = int(rng() % 3) * (t.height + 1) - t.height - 2;
        break;
    case Footprint::UprightSpread:
        // Steps other than 1 make lanes share or skip texels and give linear filtering fractional
        // weights.
        step = uniform(0.3f, 3.f);
        break;
    default:
        break;
    }
    if (kind == Footprint::Rotated || kind == Footprint::Wild) {
        const float a = uniform(0.f, 6.3f), cx = uniform(-2.f, 3.f), cy = uniform(-2.f, 3.f);
        for (int i = 0; i < kLanes; ++i) {
            const float px = float(i % 4), py = float(i / 4);
            // Dividing by the size after rotating keeps neighbouring lanes one texel apart, even
            // when the texture is not square.
            u[i] = cx + (std::cos(a) * px - std::sin(a) * py) / w;
            v[i] = cy + (std::sin(a) * px + std::cos(a) * py) / h;
        }
        if (kind == Footprint::Wild) {
            const float nan = std::numeric_limits<float>::quiet_NaN();
            const float inf = std::numeric_limits<float>::infinity();
            // Besides NaN and the infinities, 3e9 and 1e30 exceed the range of a 32-bit int, so a
            // plain conversion to int would be undefined.
            const float odd[] = {nan, inf, -inf, 3e9f, -3e9f, 1e30f, -0.f};
            for (int n = 0; n < 4; ++n) {
                const int i = int(rng() % kLanes);
                (rng() & 1 ? u : v)[i] = odd[rng() % 7];
            }
        }
        return;
    }
    for (int i = 0; i < kLanes; ++i) {
        // The + 0.5 aims at texel centres. With step 1 and a power-of-two size the division is
        // exact, so linear filtering gives the neighbours weight 0.
        u[i] = (float(x0) + step * float(i % 4) + 0.5f) / w;
        v[i] = (float(y0) + step * float(i / 4) + 0.5f) / h;
    }
}

TEST(D3d8SamplerKernels, GiveTheReferenceBytesAndThoseOfTheGeneralPath) {
    struct Case {
        D3DFORMAT format;
        DWORD filter, addressU, addressV;
        int width, height;
    } cases[] = {
        // The kernels' states: 32-bit texels, one filter, CLAMP or power-of-two WRAP.
        {D3DFMT_A8R8G8B8, D3DTEXF_POINT, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP, 16, 8},
        {D3DFMT_X8R8G8B8, D3DTEXF_POINT, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP, 8, 16},
        {D3DFMT_A8R8G8B8, D3DTEXF_POINT, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, 16, 8},
        {D3DFMT_A8R8G8B8, D3DTEXF_POINT, D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP, 16, 16},
        {D3DFMT_X8R8G8B8, D3DTEXF_POINT, D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP, 32, 4},
        {D3DFMT_A8R8G8B8, D3DTEXF_LINEAR, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP, 16, 8},
        {D3DFMT_X8R8G8B8, D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, 8, 8},
        {D3DFMT_A8R8G8B8, D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP, 16, 4},
        {D3DFMT_A8R8G8B8, D3DTEXF_LINEAR, D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP, 4, 16},
        // Left to the general path: CLAMP on any size, WRAP on others, the mirrors.
        {D3DFMT_A8R8G8B8, D3DTEXF_POINT, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, 12, 5},
        {D3DFMT_A8R8G8B8, D3DTEXF_POINT, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP, 12, 8},
        {D3DFMT_X8R8G8B8, D3DTEXF_LINEAR, D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP, 16, 6},
        {D3DFMT_A8R8G8B8, D3DTEXF_POINT, D3DTADDRESS_MIRROR, D3DTADDRESS_WRAP, 16, 8},
        {D3DFMT_A8R8G8B8, D3DTEXF_LINEAR, D3DTADDRESS_MIRRORONCE, D3DTADDRESS_CLAMP, 16, 8},
    };
    const Footprint kinds[] = {Footprint::Upright,        Footprint::UprightSeam,
                               Footprint::UprightOutside, Footprint::UprightSpread,
                               Footprint::Rotated,        Footprint::Wild};
    DeviceFixture f({4, 4});
    std::mt19937 rng(4242);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "format " << c.format << ", filter " << c.filter << ", address "
                     << c.addressU << "/" << c.addressV << ", " << c.width << "x" << c.height);
        Texels t{c.width, c.height, {}, c.format == D3DFMT_X8R8G8B8 ? 0xff000000u : 0u};
        // Every fifth texel is stored as 0, which must read as opaque black in X8R8G8B8 and as
        // transparent black in A8R8G8B8.
        for (int i = 0; i < c.width * c.height; ++i)
            t.data.push_back(i % 5 == 0 ? 0u : uint32_t(rng()));
        IDirect3DTexture8* tex = f.MakeTexture(UINT(c.width), UINT(c.height), t.data, c.format);
        // States left at zero include MIPFILTER, where 0 is D3DTEXF_NONE.
        DWORD tss[D3D_MAX_TEXTURESTAGESTATES] = {};
        tss[D3DTSS_ADDRESSU] = c.addressU;
        tss[D3DTSS_ADDRESSV] = c.addressV;
        tss[D3DTSS_MAGFILTER] = tss[D3DTSS_MINFILTER] = c.filter;
        // The final false holds the first sampler to the general path; the default lets the second
        // pick a kernel where the state allows.
        bwd3d::DeviceSampler general, chosen;
        general.Configure(0, static_cast<bwd3d::Texture*>(tex), tss, false);
        chosen.Configure(0, static_cast<bwd3d::Texture*>(tex), tss);
        for (Footprint kind : kinds)
            for (int block = 0; block < 40; ++block) {
                float u[kLanes], v[kLanes];
                MakeFootprint(kind, rng, t, u, v);
                float want[4][kLanes], slow[4][kLanes], fast[4][kLanes];
                Reference(t, c.filter, c.addressU, c.addressV, u, v, want);
                general.Sample(0, u, v, 0xffff, slow);
                chosen.Sample(0, u, v, 0xffff, fast);
                // memcmp also tells -0 from +0, which == would not.
                ASSERT_EQ(std::memcmp(want, slow, sizeof want), 0)
                    << "general path, footprint " << int(kind) << ", block " << block;
                ASSERT_EQ(std::memcmp(want, fast, sizeof want), 0)
                    << "chosen kernel, footprint " << int(kind) << ", block " << block;
            }
    }
}

TEST(D3d8SamplerKernels, AStageWithoutATextureSamplesOpaqueBlack) {
    DWORD tss[D3D_MAX_TEXTURESTAGESTATES] = {};
    tss[D3DTSS_MAGFILTER] = tss[D3DTSS_MINFILTER] = D3DTEXF_LINEAR;
    // One sampler is given a null texture and the other is never configured; both must sample
    // alike.
    bwd3d::DeviceSampler configured, untouched;
    configured.Configure(3, nullptr, tss);
    const float u[kLanes] = {}, v[kLanes] = {};
    for (const bwd3d::DeviceSampler* s : {&configured, &untouched}) {
        float out[4][kLanes];
        // The fill makes each float about 3.4e38, so a lane left unwritten cannot pass for 0 or 1.
        std::memset(out, 0x7f, sizeof out);
        s->Sample(3, u, v, 0xffff, out);
        for (int i = 0; i < kLanes; ++i) {
            EXPECT_EQ(out[0][i], 0.f);
            EXPECT_EQ(out[1][i], 0.f);
            EXPECT_EQ(out[2][i], 0.f);
            EXPECT_EQ(out[3][i], 1.f);
        }
    }
}

} // namespace
