#include "sampler.h"
#include "cpu_features.h"

#include "fast_paths.h"
#include "format.h"
#include "texture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include <emmintrin.h>
#include <immintrin.h>

namespace bwd3d {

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

// Every lane of one channel.
static inline void FillLanes(float* lanes, float value) {
    const __m128 v = _mm_set1_ps(value);
    for (int i = 0; i < kLanes; i += 4)
        _mm_storeu_ps(lanes + i, v);
}

static inline void Store(uint32_t c, int lane, float (*out)[kLanes], float scale) {
    out[0][lane] = float((c >> 16) & 0xff) * scale;
    out[1][lane] = float((c >> 8) & 0xff) * scale;
    out[2][lane] = float(c & 0xff) * scale;
    out[3][lane] = float(c >> 24) * scale;
}

// Whether every element offset y * pitch / 4 + x of the level fits 32 bits.
static bool SmallOffsets(const SampleLevel& l) {
    return l.pitch % 4 == 0 && int64_t(l.pitch / 4) * l.height < (int64_t(1) << 31);
}

static SampleGrid GridOf(const SampleLevel& l) {
    SampleGrid g;
    g.width = float(l.width);
    g.height = float(l.height);
    g.lastX = l.width - 1;
    g.lastY = l.height - 1;
    g.stride = l.pitch / 4;
    for (int i = 0; i < 4; ++i) {
        g.size8[i] = g.width;
        g.size8[4 + i] = g.height;
        g.last8[i] = g.lastX;
        g.last8[4 + i] = g.lastY;
        g.stride4[i] = g.stride;
    }
    g.texels = reinterpret_cast<const int32_t*>(l.bits);
    return g;
}

// The eight-lane paths: 32-bit texels with CLAMP or power-of-two WRAP in each direction. Every
// float operation is the one of the four-lane path in the same order (no fused multiply-adds:
// only AVX2 is enabled here), so the bytes are the same.
#define BWD3D_AVX2 __attribute__((target("avx2")))

// Floor of t (NaN on the low limit, as TexelFloor) and the fraction, 0 where not in [0, 1].
// The clamped value is rounded down as a float: an integer of at most 2^30, which converts
// exactly, so this is the truncation-and-adjust of the four-lane path.
BWD3D_AVX2 static inline __m256i FloorFrac8(__m256 t, __m256* frac) {
    const __m256 lim = _mm256_set1_ps(1073741824.f), nlim = _mm256_set1_ps(-1073741824.f);
    const __m256 f = _mm256_floor_ps(_mm256_min_ps(_mm256_max_ps(t, nlim), lim));
    const __m256i i = _mm256_cvttps_epi32(f);
    __m256 a = _mm256_sub_ps(t, f);
    __m256 ok = _mm256_and_ps(_mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_GE_OS),
                              _mm256_cmp_ps(a, _mm256_set1_ps(1.f), _CMP_LE_OS));
    *frac = _mm256_and_ps(a, ok);
    return i;
}

// Floor of t, NaN on the low limit (as TexelFloor).
BWD3D_AVX2 static inline __m256i Floor8(__m256 t) {
    const __m256 lim = _mm256_set1_ps(1073741824.f), nlim = _mm256_set1_ps(-1073741824.f);
    return _mm256_cvttps_epi32(_mm256_floor_ps(_mm256_min_ps(_mm256_max_ps(t, nlim), lim)));
}

// WRAP over a power of two (last = size - 1), or CLAMP into [0, last]: AddressTexel's texel.
template <bool kWrap> BWD3D_AVX2 static inline __m256i Address8(__m256i t, __m256i last) {
    if constexpr (kWrap)
        return _mm256_and_si256(t, last);
    else
        return _mm256_min_epi32(_mm256_max_epi32(t, _mm256_setzero_si256()), last);
}

// Element offsets are never negative: taken as unsigned, they index without a sign extension.
BWD3D_AVX2 static inline const int32_t* At(const int32_t* base, int offset) {
    return base + uint32_t(offset);
}

// The texels at the four element offsets of o.
BWD3D_AVX2 static inline __m128i Four(const int32_t* base, __m128i o) {
    __m128i t = _mm_cvtsi32_si128(*At(base, _mm_cvtsi128_si32(o)));
    t = _mm_insert_epi32(t, *At(base, _mm_extract_epi32(o, 1)), 1);
    t = _mm_insert_epi32(t, *At(base, _mm_extract_epi32(o, 2)), 2);
    return _mm_insert_epi32(t, *At(base, _mm_extract_epi32(o, 3)), 3);
}

BWD3D_AVX2 static inline void WeighF8(float* dst, __m256 c00, __m256 c10, __m256 c01, __m256 c11,
                                      __m256 w00, __m256 w10, __m256 w01, __m256 w11) {
    __m256 sum = _mm256_mul_ps(c00, w00);
    sum = _mm256_add_ps(sum, _mm256_mul_ps(c10, w10));
    sum = _mm256_add_ps(sum, _mm256_mul_ps(c01, w01));
    sum = _mm256_add_ps(sum, _mm256_mul_ps(c11, w11));
    _mm256_storeu_ps(dst, _mm256_mul_ps(sum, _mm256_set1_ps(1.f / 255.f)));
}

