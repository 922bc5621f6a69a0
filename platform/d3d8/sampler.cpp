#include "sampler.h"

#include "fast_paths.h"
#include "format.h"
#include "texture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bwd3d {

void DeviceSampler::Configure(int stage, const Texture* texture, const DWORD* tss) {
    StageSampler& s = m_stages[stage];
    s = StageSampler{};
    s.addressU = tss[D3DTSS_ADDRESSU];
    s.addressV = tss[D3DTSS_ADDRESSV];
    s.border = tss[D3DTSS_BORDERCOLOR];
    s.mag = tss[D3DTSS_MAGFILTER];
    s.min = tss[D3DTSS_MINFILTER];
    s.mip = tss[D3DTSS_MIPFILTER];
    s.lodBias = BitsFloat(tss[D3DTSS_MIPMAPLODBIAS]);
    if (!std::isfinite(s.lodBias)) s.lodBias = 0.f;
    for (int i = 0; i < 4; ++i)
        s.bump[i] = BitsFloat(tss[D3DTSS_BUMPENVMAT00 + i]);
    s.bumpScale = BitsFloat(tss[D3DTSS_BUMPENVLSCALE]);
    s.bumpOffset = BitsFloat(tss[D3DTSS_BUMPENVLOFFSET]);
    if (!texture) return;
    s.bound = true;
    s.format = texture->Format();
    s.levels = std::min(texture->Levels(), 16);
    for (int i = 0; i < s.levels; ++i) {
        const Surface* l = texture->Level(i);
        s.level[i] = SampleLevel{l->Bits(), l->Pitch(), int(l->Width()), int(l->Height())};
    }
    s.baseLevel = int(std::min<DWORD>(tss[D3DTSS_MAXMIPLEVEL], DWORD(s.levels - 1)));
}

void DeviceSampler::BumpEnv(int stage, float mat[4], float* lscale, float* loffset) const {
    const StageSampler& s = m_stages[stage & 7];
    for (int i = 0; i < 4; ++i)
        mat[i] = s.bump[i];
    *lscale = s.bumpScale;
    *loffset = s.bumpOffset;
}

static inline uint32_t Fetch(const StageSampler& s, const SampleLevel& l, int x, int y) {
    if (x < 0 || y < 0) return s.border;
    const uint8_t* row = l.bits + size_t(y) * size_t(l.pitch);
    switch (s.format) {
    case D3DFMT_A8R8G8B8:
        return reinterpret_cast<const uint32_t*>(row)[x];
    case D3DFMT_X8R8G8B8:
        return reinterpret_cast<const uint32_t*>(row)[x] | 0xff000000u;
    default:
        return ReadArgb(s.format, row + size_t(x) * size_t(FormatBytes(s.format)));
    }
}

static inline void Store(uint32_t c, int lane, float (*out)[kLanes], float scale) {
    out[0][lane] = float((c >> 16) & 0xff) * scale;
    out[1][lane] = float((c >> 8) & 0xff) * scale;
    out[2][lane] = float(c & 0xff) * scale;
    out[3][lane] = float(c >> 24) * scale;
}

static void SamplePoint(const StageSampler& s, const SampleLevel& l, const float* u, const float* v,
                        uint32_t live, float (*out)[kLanes]) {
    const float k = 1.f / 255.f;
    // The common cases: 32-bit texels, wrap or clamp in both directions, addressed four lanes
    // at a time.
    bool fast32 = s.format == D3DFMT_A8R8G8B8 || s.format == D3DFMT_X8R8G8B8;
    auto plain = [](DWORD a) { return a == D3DTADDRESS_WRAP || a == D3DTADDRESS_CLAMP; };
    if (fast32 && plain(s.addressU) && plain(s.addressV)) {
        uint32_t alphaOr = s.format == D3DFMT_X8R8G8B8 ? 0xff000000u : 0u;
        uint32_t offsets[kLanes], c[kLanes];
        PointTexelOffsets(s, l, u, v, offsets);
        const uint32_t* base = reinterpret_cast<const uint32_t*>(l.bits);
        for (int i = 0; i < kLanes; ++i)
            c[i] = base[offsets[i]] | alphaOr;
        static const int kShift[4] = {16, 8, 0, 24};
        for (int ch = 0; ch < 4; ++ch)
            for (int i = 0; i < kLanes; ++i)
                out[ch][i] = float((c[i] >> kShift[ch]) & 0xff) * k;
        return;
    }
    const float w = float(l.width), h = float(l.height);
    for (int i = 0; i < kLanes; ++i) {
        if (!(live & (1u << i))) {
            out[0][i] = out[1][i] = out[2][i] = out[3][i] = 0.f;
            continue;
        }
        int x = AddressTexel(TexelFloor(u[i] * w), l.width, s.addressU);
        int y = AddressTexel(TexelFloor(v[i] * h), l.height, s.addressV);
        Store(Fetch(s, l, x, y), i, out, k);
    }
}