BWD3D_AVX2 static inline void Weigh8(float* dst, __m256i c00, __m256i c10, __m256i c01, __m256i c11,
                                     __m256 w00, __m256 w10, __m256 w01, __m256 w11) {
    WeighF8(dst, _mm256_cvtepi32_ps(c00), _mm256_cvtepi32_ps(c10), _mm256_cvtepi32_ps(c01),
            _mm256_cvtepi32_ps(c11), w00, w10, w01, w11);
}

// Byte shuffles that take the red (byte 2), green (1) and blue (0) of each texel into the low
// byte of its lane and clear the rest.
#define BWD3D_PICK(b)                                                                              \
    b, -128, -128, -128, 4 + b, -128, -128, -128, 8 + b, -128, -128, -128, 12 + b, -128, -128, -128
alignas(32) static const int8_t kBytePick[3][32] = {
    {BWD3D_PICK(2), BWD3D_PICK(2)}, {BWD3D_PICK(1), BWD3D_PICK(1)}, {BWD3D_PICK(0), BWD3D_PICK(0)}};
#undef BWD3D_PICK

// Channel c (0 red, 1 green, 2 blue) of eight texels.
BWD3D_AVX2 static inline __m256i Pick8(__m256i t, int c) {
    return _mm256_shuffle_epi8(t,
                               _mm256_load_si256(reinterpret_cast<const __m256i*>(kBytePick[c])));
}

BWD3D_AVX2 static inline __m256 Channel8(__m256i t, int c) {
    return _mm256_mul_ps(_mm256_cvtepi32_ps(Pick8(t, c)), _mm256_set1_ps(1.f / 255.f));
}

// Eight texels into the channels of lanes i..i+7: each byte / 255, and for X8R8G8B8
// (kOpaque) the alpha of 255 those conversions give.
template <bool kOpaque>
BWD3D_AVX2 static inline void Unpack8(__m256i t, float (*out)[kLanes], int i) {
    _mm256_storeu_ps(out[0] + i, Channel8(t, 0));
    _mm256_storeu_ps(out[1] + i, Channel8(t, 1));
    _mm256_storeu_ps(out[2] + i, Channel8(t, 2));
    const __m256 k = _mm256_set1_ps(1.f / 255.f);
    if constexpr (kOpaque)
        _mm256_storeu_ps(out[3] + i, _mm256_mul_ps(_mm256_set1_ps(255.f), k));
    else
        _mm256_storeu_ps(out[3] + i,
                         _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(t, 24)), k));
}

// Point samples of a block whose u is the same down each column and v the same along each
// row (an upright affine footprint): the four columns' and the four rows' texels are addressed
// in one go instead of sixteen lanes', and a row of four neighbouring texels is read at once.
template <bool kWrapU, bool kWrapV, bool kOpaque>
// u0 holds u of lanes 0..7, v0 and v1 v of lanes 0..7 and 8..15.
BWD3D_AVX2 static inline void UprightPoint8(const SampleGrid& g, __m256 u0, __m256 v0, __m256 v1,
                                            float (*out)[kLanes]) {
    // Lanes 0..3: the columns' u; 4..7: the rows' v, from lanes 0, 4, 8 and 12. The shuffle
    // leaves v of lanes 0, 0, 8, 8 in the low half and of 4, 4, 12, 12 in the high one.
    const __m256 firsts = _mm256_shuffle_ps(v0, v1, 0);
    const __m256 rows = _mm256_permutevar8x32_ps(firsts, _mm256_setr_epi32(0, 0, 0, 0, 0, 4, 2, 6));
    const __m256 t = _mm256_blend_ps(u0, rows, 0xF0);
    const __m256 size = _mm256_loadu_ps(g.size8);
    const __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g.last8));
    const __m256i i = Floor8(_mm256_mul_ps(t, size));
    __m256i texel;
    if constexpr (kWrapU == kWrapV)
        texel = Address8<kWrapU>(i, last);
    else
        texel = _mm256_blend_epi32(Address8<true>(i, last), Address8<false>(i, last),
                                   kWrapU ? 0xF0 : 0x0F);
    const __m128i xs = _mm256_castsi256_si128(texel);
    // The element offset of each row's start.
    const __m128i rows4 =
        _mm_mullo_epi32(_mm256_extracti128_si256(texel, 1),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(g.stride4)));
    const __m128i run = _mm_add_epi32(_mm_shuffle_epi32(xs, 0), _mm_setr_epi32(0, 1, 2, 3));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(xs, run)) == 0xffff) {
        const int32_t* p = At(g.texels, _mm_cvtsi128_si32(xs));
        auto row = [](const int32_t* at) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        };
        const __m128i r0 = row(At(p, _mm_cvtsi128_si32(rows4)));
        const __m128i r1 = row(At(p, _mm_extract_epi32(rows4, 1)));
        const __m128i r2 = row(At(p, _mm_extract_epi32(rows4, 2)));
        const __m128i r3 = row(At(p, _mm_extract_epi32(rows4, 3)));
        Unpack8<kOpaque>(_mm256_setr_m128i(r0, r1), out, 0);
        Unpack8<kOpaque>(_mm256_setr_m128i(r2, r3), out, 8);
        return;
    }
    // At an edge, or across the wrap seam.
    const __m256i columns = _mm256_broadcastsi128_si256(xs);
    const __m256i starts01 = _mm256_setr_m128i(_mm_shuffle_epi32(rows4, _MM_SHUFFLE(0, 0, 0, 0)),
                                               _mm_shuffle_epi32(rows4, _MM_SHUFFLE(1, 1, 1, 1)));
    const __m256i starts23 = _mm256_setr_m128i(_mm_shuffle_epi32(rows4, _MM_SHUFFLE(2, 2, 2, 2)),
                                               _mm_shuffle_epi32(rows4, _MM_SHUFFLE(3, 3, 3, 3)));
    Unpack8<kOpaque>(_mm256_i32gather_epi32(g.texels, _mm256_add_epi32(starts01, columns), 4), out,
                     0);
    Unpack8<kOpaque>(_mm256_i32gather_epi32(g.texels, _mm256_add_epi32(starts23, columns), 4), out,
                     8);
}

// Point samples, eight lanes at a time: the texels of PointTexelOffsets.
template <bool kWrapU, bool kWrapV, bool kOpaque>
[[gnu::always_inline]] BWD3D_AVX2 static inline void
PointBlock8(const SampleGrid& g, const float* u, const float* v, float (*out)[kLanes]) {
    // The upright footprint shows as equal bits: u down each column, v along each row.
    const __m256i u0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u));
    const __m256i u1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + 8));
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 8));
    const __m256i top = _mm256_broadcastsi128_si256(_mm256_castsi256_si128(u0));
    __m256i same = _mm256_and_si256(_mm256_cmpeq_epi32(u0, top), _mm256_cmpeq_epi32(u1, top));
    same = _mm256_and_si256(same, _mm256_cmpeq_epi32(v0, _mm256_shuffle_epi32(v0, 0)));
    same = _mm256_and_si256(same, _mm256_cmpeq_epi32(v1, _mm256_shuffle_epi32(v1, 0)));
    if (_mm256_movemask_epi8(same) == -1) {
        UprightPoint8<kWrapU, kWrapV, kOpaque>(g, _mm256_castsi256_ps(u0), _mm256_castsi256_ps(v0),
                                               _mm256_castsi256_ps(v1), out);
        return;
    }
    const __m256 w = _mm256_set1_ps(g.width), h = _mm256_set1_ps(g.height);
    const __m256i lastX = _mm256_set1_epi32(g.lastX), lastY = _mm256_set1_epi32(g.lastY);
    const __m256i stride = _mm256_set1_epi32(g.stride);
    const int32_t* base = g.texels;
    for (int i = 0; i < kLanes; i += 8) {
        __m256i x = Address8<kWrapU>(Floor8(_mm256_mul_ps(_mm256_loadu_ps(u + i), w)), lastX);
        __m256i y = Address8<kWrapV>(Floor8(_mm256_mul_ps(_mm256_loadu_ps(v + i), h)), lastY);
        __m256i off = _mm256_add_epi32(_mm256_mullo_epi32(y, stride), x);
        Unpack8<kOpaque>(_mm256_setr_m128i(Four(base, _mm256_castsi256_si128(off)),
                                           Four(base, _mm256_extracti128_si256(off, 1))),
                         out, i);
    }
}

// The 64 bits at element offsets a and b, in that order.
BWD3D_AVX2 static inline __m128i TwoPairs(const int32_t* base, int a, int b) {
    long long second;
    std::memcpy(&second, At(base, b), sizeof second);
    return _mm_insert_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(At(base, a))), second,
                            1);
}

// The texels at element offsets off and off + 1 of eight lanes, split into first and second.
BWD3D_AVX2 static inline void PairReads8(const int32_t* base, __m256i off, __m256i* first,
                                         __m256i* second) {
    const __m128i lo = _mm256_castsi256_si128(off), hi = _mm256_extracti128_si256(off, 1);
    const __m128i p01 = TwoPairs(base, _mm_cvtsi128_si32(lo), _mm_extract_epi32(lo, 1));
    const __m128i p23 = TwoPairs(base, _mm_extract_epi32(lo, 2), _mm_extract_epi32(lo, 3));
    const __m128i p45 = TwoPairs(base, _mm_cvtsi128_si32(hi), _mm_extract_epi32(hi, 1));
    const __m128i p67 = TwoPairs(base, _mm_extract_epi32(hi, 2), _mm_extract_epi32(hi, 3));
    __m256 a = _mm256_castsi256_ps(_mm256_set_m128i(p45, p01));
    __m256 c = _mm256_castsi256_ps(_mm256_set_m128i(p67, p23));
    *first = _mm256_castps_si256(_mm256_shuffle_ps(a, c, _MM_SHUFFLE(2, 0, 2, 0)));
    *second = _mm256_castps_si256(_mm256_shuffle_ps(a, c, _MM_SHUFFLE(3, 1, 3, 1)));
}