// Bilinear weights and the four texel addresses of one lane.
struct Bilinear {
    int xa, xb, ya, yb;
    float ax, ay;
};

static inline Bilinear Footprint(const StageSampler& s, const SampleLevel& l, float u, float v) {
    // Texel centres sit at (i + 0.5) / N.
    float fx = u * float(l.width) - 0.5f, fy = v * float(l.height) - 0.5f;
    int x0 = TexelFloor(fx), y0 = TexelFloor(fy);
    Bilinear b;
    b.ax = fx - float(x0);
    b.ay = fy - float(y0);
    if (!(b.ax >= 0.f && b.ax <= 1.f)) b.ax = 0.f;
    if (!(b.ay >= 0.f && b.ay <= 1.f)) b.ay = 0.f;
    b.xa = AddressTexel(x0, l.width, s.addressU);
    b.xb = AddressTexel(x0 + 1, l.width, s.addressU);
    b.ya = AddressTexel(y0, l.height, s.addressV);
    b.yb = AddressTexel(y0 + 1, l.height, s.addressV);
    return b;
}

static inline void Blend4(uint32_t c00, uint32_t c10, uint32_t c01, uint32_t c11, float ax,
                          float ay, int lane, float (*out)[kLanes]) {
    const float k = 1.f / 255.f;
    float w00 = (1 - ax) * (1 - ay), w10 = ax * (1 - ay), w01 = (1 - ax) * ay, w11 = ax * ay;
    for (int ch = 0; ch < 4; ++ch) {
        int shift = ch == 3 ? 24 : 16 - 8 * ch;
        float t = float((c00 >> shift) & 0xff) * w00 + float((c10 >> shift) & 0xff) * w10 +
                  float((c01 >> shift) & 0xff) * w01 + float((c11 >> shift) & 0xff) * w11;
        out[ch][lane] = t * k;
    }
}