// The linear footprint, eight lanes at a time with gathered texel reads.
template <bool kWrapU, bool kWrapV, bool kOpaque>
[[gnu::always_inline]] BWD3D_AVX2 static inline void
LinearBlock8(const SampleGrid& g, const float* u, const float* v, float (*out)[kLanes]) {
    const __m256 w = _mm256_set1_ps(g.width), h = _mm256_set1_ps(g.height);
    const __m256 half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.f);
    const __m256i oneI = _mm256_set1_epi32(1);
    const __m256i stride = _mm256_set1_epi32(g.stride);
    const __m256i lastX = _mm256_set1_epi32(g.lastX), lastY = _mm256_set1_epi32(g.lastY);
    const int32_t* base = g.texels;
#pragma GCC unroll 2
    for (int i = 0; i < kLanes; i += 8) {
        __m256 fx = _mm256_sub_ps(_mm256_mul_ps(_mm256_loadu_ps(u + i), w), half);
        __m256 fy = _mm256_sub_ps(_mm256_mul_ps(_mm256_loadu_ps(v + i), h), half);
        __m256 ax, ay;
        __m256i x0 = FloorFrac8(fx, &ax), y0 = FloorFrac8(fy, &ay);
        __m256i xa = Address8<kWrapU>(x0, lastX);
        __m256i xb = Address8<kWrapU>(_mm256_add_epi32(x0, oneI), lastX);
        __m256i ra = _mm256_mullo_epi32(Address8<kWrapV>(y0, lastY), stride);
        __m256i rb =
            _mm256_mullo_epi32(Address8<kWrapV>(_mm256_add_epi32(y0, oneI), lastY), stride);
        __m256i oa = _mm256_add_epi32(ra, xa), ob = _mm256_add_epi32(rb, xa);
        __m256i t00, t10, t01, t11;
        __m256i adjacent = _mm256_cmpeq_epi32(_mm256_sub_epi32(xb, xa), oneI);
        if (_mm256_movemask_epi8(adjacent) == -1) {
            // Away from the level's edges and the wrap seam the two texels of a row are
            // neighbours in memory: one 64-bit read fetches both.
            PairReads8(base, oa, &t00, &t10);
            PairReads8(base, ob, &t01, &t11);
        } else {
            t00 = _mm256_i32gather_epi32(base, oa, 4);
            t10 = _mm256_i32gather_epi32(base, _mm256_add_epi32(ra, xb), 4);
            t01 = _mm256_i32gather_epi32(base, ob, 4);
            t11 = _mm256_i32gather_epi32(base, _mm256_add_epi32(rb, xb), 4);
        }
        // X8R8G8B8 texels read with alpha 255, so never as zero; the colour bytes are read as
        // they are.
        if constexpr (!kOpaque) {
            __m256i any = _mm256_or_si256(_mm256_or_si256(t00, t10), _mm256_or_si256(t01, t11));
            if (_mm256_testz_si256(any, any)) {
                // As in the four-lane path: zero texels weigh to +0 whatever the weights.
                for (int ch = 0; ch < 4; ++ch)
                    _mm256_storeu_ps(out[ch] + i, _mm256_setzero_ps());
                continue;
            }
        }
        __m256 bx = _mm256_sub_ps(one, ax), by = _mm256_sub_ps(one, ay);
        __m256 w00 = _mm256_mul_ps(bx, by), w10 = _mm256_mul_ps(ax, by);
        __m256 w01 = _mm256_mul_ps(bx, ay), w11 = _mm256_mul_ps(ax, ay);
        for (int ch = 0; ch < 3; ++ch)
            Weigh8(out[ch] + i, Pick8(t00, ch), Pick8(t10, ch), Pick8(t01, ch), Pick8(t11, ch), w00,
                   w10, w01, w11);
        if constexpr (kOpaque) {
            const __m256 opaque = _mm256_set1_ps(255.f);
            WeighF8(out[3] + i, opaque, opaque, opaque, opaque, w00, w10, w01, w11);
        } else {
            Weigh8(out[3] + i, _mm256_srli_epi32(t00, 24), _mm256_srli_epi32(t10, 24),
                   _mm256_srli_epi32(t01, 24), _mm256_srli_epi32(t11, 24), w00, w10, w01, w11);
        }
    }
}

// The stage kernels over the base level, whose grid Configure took out of it, and the same
// paths over any level for the general path; each has the whole path inlined.
template <bool kWrapU, bool kWrapV, bool kOpaque>
BWD3D_AVX2 static void PointKernel(const StageSampler& s, int, const float* u, const float* v,
                                   uint32_t, float (*out)[kLanes]) {
    PointBlock8<kWrapU, kWrapV, kOpaque>(s.grid, u, v, out);
}