static void SampleLinear(const StageSampler& s, const SampleLevel& l, const float* u,
                         const float* v, uint32_t live, float (*out)[kLanes]) {
    bool direct = (s.format == D3DFMT_A8R8G8B8 || s.format == D3DFMT_X8R8G8B8) &&
                  s.addressU != D3DTADDRESS_BORDER && s.addressV != D3DTADDRESS_BORDER;
    if (direct) {
        // 32-bit texels and no border: every address is a texel, read straight from the rows.
        uint32_t alphaOr = s.format == D3DFMT_X8R8G8B8 ? 0xff000000u : 0u;
#if defined(__SSE2__)
        // Four lanes at a time: the same operations in the same order as Footprint and Blend4,
        // so the result is the scalar one; only the texel reads stay scalar.
        const __m128 w = _mm_set1_ps(float(l.width)), h = _mm_set1_ps(float(l.height));
        const __m128 half = _mm_set1_ps(0.5f), one = _mm_set1_ps(1.f), zero = _mm_setzero_ps();
        const __m128 lim = _mm_set1_ps(1073741824.f), k = _mm_set1_ps(1.f / 255.f);
        const __m128i byteMask = _mm_set1_epi32(0xff);
        auto floorI = [&](__m128 t, __m128* frac) {
            // NaN lands on the low limit, as in TexelFloor.
            __m128 c = _mm_min_ps(_mm_max_ps(t, _mm_sub_ps(zero, lim)), lim);
            __m128i i = _mm_cvttps_epi32(c);
            __m128 f = _mm_cvtepi32_ps(i);
            __m128i adjust = _mm_castps_si128(_mm_cmpgt_ps(f, c));
            i = _mm_add_epi32(i, adjust);
            __m128 a = _mm_sub_ps(t, _mm_cvtepi32_ps(i));
            __m128 ok = _mm_and_ps(_mm_cmpge_ps(a, zero), _mm_cmple_ps(a, one));
            *frac = _mm_and_ps(a, ok);
            return i;
        };
        // CLAMP, and WRAP over a power of two, give the same texel as AddressTexel when done
        // four lanes at a time; the other modes stay with AddressTexel.
        const __m128i minusOne = _mm_set1_epi32(-1), oneI = _mm_set1_epi32(1);
        auto laneWise = [](DWORD mode, int n) {
            return mode == D3DTADDRESS_CLAMP ||
                   (mode == D3DTADDRESS_WRAP && n > 0 && (n & (n - 1)) == 0);
        };
        const bool vecU = laneWise(s.addressU, l.width), vecV = laneWise(s.addressV, l.height);
        auto address4 = [&](__m128i t, DWORD mode, int n) {
            __m128i last = _mm_set1_epi32(n - 1);
            if (mode == D3DTADDRESS_WRAP) return _mm_and_si128(t, last);
            t = _mm_and_si128(t, _mm_cmpgt_epi32(t, minusOne));
            __m128i over = _mm_cmpgt_epi32(t, last);
            return _mm_or_si128(_mm_andnot_si128(over, t), _mm_and_si128(over, last));
        };
        for (int i = 0; i < kLanes; i += 4) {
            __m128 fx = _mm_sub_ps(_mm_mul_ps(_mm_loadu_ps(u + i), w), half);
            __m128 fy = _mm_sub_ps(_mm_mul_ps(_mm_loadu_ps(v + i), h), half);
            __m128 ax, ay;
            alignas(16) int32_t xa[4], xb[4], ya[4], yb[4];
            __m128i x0 = floorI(fx, &ax), y0 = floorI(fy, &ay);
            if (vecU) {
                _mm_store_si128(reinterpret_cast<__m128i*>(xa), address4(x0, s.addressU, l.width));
                _mm_store_si128(reinterpret_cast<__m128i*>(xb),
                                address4(_mm_add_epi32(x0, oneI), s.addressU, l.width));
            } else {
                _mm_store_si128(reinterpret_cast<__m128i*>(xa), x0);
                for (int j = 0; j < 4; ++j) {
                    xb[j] = AddressTexel(xa[j] + 1, l.width, s.addressU);
                    xa[j] = AddressTexel(xa[j], l.width, s.addressU);
                }
            }
            if (vecV) {
                _mm_store_si128(reinterpret_cast<__m128i*>(ya), address4(y0, s.addressV, l.height));
                _mm_store_si128(reinterpret_cast<__m128i*>(yb),
                                address4(_mm_add_epi32(y0, oneI), s.addressV, l.height));
            } else {
                _mm_store_si128(reinterpret_cast<__m128i*>(ya), y0);
                for (int j = 0; j < 4; ++j) {
                    yb[j] = AddressTexel(ya[j] + 1, l.height, s.addressV);
                    ya[j] = AddressTexel(ya[j], l.height, s.addressV);
                }
            }
            alignas(16) uint32_t c[4][4]; // c00, c10, c01, c11 per lane
            for (int j = 0; j < 4; ++j) {
                const uint32_t* ra =
                    reinterpret_cast<const uint32_t*>(l.bits + size_t(ya[j]) * size_t(l.pitch));
                const uint32_t* rb =
                    reinterpret_cast<const uint32_t*>(l.bits + size_t(yb[j]) * size_t(l.pitch));
                c[0][j] = ra[xa[j]] | alphaOr;
                c[1][j] = ra[xb[j]] | alphaOr;
                c[2][j] = rb[xa[j]] | alphaOr;
                c[3][j] = rb[xb[j]] | alphaOr;
            }
            __m128 bx = _mm_sub_ps(one, ax), by = _mm_sub_ps(one, ay);
            __m128 w00 = _mm_mul_ps(bx, by), w10 = _mm_mul_ps(ax, by);
            __m128 w01 = _mm_mul_ps(bx, ay), w11 = _mm_mul_ps(ax, ay);
            __m128i t00 = _mm_load_si128(reinterpret_cast<const __m128i*>(c[0]));
            __m128i t10 = _mm_load_si128(reinterpret_cast<const __m128i*>(c[1]));
            __m128i t01 = _mm_load_si128(reinterpret_cast<const __m128i*>(c[2]));
            __m128i t11 = _mm_load_si128(reinterpret_cast<const __m128i*>(c[3]));
            __m128i any = _mm_or_si128(_mm_or_si128(t00, t10), _mm_or_si128(t01, t11));
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) == 0xffff) {
                // Sixteen zero texels: every weighted sum is +0 whatever the weights in
                // [0, 1], so the footprint of a mostly black map costs only its reads.
                for (int ch = 0; ch < 4; ++ch)
                    _mm_storeu_ps(out[ch] + i, zero);
                continue;
            }
            static const int kShift[4] = {16, 8, 0, 24};
            for (int ch = 0; ch < 4; ++ch) {
                __m128i sh = _mm_cvtsi32_si128(kShift[ch]);
                auto chan = [&](__m128i t) {
                    return _mm_cvtepi32_ps(_mm_and_si128(_mm_srl_epi32(t, sh), byteMask));
                };
                __m128 sum = _mm_mul_ps(chan(t00), w00);
                sum = _mm_add_ps(sum, _mm_mul_ps(chan(t10), w10));
                sum = _mm_add_ps(sum, _mm_mul_ps(chan(t01), w01));
                sum = _mm_add_ps(sum, _mm_mul_ps(chan(t11), w11));
                _mm_storeu_ps(out[ch] + i, _mm_mul_ps(sum, k));
            }
        }