template <bool kWrapU, bool kWrapV, bool kOpaque>
BWD3D_AVX2 static void LinearKernel(const StageSampler& s, int, const float* u, const float* v,
                                    uint32_t, float (*out)[kLanes]) {
    LinearBlock8<kWrapU, kWrapV, kOpaque>(s.grid, u, v, out);
}

template <bool kWrapU, bool kWrapV, bool kOpaque>
BWD3D_AVX2 static void PointLevel(const SampleGrid& g, const float* u, const float* v,
                                  float (*out)[kLanes]) {
    PointBlock8<kWrapU, kWrapV, kOpaque>(g, u, v, out);
}

template <bool kWrapU, bool kWrapV, bool kOpaque>
BWD3D_AVX2 static void LinearLevel(const SampleGrid& g, const float* u, const float* v,
                                   float (*out)[kLanes]) {
    LinearBlock8<kWrapU, kWrapV, kOpaque>(g, u, v, out);
}

// SampleKnownTexel's linear weighing eight lanes at a time: the weights of LinearBlock8, and
// the one texel's channels weighed four times in the same order.
BWD3D_AVX2 static void KnownLinear8(const SampleLevel& l, uint32_t texel, const bool* zero,
                                    const float* u, const float* v, float (*out)[kLanes]) {
    const __m256 w = _mm256_set1_ps(float(l.width)), h = _mm256_set1_ps(float(l.height));
    const __m256 half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.f);
    const __m256 k = _mm256_set1_ps(1.f / 255.f);
    static const int kShift[4] = {16, 8, 0, 24};
    __m256 c[4];
    for (int ch = 0; ch < 4; ++ch)
        c[ch] = _mm256_set1_ps(float((texel >> kShift[ch]) & 0xff));
    for (int i = 0; i < kLanes; i += 8) {
        __m256 ax, ay;
        FloorFrac8(_mm256_sub_ps(_mm256_mul_ps(_mm256_loadu_ps(u + i), w), half), &ax);
        FloorFrac8(_mm256_sub_ps(_mm256_mul_ps(_mm256_loadu_ps(v + i), h), half), &ay);
        const __m256 bx = _mm256_sub_ps(one, ax), by = _mm256_sub_ps(one, ay);
        const __m256 w00 = _mm256_mul_ps(bx, by), w10 = _mm256_mul_ps(ax, by);
        const __m256 w01 = _mm256_mul_ps(bx, ay), w11 = _mm256_mul_ps(ax, ay);
        for (int ch = 0; ch < 4; ++ch) {
            if (zero[ch]) continue;
            __m256 sum = _mm256_mul_ps(c[ch], w00);
            sum = _mm256_add_ps(sum, _mm256_mul_ps(c[ch], w10));
            sum = _mm256_add_ps(sum, _mm256_mul_ps(c[ch], w01));
            sum = _mm256_add_ps(sum, _mm256_mul_ps(c[ch], w11));
            _mm256_storeu_ps(out[ch] + i, _mm256_mul_ps(sum, k));
        }
    }
}

// Tables by variant: 4 when U wraps, 2 when V wraps, 1 for X8R8G8B8.
using Block8 = void (*)(const SampleGrid&, const float*, const float*, float (*)[kLanes]);

template <size_t... I> constexpr std::array<Block8, 8> PointBlocks(std::index_sequence<I...>) {
    return {&PointLevel<bool(I & 4), bool(I & 2), bool(I & 1)>...};
}
template <size_t... I> constexpr std::array<Block8, 8> LinearBlocks(std::index_sequence<I...>) {
    return {&LinearLevel<bool(I & 4), bool(I & 2), bool(I & 1)>...};
}
template <size_t... I>
constexpr std::array<SampleKernel, 8> PointKernels(std::index_sequence<I...>) {
    return {&PointKernel<bool(I & 4), bool(I & 2), bool(I & 1)>...};
}
template <size_t... I>
constexpr std::array<SampleKernel, 8> LinearKernels(std::index_sequence<I...>) {
    return {&LinearKernel<bool(I & 4), bool(I & 2), bool(I & 1)>...};
}
static constexpr auto kPointBlocks = PointBlocks(std::make_index_sequence<8>{});
static constexpr auto kLinearBlocks = LinearBlocks(std::make_index_sequence<8>{});
static constexpr auto kPointKernels = PointKernels(std::make_index_sequence<8>{});
static constexpr auto kLinearKernels = LinearKernels(std::make_index_sequence<8>{});

// The variant of a stage with 32-bit texels and CLAMP or WRAP in each direction.
static int Variant8(const StageSampler& s) {
    return (s.addressU == D3DTADDRESS_WRAP ? 4 : 0) | (s.addressV == D3DTADDRESS_WRAP ? 2 : 0) |
           (s.format == D3DFMT_X8R8G8B8 ? 1 : 0);
}

// Point samples of a block whose u is the same down each column and v the same along each
// row (an upright affine footprint): four columns' and four rows' texels are addressed, as
// PointTexelOffsets addresses them, instead of sixteen lanes', and a row of neighbouring
// texels is read at once. False, with nothing written, for any other block.
static bool UprightPoint(const StageSampler& s, const SampleLevel& l, const float* u,
                         const float* v, uint32_t alphaOr, float (*out)[kLanes]) {
    auto bits = [](const float* p) { return _mm_castps_si128(_mm_loadu_ps(p)); };
    const __m128i u0 = bits(u);
    __m128i same =
        _mm_and_si128(_mm_cmpeq_epi32(bits(u + 4), u0), _mm_cmpeq_epi32(bits(u + 8), u0));
    same = _mm_and_si128(same, _mm_cmpeq_epi32(bits(u + 12), u0));
    for (int r = 0; r < 4; ++r) {
        __m128i row = bits(v + 4 * r);
        same = _mm_and_si128(same, _mm_cmpeq_epi32(row, _mm_shuffle_epi32(row, 0)));
    }
    if (_mm_movemask_epi8(same) != 0xffff) return false;
    const __m128 lim = _mm_set1_ps(1073741824.f), nlim = _mm_set1_ps(-1073741824.f);
    auto index = [&](__m128 t, int n, DWORD mode) {
        // Floor with NaN on the low limit, then WRAP over a power of two or CLAMP.
        __m128 c = _mm_min_ps(_mm_max_ps(t, nlim), lim);
        __m128i i = _mm_cvttps_epi32(c);
        i = _mm_add_epi32(i, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(i), c)));
        if (mode != D3DTADDRESS_CLAMP) return _mm_and_si128(i, _mm_set1_epi32(n - 1));
        __m128i top = _mm_set1_epi32(n - 1);
        __m128i over = _mm_cmpgt_epi32(i, top);
        i = _mm_or_si128(_mm_and_si128(over, top), _mm_andnot_si128(over, i));
        return _mm_andnot_si128(_mm_cmplt_epi32(i, _mm_setzero_si128()), i);
    };
    alignas(16) int32_t xs[4], ys[4];
    _mm_store_si128(
        reinterpret_cast<__m128i*>(xs),
        index(_mm_mul_ps(_mm_loadu_ps(u), _mm_set1_ps(float(l.width))), l.width, s.addressU));
    const __m128 vs = _mm_setr_ps(v[0], v[4], v[8], v[12]);
    _mm_store_si128(reinterpret_cast<__m128i*>(ys),
                    index(_mm_mul_ps(vs, _mm_set1_ps(float(l.height))), l.height, s.addressV));
    const bool run = xs[1] == xs[0] + 1 && xs[2] == xs[0] + 2 && xs[3] == xs[0] + 3;
    const __m128i alpha = _mm_set1_epi32(int(alphaOr)), ff = _mm_set1_epi32(0xff);
    const __m128 k = _mm_set1_ps(1.f / 255.f);
    __m128i rows[4];
    for (int r = 0; r < 4; ++r) {
        const uint32_t* row =
            reinterpret_cast<const uint32_t*>(l.bits + size_t(ys[r]) * size_t(l.pitch));
        rows[r] = run ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + xs[0]))
                      : _mm_setr_epi32(int(row[xs[0]]), int(row[xs[1]]), int(row[xs[2]]),
                                       int(row[xs[3]]));
    }
    for (int r = 0; r < 4; ++r) {
        const __m128i t = _mm_or_si128(rows[r], alpha);
        _mm_storeu_ps(out[0] + 4 * r,
                      _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(t, 16), ff)), k));
        _mm_storeu_ps(out[1] + 4 * r,
                      _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(t, 8), ff)), k));
        _mm_storeu_ps(out[2] + 4 * r, _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(t, ff)), k));
        _mm_storeu_ps(out[3] + 4 * r, _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(t, 24)), k));
    }
    return true;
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
        auto laneWise = [](DWORD mode, int n) {
            return mode == D3DTADDRESS_CLAMP || (n > 0 && (n & (n - 1)) == 0);
        };
        const bool vec = laneWise(s.addressU, l.width) && laneWise(s.addressV, l.height);
        if (vec && SmallOffsets(l) && UseAvx2()) {
            kPointBlocks[Variant8(s)](GridOf(l), u, v, out);
            return;
        }
        if (vec && UprightPoint(s, l, u, v, alphaOr, out)) return;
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

// Four lanes' texel pairs (first, second) read as 64 bits each, split into the four first
// and the four second texels.
static inline void Deinterleave4(const __m128i* pairs, __m128i* first, __m128i* second) {
    __m128 a = _mm_castsi128_ps(_mm_unpacklo_epi64(pairs[0], pairs[1]));
    __m128 b = _mm_castsi128_ps(_mm_unpacklo_epi64(pairs[2], pairs[3]));
    *first = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    *second = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}