#else
        for (int i = 0; i < kLanes; ++i) {
            Bilinear b = Footprint(s, l, u[i], v[i]);
            const uint32_t* ra =
                reinterpret_cast<const uint32_t*>(l.bits + size_t(b.ya) * size_t(l.pitch));
            const uint32_t* rb =
                reinterpret_cast<const uint32_t*>(l.bits + size_t(b.yb) * size_t(l.pitch));
            Blend4(ra[b.xa] | alphaOr, ra[b.xb] | alphaOr, rb[b.xa] | alphaOr, rb[b.xb] | alphaOr,
                   b.ax, b.ay, i, out);
        }
#endif
        return;
    }
    for (int i = 0; i < kLanes; ++i) {
        if (!(live & (1u << i))) {
            out[0][i] = out[1][i] = out[2][i] = out[3][i] = 0.f;
            continue;
        }
        Bilinear b = Footprint(s, l, u[i], v[i]);
        Blend4(Fetch(s, l, b.xa, b.ya), Fetch(s, l, b.xb, b.ya), Fetch(s, l, b.xa, b.yb),
               Fetch(s, l, b.xb, b.yb), b.ax, b.ay, i, out);
    }
}

static void SampleFiltered(const StageSampler& s, int level, DWORD filter, const float* u,
                           const float* v, uint32_t live, float (*out)[kLanes]) {
    const SampleLevel& l = s.level[level];
    if (filter == D3DTEXF_POINT || filter == D3DTEXF_NONE)
        SamplePoint(s, l, u, v, live, out);
    else
        SampleLinear(s, l, u, v, live, out);
}

void DeviceSampler::Sample(int stage, const float* u, const float* v, uint32_t live,
                           float (*out)[kLanes]) const {
    const StageSampler& s = m_stages[stage & 7];
    if (!s.bound) {
        for (int i = 0; i < kLanes; ++i) {
            out[0][i] = out[1][i] = out[2][i] = 0.f;
            out[3][i] = 1.f;
        }
        return;
    }
    bool needLod = s.min != s.mag || (s.mip != D3DTEXF_NONE && s.levels > 1);
    if (!needLod) {
        SampleFiltered(s, s.baseLevel, s.mag, u, v, live, out);
        return;
    }
    // One level of detail per 4 by 4 block, from the differences between neighbouring lanes
    // of the base level.
    const SampleLevel& l0 = s.level[0];
    float dudx = (u[1] - u[0]) * float(l0.width), dvdx = (v[1] - v[0]) * float(l0.height);
    float dudy = (u[4] - u[0]) * float(l0.width), dvdy = (v[4] - v[0]) * float(l0.height);
    float rho2 = std::max(dudx * dudx + dvdx * dvdx, dudy * dudy + dvdy * dvdy);
    float lod = rho2 > 0.f ? 0.5f * std::log2(rho2) : -100.f;
    if (!std::isfinite(lod)) lod = lod > 0 ? 100.f : -100.f;
    lod += s.lodBias;
    if (lod <= 0.f) {
        SampleFiltered(s, s.baseLevel, s.mag, u, v, live, out);
        return;
    }
    int last = s.levels - 1;
    if (s.mip == D3DTEXF_NONE || s.levels == 1) {
        SampleFiltered(s, s.baseLevel, s.min, u, v, live, out);
        return;
    }
    if (s.mip == D3DTEXF_POINT) {
        int level = std::clamp(int(std::floor(lod + 0.5f)), s.baseLevel, last);
        SampleFiltered(s, level, s.min, u, v, live, out);
        return;
    }
    float fl = std::floor(lod);
    int la = std::clamp(int(fl), s.baseLevel, last);
    int lb = std::clamp(int(fl) + 1, s.baseLevel, last);
    float t = lod - fl;
    SampleFiltered(s, la, s.min, u, v, live, out);
    if (lb == la) return;
    float second[4][kLanes];
    SampleFiltered(s, lb, s.min, u, v, live, second);
    for (int ch = 0; ch < 4; ++ch)
        for (int i = 0; i < kLanes; ++i)
            out[ch][i] += (second[ch][i] - out[ch][i]) * t;
}

} // namespace bwd3d