static void SampleLinear(const StageSampler& s, const SampleLevel& l, const float* u,
                         const float* v, uint32_t live, float (*out)[kLanes]) {
    bool direct = (s.format == D3DFMT_A8R8G8B8 || s.format == D3DFMT_X8R8G8B8) &&
                  s.addressU != D3DTADDRESS_BORDER && s.addressV != D3DTADDRESS_BORDER;
    if (direct) {
        // 32-bit texels and no border: every address is a texel, read straight from the rows.
        uint32_t alphaOr = s.format == D3DFMT_X8R8G8B8 ? 0xff000000u : 0u;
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
        if (vecU && vecV && SmallOffsets(l) && UseAvx2()) {
            kLinearBlocks[Variant8(s)](GridOf(l), u, v, out);
            return;
        }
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
            __m128 bx = _mm_sub_ps(one, ax), by = _mm_sub_ps(one, ay);
            __m128 w00 = _mm_mul_ps(bx, by), w10 = _mm_mul_ps(ax, by);
            __m128 w01 = _mm_mul_ps(bx, ay), w11 = _mm_mul_ps(ax, ay);
            __m128i t00, t10, t01, t11;
            const __m128i alpha = _mm_set1_epi32(int(alphaOr));
            __m128i adjacent =
                _mm_cmpeq_epi32(_mm_sub_epi32(_mm_load_si128(reinterpret_cast<__m128i*>(xb)),
                                              _mm_load_si128(reinterpret_cast<__m128i*>(xa))),
                                oneI);
            if (_mm_movemask_epi8(adjacent) == 0xffff) {
                // Away from the level's edges and the wrap seam the two texels of a row are
                // neighbours in memory: one 64-bit read fetches both.
                __m128i ta[4], tb[4];
                for (int j = 0; j < 4; ++j) {
                    const uint8_t* ra = l.bits + size_t(ya[j]) * size_t(l.pitch);
                    const uint8_t* rb = l.bits + size_t(yb[j]) * size_t(l.pitch);
                    ta[j] =
                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ra + 4 * size_t(xa[j])));
                    tb[j] =
                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rb + 4 * size_t(xa[j])));
                }
                Deinterleave4(ta, &t00, &t10);
                Deinterleave4(tb, &t01, &t11);
            } else {
                alignas(16) uint32_t c[4][4]; // c00, c10, c01, c11 per lane
                for (int j = 0; j < 4; ++j) {
                    const uint32_t* ra =
                        reinterpret_cast<const uint32_t*>(l.bits + size_t(ya[j]) * size_t(l.pitch));
                    const uint32_t* rb =
                        reinterpret_cast<const uint32_t*>(l.bits + size_t(yb[j]) * size_t(l.pitch));
                    c[0][j] = ra[xa[j]];
                    c[1][j] = ra[xb[j]];
                    c[2][j] = rb[xa[j]];
                    c[3][j] = rb[xb[j]];
                }
                t00 = _mm_load_si128(reinterpret_cast<const __m128i*>(c[0]));
                t10 = _mm_load_si128(reinterpret_cast<const __m128i*>(c[1]));
                t01 = _mm_load_si128(reinterpret_cast<const __m128i*>(c[2]));
                t11 = _mm_load_si128(reinterpret_cast<const __m128i*>(c[3]));
            }
            t00 = _mm_or_si128(t00, alpha);
            t10 = _mm_or_si128(t10, alpha);
            t01 = _mm_or_si128(t01, alpha);
            t11 = _mm_or_si128(t11, alpha);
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

bool SamplesKnownTexel(const StageSampler& s) {
    auto plain = [](DWORD a) { return a == D3DTADDRESS_WRAP || a == D3DTADDRESS_CLAMP; };
    return s.bound && (s.format == D3DFMT_A8R8G8B8 || s.format == D3DFMT_X8R8G8B8) &&
           s.min == s.mag && (s.mip == D3DTEXF_NONE || s.levels == 1) &&
           (s.mag == D3DTEXF_POINT || s.mag == D3DTEXF_LINEAR) && plain(s.addressU) &&
           plain(s.addressV);
}

void SampleKnownTexel(const StageSampler& s, uint32_t texel, const float* u, const float* v,
                      float (*out)[kLanes]) {
    static const int kShift[4] = {16, 8, 0, 24};
    const float k = 1.f / 255.f;
    if (s.mag == D3DTEXF_POINT) {
        for (int ch = 0; ch < 4; ++ch)
            FillLanes(out[ch], float((texel >> kShift[ch]) & 0xff) * k);
        return;
    }
    // A zero channel weighs to +0 whatever the weights, which are finite and in [0, 1].
    bool zero[4];
    bool anyWeighed = false;
    for (int ch = 0; ch < 4; ++ch) {
        zero[ch] = ((texel >> kShift[ch]) & 0xff) == 0;
        anyWeighed |= !zero[ch];
    }
    for (int ch = 0; ch < 4; ++ch)
        if (zero[ch]) FillLanes(out[ch], 0.f);
    if (!anyWeighed) return;
    const SampleLevel& l = s.level[s.baseLevel];
    if (UseAvx2()) {
        KnownLinear8(l, texel, zero, u, v, out);
        return;
    }
    // The weights as SampleLinear works them out, four lanes at a time.
    const __m128 w = _mm_set1_ps(float(l.width)), h = _mm_set1_ps(float(l.height));
    const __m128 half = _mm_set1_ps(0.5f), one = _mm_set1_ps(1.f), zeroV = _mm_setzero_ps();
    const __m128 lim = _mm_set1_ps(1073741824.f), kV = _mm_set1_ps(k);
    auto frac = [&](__m128 t) {
        __m128 c = _mm_min_ps(_mm_max_ps(t, _mm_sub_ps(zeroV, lim)), lim);
        __m128i i = _mm_cvttps_epi32(c);
        __m128i adjust = _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(i), c));
        i = _mm_add_epi32(i, adjust);
        __m128 a = _mm_sub_ps(t, _mm_cvtepi32_ps(i));
        return _mm_and_ps(a, _mm_and_ps(_mm_cmpge_ps(a, zeroV), _mm_cmple_ps(a, one)));
    };
    for (int i = 0; i < kLanes; i += 4) {
        const __m128 ax = frac(_mm_sub_ps(_mm_mul_ps(_mm_loadu_ps(u + i), w), half));
        const __m128 ay = frac(_mm_sub_ps(_mm_mul_ps(_mm_loadu_ps(v + i), h), half));
        const __m128 bx = _mm_sub_ps(one, ax), by = _mm_sub_ps(one, ay);
        const __m128 w00 = _mm_mul_ps(bx, by), w10 = _mm_mul_ps(ax, by);
        const __m128 w01 = _mm_mul_ps(bx, ay), w11 = _mm_mul_ps(ax, ay);
        for (int ch = 0; ch < 4; ++ch) {
            if (zero[ch]) continue;
            const __m128 c = _mm_set1_ps(float((texel >> kShift[ch]) & 0xff));
            __m128 sum = _mm_mul_ps(c, w00);
            sum = _mm_add_ps(sum, _mm_mul_ps(c, w10));
            sum = _mm_add_ps(sum, _mm_mul_ps(c, w01));
            sum = _mm_add_ps(sum, _mm_mul_ps(c, w11));
            _mm_storeu_ps(out[ch] + i, _mm_mul_ps(sum, kV));
        }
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

void SampleUnboundStage(const StageSampler&, int, const float*, const float*, uint32_t,
                        float (*out)[kLanes]) {
    FillLanes(out[0], 0.f);
    FillLanes(out[1], 0.f);
    FillLanes(out[2], 0.f);
    FillLanes(out[3], 1.f);
}

// Every state of a bound stage: the level of detail when the filters ask for it, then the
// level's filter with its own checks of format and address modes.
static void SampleGeneral(const StageSampler& s, int stage, const float* u, const float* v,
                          uint32_t live, float (*out)[kLanes]) {
    if (!s.bound) {
        SampleUnboundStage(s, stage, u, v, live, out);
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

void DeviceSampler::Configure(int stage, const Texture* texture, const DWORD* tss, bool wide) {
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
    // A volume's stacked slices are addressed through its first level only.
    if (texture->Kind() == TextureKind::Volume) s.levels = 1;
    for (int i = 0; i < s.levels; ++i) {
        const Surface* l = texture->Level(i);
        s.level[i] = SampleLevel{l->Bits(), l->Pitch(), int(l->Width()), int(l->Height())};
    }
    s.baseLevel = int(std::min<DWORD>(tss[D3DTSS_MAXMIPLEVEL], DWORD(s.levels - 1)));
    s.kernel = &SampleGeneral;
    // One level with one filter, 32-bit texels, CLAMP or power-of-two WRAP: the eight-lane
    // kernels of the general path, called without its checks.
    if (!wide || !UseAvx2() || s.levels < 1) return;
    const bool oneLevel = s.min == s.mag && (s.mip == D3DTEXF_NONE || s.levels == 1);
    const SampleLevel& l = s.level[s.baseLevel];
    auto laneWise = [](DWORD mode, int n) {
        return mode == D3DTADDRESS_CLAMP ||
               (mode == D3DTADDRESS_WRAP && n > 0 && (n & (n - 1)) == 0);
    };
    if (!oneLevel || !(s.format == D3DFMT_A8R8G8B8 || s.format == D3DFMT_X8R8G8B8) ||
        !laneWise(s.addressU, l.width) || !laneWise(s.addressV, l.height) || !SmallOffsets(l))
        return;
    s.grid = GridOf(l);
    if (s.mag == D3DTEXF_POINT || s.mag == D3DTEXF_NONE)
        s.kernel = kPointKernels[Variant8(s)];
    else if (s.mag == D3DTEXF_LINEAR)
        s.kernel = kLinearKernels[Variant8(s)];
}

bool DeviceSampler::WideKernelsAvailable() {
    return UseAvx2();
}

void DeviceSampler::Sample(int stage, const float* u, const float* v, uint32_t live,
                           float (*out)[kLanes]) const {
    const StageSampler& s = m_stages[stage & 7];
    s.kernel(s, stage, u, v, live, out);
}

} // namespace bwd3d
