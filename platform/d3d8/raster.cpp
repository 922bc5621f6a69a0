#include "raster.h"
#include "cpu_features.h"

#include "coverage.h"
#include "fast_paths.h"
#include "surface.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include <emmintrin.h>
#include <immintrin.h>

namespace bwd3d {

// origin + ddx * x + ddy * y at each lane (x, y) of the block: a row's four sums of the first
// two terms are made once, and each row adds its own third.
static inline void EvalPlane(float base, float ddx, float ddy, float fx, float fy, float* out) {
    const float origin = base + ddx * fx + ddy * fy;
    const __m128 lane = _mm_setr_ps(0.f, 1.f, 2.f, 3.f);
    const __m128 row = _mm_add_ps(_mm_set1_ps(origin), _mm_mul_ps(_mm_set1_ps(ddx), lane));
    const __m128 down = _mm_mul_ps(_mm_set1_ps(ddy), lane);
    _mm_storeu_ps(out, _mm_add_ps(row, _mm_shuffle_ps(down, down, 0x00)));
    _mm_storeu_ps(out + 4, _mm_add_ps(row, _mm_shuffle_ps(down, down, 0x55)));
    _mm_storeu_ps(out + 8, _mm_add_ps(row, _mm_shuffle_ps(down, down, 0xaa)));
    _mm_storeu_ps(out + 12, _mm_add_ps(row, _mm_shuffle_ps(down, down, 0xff)));
}

// The least and the greatest of four lanes (none of them NaN).
static inline float LaneMin(__m128 v) {
    v = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_cvtss_f32(_mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1))));
}
static inline float LaneMax(__m128 v) {
    v = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_cvtss_f32(_mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1))));
}

// The texels [*lo, *hi] along one axis that lanes may read when their coordinate times the
// level's size lies in [a, b], the linear filter's neighbours included; false when that is not
// known. Away from the edges the addressing plays no part; beyond them a wrap or mirror may
// reach any texel of the axis and a clamp those up to the edge, while a border reads none.
static bool AxisTexels(float a, float b, int size, DWORD mode, int* lo, int* hi) {
    if (a >= 1.f && b < float(size) - 2.f) {
        *lo = int(a) - 1;
        *hi = int(b) + 1;
        return true;
    }
    if (!(a >= -16777216.f && b <= 16777216.f)) return false; // NaN or out of reach
    switch (mode) {
    case D3DTADDRESS_WRAP:
    case D3DTADDRESS_MIRROR:
    case D3DTADDRESS_MIRRORONCE:
        *lo = 0;
        *hi = size - 1;
        return true;
    case D3DTADDRESS_CLAMP:
        *lo = std::clamp(int(std::floor(a)) - 1, 0, size - 1);
        *hi = std::clamp(int(std::floor(b)) + 1, 0, size - 1);
        return true;
    default:
        return false;
    }
}

// True, with the texel, when every lane of the block at (fx, fy) from the plane origin
// point-samples a texel of the known part of ctx.knownSource. The footprint is taken one
// texel wider on each side than the corners' texels, so that no rounding of a lane's
// coordinate can reach outside it, and must lie inside the level, away from any wrap or clamp.
static bool KnownSourceFootprint(const RasterContext& ctx, const float* planes, float fx, float fy,
                                 uint32_t* texel, float ex = 3.f, float ey = 3.f) {
    const IntStage& is = ctx.intPlan->stages[0];
    const StageSampler& ss = ctx.sampler.Stage(0);
    const Surface* level = ctx.knownSource;
    auto range = [&](int var, int size, DWORD mode, int* lo, int* hi) {
        const float* p = planes + 3 * var;
        float o = p[0] + p[1] * fx + p[2] * fy;
        float a = o + std::min(0.f, ex * p[1]) + std::min(0.f, ey * p[2]);
        float b = o + std::max(0.f, ex * p[1]) + std::max(0.f, ey * p[2]);
        return AxisTexels(a * float(size), b * float(size), size, mode, lo, hi);
    };
    int x0, x1, y0, y1;
    if (!range(is.uVar, int(level->Width()), ss.addressU, &x0, &x1) ||
        !range(is.vVar, int(level->Height()), ss.addressV, &y0, &y1))
        return false;
    if (!level->KnownOver(x0, y0, x1, y1, texel)) return false;
    *texel |= ctx.knownSourceAlphaOr;
    return true;
}

// True when every lane of `mask` in the 32-bit target holds alpha 255.
static bool OpaqueLanes(const MergeState& m, int bx, int by, uint32_t mask) {
    for (int ly = 0; ly < 4; ++ly) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(m.target->Row(by + ly)) + bx;
        for (int lx = 0; lx < 4; ++lx)
            if ((mask >> (4 * ly + lx)) & 1)
                if ((row[lx] >> 24) != 0xff) return false;
    }
    return true;
}

// Samples every stage at its known texel: what shading gives for a block of known samples.
// A filter over texels that are all the same returns that texel.
class KnownSampler final : public TextureSampler {
  public:
    void Set(int stage, uint32_t texel) {
        const float k = 1.f / 255.f;
        m_value[stage][0] = float((texel >> 16) & 0xff) * k;
        m_value[stage][1] = float((texel >> 8) & 0xff) * k;
        m_value[stage][2] = float(texel & 0xff) * k;
        m_value[stage][3] = float(texel >> 24) * k;
    }
    void Unbound(int stage) {
        m_value[stage][0] = m_value[stage][1] = m_value[stage][2] = 0.f;
        m_value[stage][3] = 1.f;
    }
    void Sample(int stage, const float*, const float*, uint32_t,
                float (*out)[kLanes]) const override {
        for (int ch = 0; ch < 4; ++ch)
            for (int i = 0; i < kLanes; ++i)
                out[ch][i] = m_value[stage & 7][ch];
    }
    void BumpEnv(int, float mat[4], float* lscale, float* loffset) const override {
        mat[0] = mat[1] = mat[2] = mat[3] = 0.f;
        *lscale = *loffset = 0.f;
    }

  private:
    float m_value[8][4] = {};
};

// The result of the blocks of known samples, kept by each band. Every such block of a draw
// reads the same texels: a surface has one known value.
struct KnownCache {
    bool valid = false;
    float out[4][kLanes];
    // What blending `out` does to the target.
    Keeps keeps = Keeps::Never;
    // What a block stores where the target held its known value (or anywhere, under
    // knownStoreFree); learnt from the first block written.
    bool storedKnown = false;
    uint32_t stored = 0;
};

// True, with the texel, when every lane of the block at (fx, fy) samples the known part of
// `cs.level`. The footprint spans the block's corners (under perspective too: a ratio of
// planes takes its extremes at the corners) widened by a texel on each side, and must lie
// inside the level, away from any wrap or clamp.
static bool KnownTexel(const TriSetup& t, const float* planes, float fx, float fy,
                       const RasterContext::KnownStage& cs, uint32_t* texel, float ex = 3.f,
                       float ey = 3.f) {
    const Surface* level = cs.level;
    // The four corners at once; the footprint's margin of a texel dwarfs the rounding of a
    // reciprocal against a division.
    const __m128 cx = _mm_add_ps(_mm_set1_ps(fx), _mm_set_ps(ex, 0.f, ex, 0.f));
    const __m128 cy = _mm_add_ps(_mm_set1_ps(fy), _mm_set_ps(ey, ey, 0.f, 0.f));
    auto plane = [&](float base, float ddx, float ddy) {
        return _mm_add_ps(_mm_add_ps(_mm_set1_ps(base), _mm_mul_ps(_mm_set1_ps(ddx), cx)),
                          _mm_mul_ps(_mm_set1_ps(ddy), cy));
    };
    __m128 w = _mm_set1_ps(1.f);
    if (t.perspective) {
        const __m128 q = plane(t.q0, t.qdx, t.qdy);
        if (_mm_movemask_ps(_mm_cmpgt_ps(q, _mm_setzero_ps())) != 0xf) return false;
        w = _mm_div_ps(w, q);
    }
    auto range = [&](int var, int size, DWORD mode, int* lo, int* hi) {
        const float* p = planes + 3 * var;
        const __m128 v = _mm_mul_ps(plane(p[0], p[1], p[2]), w);
        if (_mm_movemask_ps(_mm_cmpord_ps(v, v)) != 0xf) return false;
        return AxisTexels(LaneMin(v) * float(size), LaneMax(v) * float(size), size, mode, lo, hi);
    };
    int x0, x1, y0, y1;
    if (!range(cs.uVar, int(level->Width()), cs.addressU, &x0, &x1) ||
        !range(cs.vVar, int(level->Height()), cs.addressV, &y0, &y1))
        return false;
    if (!level->KnownOver(x0, y0, x1, y1, texel)) return false;
    *texel |= cs.alphaOr;
    return true;
}

// Notes that a block of known samples stored `value`, for the band's count of what such
// blocks stored.
static void NoteSeen(const RasterContext& ctx, int band, uint32_t value) {
    RasterContext::KnownSeen& seen = ctx.knownSeen[band];
    if (seen.count == RasterContext::KnownSeen::Count::None) {
        seen = {RasterContext::KnownSeen::Count::One, value};
    } else if (seen.value != value) {
        seen.count = RasterContext::KnownSeen::Count::Several;
    }
}

// Whether adding the colour `out` (the same in every lane) leaves the target as it is. With a
// destination factor of ONE, a channel whose source is exactly 0 adds exactly 0 whatever its
// factor; an alpha whose term reaches 1 saturates, which keeps only an alpha of 255.
static Keeps BlendKeeps(const MergeState& m, const float (*out)[kLanes]) {
    if (!m.blend || m.blendOp != D3DBLENDOP_ADD || m.dstBlend != D3DBLEND_ONE) return Keeps::Never;
    const DWORD bits[4] = {D3DCOLORWRITEENABLE_RED, D3DCOLORWRITEENABLE_GREEN,
                           D3DCOLORWRITEENABLE_BLUE, D3DCOLORWRITEENABLE_ALPHA};
    for (int c = 0; c < 3; ++c)
        if ((m.writeMask & bits[c]) && out[c][0] != 0.f) return Keeps::Never;
    const float a = out[3][0];
    if (!(m.writeMask & bits[3]) || a == 0.f)
        return m.target->Format() == D3DFMT_X8R8G8B8 ? Keeps::WhereOpaque : Keeps::Always;
    // The alpha's source factor, for the factors whose term is then a * factor >= 1.
    float factor = -1.f;
    switch (m.srcBlend) {
    case D3DBLEND_ONE:
        factor = 1.f;
        break;
    case D3DBLEND_SRCCOLOR:
    case D3DBLEND_SRCALPHA:
        factor = a;
        break;
    default:
        break;
    }
    return a * factor >= 1.f ? Keeps::WhereOpaque : Keeps::Never;
}

// True, with their texels, when the block's samples of every known stage read known texels.
static bool KnownFootprints(const RasterContext& ctx, const TriSetup& t, const float* planes,
                            float fx, float fy, uint32_t* texels) {
    for (size_t i = 0; i < ctx.knownStages.size(); ++i) {
        const RasterContext::KnownStage& cs = ctx.knownStages[i];
        if (cs.level && !KnownTexel(t, planes, fx, fy, cs, &texels[i])) return false;
    }
    return true;
}

// The colour of a block whose samples all read known texels: from the band's cache, or
// shaded once with those texels. False when some sample reads texels that are not known.
static bool KnownShade(const RasterContext& ctx, const TriSetup& t, const float* planes, float fx,
                       float fy, PixelBlock& block, KnownCache& cache) {
    uint32_t texels[8];
    if (!KnownFootprints(ctx, t, planes, fx, fy, texels)) return false;
    if (cache.valid) return true;
    KnownSampler sampler;
    for (size_t i = 0; i < ctx.knownStages.size(); ++i) {
        const RasterContext::KnownStage& cs = ctx.knownStages[i];
        if (cs.level)
            sampler.Set(cs.stage, texels[i]);
        else
            sampler.Unbound(cs.stage);
    }
    block.live = 0xffff;
    if (ctx.program)
        RunPixelProgram(*ctx.program, ctx.psConst, ctx.cascade, block, sampler);
    else
        RunCascade(ctx.cascade, block, sampler);
    cache.valid = true;
    std::memcpy(cache.out, block.out, sizeof cache.out);
    cache.storedKnown = false;
    cache.keeps = BlendKeeps(ctx.merge, cache.out);
    return true;
}

// True when every pixel of [x0, x1] by [y0, y1] in the 32-bit target holds alpha 255, read
// four pixels at a time from the block column of x0 (rows are padded to 16 bytes).
static bool OpaqueSpan(const MergeState& m, int x0, int y0, int x1, int y1) {
    const __m128i alpha = _mm_set1_epi32(int(0xff000000u));
    for (int y = y0; y <= y1; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(m.target->Row(y));
        __m128i all = alpha;
        for (int x = x0 & ~3; x <= x1; x += 4)
            all = _mm_and_si128(all, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(all, alpha), alpha)) != 0xffff)
            return false;
    }
    return true;
}

// True when the target's block at (bx, by) is known to hold an opaque value throughout.
static bool OpaqueBlock(const MergeState& m, int bx, int by) {
    uint32_t held;
    return m.target->BlockKnown(bx, by) && m.target->KnownValue(&held) && (held >> 24) == 0xff;
}

// The block's depths in the buffer's fixed point, and the lanes of `mask` that pass the depth
// (and stencil) test; DepthStencil writes them once the colour is settled.
static uint32_t TestDepth(const MergeState& m, const TriSetup& t, int bx, int by, uint32_t mask,
                          uint32_t* zi) {
    return TestDepthPlane(m, t.z0, t.zdx, t.zdy, float(bx) - t.x0, float(by) - t.y0, bx, by, mask,
                          zi);
}

// TestDepth and DepthStencil at once, for lanes that shading cannot drop.
static uint32_t TestAndWriteDepth(const MergeState& m, const TriSetup& t, int bx, int by,
                                  uint32_t mask) {
    return TestWriteDepthPlane(m, t.z0, t.zdx, t.zdy, float(bx) - t.x0, float(by) - t.y0, bx, by,
                               mask);
}

// Whether the target's block at (bx, by) is known to hold what the cached colour stores.
static bool HoldsStored(const MergeState& m, int bx, int by, const KnownCache& known) {
    uint32_t held;
    return known.storedKnown && m.target->BlockKnown(bx, by) && m.target->KnownValue(&held) &&
           known.stored == held;
}

// Learns what the block stored from its first written lane.
static void LearnStored(const MergeState& m, int bx, int by, uint32_t mask, KnownCache& known) {
    const int lane = __builtin_ctz(mask);
    known.stored = reinterpret_cast<const uint32_t*>(m.target->Row(by + lane / 4))[bx + lane % 4];
    known.storedKnown = true;
}

// EvalPlane of every affine fill, two rows a step: the same sums in the same order.
__attribute__((target("avx2"))) static void
FillAffine8(const RasterContext& ctx, const float* planes, float fx, float fy, PixelBlock& block) {
    const __m256 lane = _mm256_setr_ps(0.f, 1.f, 2.f, 3.f, 0.f, 1.f, 2.f, 3.f);
    const __m256 top = _mm256_setr_ps(0.f, 0.f, 0.f, 0.f, 1.f, 1.f, 1.f, 1.f);
    const __m256 bottom = _mm256_setr_ps(2.f, 2.f, 2.f, 2.f, 3.f, 3.f, 3.f, 3.f);
    float* const base = reinterpret_cast<float*>(&block);
    for (size_t i = 0; i < ctx.fills.size(); ++i) {
        const BlockFill& f = ctx.fills[i];
        float* dst = base + f.offset;
        if (const int same = ctx.fillCopyOf[i]) {
            const float* src = base + ctx.fills[size_t(same - 1)].offset;
            _mm256_storeu_ps(dst, _mm256_loadu_ps(src));
            _mm256_storeu_ps(dst + 8, _mm256_loadu_ps(src + 8));
            continue;
        }
        const float* p = planes + 3 * f.varying;
        const float origin = p[0] + p[1] * fx + p[2] * fy;
        const __m256 ddy = _mm256_set1_ps(p[2]);
        const __m256 row =
            _mm256_add_ps(_mm256_set1_ps(origin), _mm256_mul_ps(_mm256_set1_ps(p[1]), lane));
        _mm256_storeu_ps(dst, _mm256_add_ps(row, _mm256_mul_ps(ddy, top)));
        _mm256_storeu_ps(dst + 8, _mm256_add_ps(row, _mm256_mul_ps(ddy, bottom)));
    }
}

// The interpolated values of every lane of the block at (fx, fy) from the triangle's origin.
static void FillVaryings(const RasterContext& ctx, const TriSetup& t, const float* planes, float fx,
                         float fy, PixelBlock& block) {
    if (!t.perspective && UseAvx2()) {
        FillAffine8(ctx, planes, fx, fy, block);
        return;
    }
    float q[kLanes], w[kLanes];
    if (t.perspective) {
        EvalPlane(t.q0, t.qdx, t.qdy, fx, fy, q);
        for (int i = 0; i < kLanes; ++i)
            w[i] = 1.f / q[i];
    }
    float* const base = reinterpret_cast<float*>(&block);
    for (size_t i = 0; i < ctx.fills.size(); ++i) {
        const BlockFill& f = ctx.fills[i];
        float* dst = base + f.offset;
        if (const int same = ctx.fillCopyOf[i]) {
            std::memcpy(dst, base + ctx.fills[size_t(same - 1)].offset, sizeof(float) * kLanes);
            continue;
        }
        const float* p = planes + 3 * f.varying;
        EvalPlane(p[0], p[1], p[2], fx, fy, dst);
        if (t.perspective)
            for (int k = 0; k < kLanes; ++k)
                dst[k] *= w[k];
    }
}

// Interpolated colours may overshoot [0, 1] by rounding; shaders expect them saturated.
static void SaturateColors(const RasterContext& ctx, PixelBlock& block) {
    for (int c = 0; c < 2; ++c) {
        if (!(ctx.colorsInterpolated & (1u << c))) continue;
        float* v = &block.color[c][0][0];
        for (int i = 0; i < 4 * kLanes; ++i)
            v[i] = v[i] > 0.f ? (v[i] < 1.f ? v[i] : 1.f) : 0.f;
    }
}

// Runs the draw's pixel stages over the block: the kernel its path chose.
static inline void Shade(const RasterContext& ctx, PixelBlock& block) {
    ctx.path.pixels(ctx, block);
}

// Tests, shades and writes the lanes `mask` of the triangle's block at (bx, by), the way S
// shades blocks.
template <BlockShade S>
__attribute__((always_inline)) static inline void
ShadeBlock(const RasterContext& ctx, const TriSetup& t, const float* planes, int bx, int by,
           uint32_t mask, PixelBlock& block, KnownCache& known, int band) {
    const MergeState& m = ctx.merge;
    float fx = float(bx) - t.x0, fy = float(by) - t.y0;
    // Where shading cannot drop lanes, the lanes that pass the depth test are those written:
    // depth is tested and written at once, before the colour.
    uint32_t zi[kLanes];
    const bool depthWork = m.zTest || m.stencil, early = depthWork && !ctx.lateDepth;
    if (early) {
        mask = TestAndWriteDepth(m, t, bx, by, mask);
        if (!mask) return;
    } else if (depthWork) {
        mask = TestDepth(m, t, bx, by, mask, zi);
        if (!mask) return;
    }
    const bool late = depthWork && !early;
    if constexpr (S == BlockShade::Integer || S == BlockShade::IntegerKnownSource) {
        uint32_t out[kLanes];
        uint32_t texel;
        if (S == BlockShade::IntegerKnownSource &&
            KnownSourceFootprint(ctx, planes, fx, fy, &texel)) {
            if (ctx.knownSourceKeeps == Keeps::Always ||
                (ctx.knownSourceKeeps == Keeps::WhereOpaque &&
                 (OpaqueBlock(m, bx, by) || OpaqueLanes(m, bx, by, mask)))) {
                if (late) DepthStencil(m, bx, by, zi, mask);
                return;
            }
            for (int i = 0; i < kLanes; ++i)
                out[i] = texel;
        } else {
            mask = IntShadeBlock(ctx, t, planes, mask, fx, fy, out);
            if (!mask) return;
        }
        if (late) mask = DepthStencil(m, bx, by, zi, mask);
        IntWriteBlock(ctx, bx, by, mask, out);
        if (mask) m.target->NoteBlockWritten(bx, by);
        return;
    }
    if constexpr (S == BlockShade::Integer || S == BlockShade::IntegerKnownSource) return;
    // Partly known samples: the result is known not to depend on the others, so the first
    // block shaded in full shows what every such block stores.
    bool learn = false, partial = false;
    if constexpr (S == BlockShade::KnownPartial) {
        uint32_t texels[8];
        partial = KnownFootprints(ctx, t, planes, fx, fy, texels);
        if (partial) {
            if (HoldsStored(m, bx, by, known)) {
                if (late) DepthStencil(m, bx, by, zi, mask);
                if (ctx.knownStoreFree) NoteSeen(ctx, band, known.stored);
                return;
            }
            learn = !known.storedKnown && (m.target->BlockKnown(bx, by) || ctx.knownStoreFree);
        }
    } else if (S == BlockShade::Known && KnownShade(ctx, t, planes, fx, fy, block, known)) {
        const bool blockKnown = m.target->BlockKnown(bx, by);
        if (known.keeps == Keeps::Always ||
            (known.keeps == Keeps::WhereOpaque &&
             (OpaqueBlock(m, bx, by) || OpaqueLanes(m, bx, by, mask))) ||
            HoldsStored(m, bx, by, known)) {
            // The block already holds what it would store: only depth and stencil change.
            if (late) DepthStencil(m, bx, by, zi, AlphaTest(m, known.out, mask));
            if (ctx.knownStoreFree) NoteSeen(ctx, band, known.stored);
            return;
        }
        mask = AlphaTest(m, known.out, mask);
        if (!mask) return;
        if (late) mask = DepthStencil(m, bx, by, zi, mask);
        if (!mask) return;
        WriteColor(m, bx, by, known.out, mask);
        if (!known.storedKnown && (blockKnown || ctx.knownStoreFree))
            LearnStored(m, bx, by, mask, known);
        if (ctx.knownStoreFree && known.storedKnown) NoteSeen(ctx, band, known.stored);
        m.target->NoteBlockWritten(bx, by);
        return;
    }
    if (ctx.shade) {
        block.live = mask;
        FillVaryings(ctx, t, planes, fx, fy, block);
        SaturateColors(ctx, block);
        Shade(ctx, block);
        mask &= block.live;
        mask = AlphaTest(m, block.out, mask);
        if (!mask) return;
    }
    if (late) mask = DepthStencil(m, bx, by, zi, mask);
    if (ctx.shade && mask) {
        WriteColor(m, bx, by, block.out, mask);
        if (learn) LearnStored(m, bx, by, mask, known);
        if (partial && ctx.knownStoreFree && known.storedKnown) NoteSeen(ctx, band, known.stored);
        m.target->NoteBlockWritten(bx, by);
    }
}

void BinChunk(SetupChunk& chunk, int y0, int bandRows, int bands) {
    chunk.binStart.assign(size_t(bands) + 1, 0);
    auto range = [&](const TriSetup& t, int* first, int* last) {
        *first = std::max(0, (t.minY - y0) / bandRows);
        *last = std::min(bands - 1, (t.maxY - y0) / bandRows);
    };
    for (const TriSetup& t : chunk.tris) {
        int a, b;
        range(t, &a, &b);
        for (int k = a; k <= b; ++k)
            ++chunk.binStart[size_t(k) + 1];
    }
    for (int k = 0; k < bands; ++k)
        chunk.binStart[size_t(k) + 1] += chunk.binStart[size_t(k)];
    chunk.binItems.resize(chunk.binStart[size_t(bands)]);
    std::vector<uint32_t>& fill = chunk.binFill;
    fill.assign(chunk.binStart.begin(), chunk.binStart.end() - 1);
    for (uint32_t i = 0; i < chunk.tris.size(); ++i) {
        int a, b;
        range(chunk.tris[i], &a, &b);
        for (int k = a; k <= b; ++k)
            chunk.binItems[fill[size_t(k)]++] = i;
    }
}

// Every pixel of [x0, x1] by [y0, y1] holds alpha 255: known block by block, or read.
static bool SpanOpaque(const MergeState& m, int x0, int y0, int x1, int y1) {
    bool known = true;
    for (int by = y0 & ~3; by <= y1 && known; by += 4)
        for (int bx = x0 & ~3; bx <= x1 && known; bx += 4)
            known = OpaqueBlock(m, bx, by);
    return known || OpaqueSpan(m, x0, y0, x1, y1);
}

// True when every block of the span of pixels [x0, x1] by [y0, y1] of the triangle would be
// left as it is: each block's footprint lies inside the span's, so the test of the span
// answers for all of them. Whole runs of blocks beside a small mark then cost one test.
template <BlockShade S>
static bool SpanUnchanged(const RasterContext& ctx, const TriSetup& t, const float* planes,
                          const KnownCache& known, int x0, int y0, int x1, int y1) {
    const MergeState& m = ctx.merge;
    const float fx = float(x0) - t.x0, fy = float(y0) - t.y0;
    const float ex = float(x1 - x0), ey = float(y1 - y0);
    if constexpr (S == BlockShade::IntegerKnownSource) {
        uint32_t texel;
        if (ctx.knownSourceKeeps == Keeps::Never || t.perspective ||
            !KnownSourceFootprint(ctx, planes, fx, fy, &texel, ex, ey))
            return false;
        return ctx.knownSourceKeeps == Keeps::Always || SpanOpaque(m, x0, y0, x1, y1);
    }
    if constexpr (S != BlockShade::Known && S != BlockShade::KnownPartial) return false;
    uint32_t held;
    const bool sameStored =
        known.storedKnown && m.target->KnownValue(&held) && held == known.stored;
    if (!sameStored && !(known.valid && known.keeps != Keeps::Never)) return false;
    for (const RasterContext::KnownStage& cs : ctx.knownStages) {
        uint32_t texel;
        if (cs.level && !KnownTexel(t, planes, fx, fy, cs, &texel, ex, ey)) return false;
    }
    if (known.valid && known.keeps == Keeps::Always) return true;
    if (sameStored) {
        bool blockKnown = true;
        for (int by = y0 & ~3; by <= y1 && blockKnown; by += 4)
            for (int bx = x0 & ~3; bx <= x1 && blockKnown; bx += 4)
                blockKnown = m.target->BlockKnown(bx, by);
        if (blockKnown) return true;
    }
    return known.valid && known.keeps == Keeps::WhereOpaque && SpanOpaque(m, x0, y0, x1, y1);
}

// The depth and stencil part of a block whose colour is known not to change.
static void DepthOnly(const RasterContext& ctx, const TriSetup& t, int bx, int by, uint32_t mask,
                      const KnownCache& known) {
    const MergeState& m = ctx.merge;
    if (!m.alphaTest) {
        TestAndWriteDepth(m, t, bx, by, mask);
        return;
    }
    uint32_t zi[kLanes];
    mask = TestDepth(m, t, bx, by, mask, zi);
    if (mask && known.valid) mask = AlphaTest(m, known.out, mask);
    if (mask) DepthStencil(m, bx, by, zi, mask);
}

// Columns of a span: four blocks.
constexpr int kSpan = 16;

constexpr int kOwners = MergedBlock::kOwners;

// The draw's sampler, except that a stage whose lanes reach only the known part of its level
// takes that value without reading texels.
class BlockSampler final : public TextureSampler {
  public:
    explicit BlockSampler(const RasterContext& ctx) : m_ctx(ctx) {}
    void Sample(int stage, const float* u, const float* v, uint32_t live,
                float (*out)[kLanes]) const override {
        const int s = stage & 7;
        uint32_t texel;
        if (m_ctx.knownLevel[s] && LanesKnown(s, u, v, &texel)) {
            SampleKnownTexel(m_ctx.sampler.Stage(s), texel, u, v, out);
            return;
        }
        m_ctx.sampler.Sample(stage, u, v, live, out);
    }
    void BumpEnv(int stage, float mat[4], float* lscale, float* loffset) const override {
        m_ctx.sampler.BumpEnv(stage, mat, lscale, loffset);
    }

  private:
    // Every lane is looked at, live or not: the sampler reads for them all.
    bool LanesKnown(int s, const float* u, const float* v, uint32_t* texel) const {
        __m128 uLo = _mm_loadu_ps(u), uHi = uLo, vLo = _mm_loadu_ps(v), vHi = vLo;
        __m128 ordered = _mm_cmpord_ps(uLo, vLo);
        for (int i = 4; i < kLanes; i += 4) {
            const __m128 a = _mm_loadu_ps(u + i), b = _mm_loadu_ps(v + i);
            ordered = _mm_and_ps(ordered, _mm_cmpord_ps(a, b));
            uLo = _mm_min_ps(uLo, a);
            uHi = _mm_max_ps(uHi, a);
            vLo = _mm_min_ps(vLo, b);
            vHi = _mm_max_ps(vHi, b);
        }
        if (_mm_movemask_ps(ordered) != 0xf) return false;
        const StageSampler& ss = m_ctx.sampler.Stage(s);
        const Surface* level = m_ctx.knownLevel[s];
        const int w = int(level->Width()), h = int(level->Height());
        int x0, x1, y0, y1;
        if (!AxisTexels(LaneMin(uLo) * float(w), LaneMax(uHi) * float(w), w, ss.addressU, &x0,
                        &x1) ||
            !AxisTexels(LaneMin(vLo) * float(h), LaneMax(vHi) * float(h), h, ss.addressV, &y0,
                        &y1) ||
            !level->KnownOver(x0, y0, x1, y1, texel))
            return false;
        *texel |= m_ctx.knownAlphaOr[s];
        return true;
    }

    const RasterContext& m_ctx;
};

void ShadeSampled(const RasterContext& ctx, PixelBlock& block) {
    if (ctx.program)
        RunPixelProgram(*ctx.program, ctx.psConst, ctx.cascade, block, ctx.sampler);
    else
        RunCascade(ctx.cascade, block, ctx.sampler);
}

void ShadeKnownLevels(const RasterContext& ctx, PixelBlock& block) {
    const BlockSampler sampler(ctx);
    if (ctx.program)
        RunPixelProgram(*ctx.program, ctx.psConst, ctx.cascade, block, sampler);
    else
        RunCascade(ctx.cascade, block, sampler);
}

// All bits set in the lanes of the four whose bit is set in `bits`.
static inline __m128 LaneSelect(uint32_t bits) {
    const __m128i bit = _mm_set_epi32(8, 4, 2, 1);
    return _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(int(bits)), bit), bit));
}

// Shades the lanes of owners [k0, k1) of the block, all of one draw, into `block`, which holds
// that draw's constant values.
static void ShadeOwners(const RasterContext& ctx, int bx, int by, const MergedBlock& mb, int k0,
                        int k1, PixelBlock& block, PixelBlock& other) {
    uint32_t mask = 0;
    for (int k = k0; k < k1; ++k)
        mask |= mb.lanes[k];
    const TriSetup& t0 = *mb.tri[k0];
    FillVaryings(ctx, t0, mb.planes[k0], float(bx) - t0.x0, float(by) - t0.y0, block);
    for (int k = k0 + 1; k < k1; ++k) {
        const TriSetup& t = *mb.tri[k];
        FillVaryings(ctx, t, mb.planes[k], float(bx) - t.x0, float(by) - t.y0, other);
        const uint32_t lanes = mb.lanes[k];
        __m128 select[4];
        for (int q = 0; q < 4; ++q)
            select[q] = LaneSelect((lanes >> (4 * q)) & 0xf);
        for (const BlockFill& f : ctx.fills) {
            float* dst = reinterpret_cast<float*>(&block) + f.offset;
            const float* src = reinterpret_cast<const float*>(&other) + f.offset;
            for (int q = 0; q < 4; ++q) {
                const __m128 a = _mm_loadu_ps(src + 4 * q), b = _mm_loadu_ps(dst + 4 * q);
                _mm_storeu_ps(dst + 4 * q,
                              _mm_or_ps(_mm_and_ps(select[q], a), _mm_andnot_ps(select[q], b)));
            }
        }
    }
    SaturateColors(ctx, block);
    block.live = mask;
    Shade(ctx, block);
    WriteColor(ctx.merge, bx, by, block.out, mask);
    ctx.merge.target->NoteBlockWritten(bx, by);
}

// A draw's pixel block: zero where it carries nothing, its constants set.
static void InitBlock(const RasterContext& ctx, PixelBlock& block) {
    std::memset(&block, 0, sizeof block);
    for (const ConstFill& c : ctx.constFills) {
        float* dst = reinterpret_cast<float*>(&block) + c.offset;
        for (int i = 0; i < kLanes; ++i)
            dst[i] = c.value;
    }
}

// Pixel blocks of the waiting draws, each set up the first time one of its lanes is shaded.
struct ShadeCache {
    PixelBlock block[kMaxWaiting + 1];
    bool ready[kMaxWaiting + 1] = {};
    PixelBlock other;

    PixelBlock& For(const RasterContext* const* waiting, int d) {
        if (!ready[d]) {
            InitBlock(*waiting[d], block[d]);
            ready[d] = true;
        }
        return block[d];
    }
};

// Shades a waiting block, the owners of each draw together (they are consecutive: owners come
// in the order they were drawn), and empties it.
static void ShadeWaiting(const RasterContext* const* waiting, int bx, int by, MergedBlock& mb,
                         ShadeCache& cache) {
    for (int k0 = 0; k0 < mb.count;) {
        const int d = mb.draw[k0];
        int k1 = k0 + 1;
        while (k1 < mb.count && mb.draw[k1] == d)
            ++k1;
        ShadeOwners(*waiting[d], bx, by, mb, k0, k1, cache.For(waiting, d), cache.other);
        k0 = k1;
    }
    mb.count = 0;
}

// Calls f(t, planes, ry0, ry1) for every triangle binned into the band, with the rows
// [ry0, ry1] of it that lie in [y0, y1).
template <class F>
static void ForEachTriangle(const RasterContext& ctx, int band, int y0, int y1, F&& f) {
    for (const SetupChunk& chunk : *ctx.chunks) {
        if (chunk.binStart.size() <= size_t(band) + 1) continue;
        const float* planeStore = chunk.planes.data();
        for (uint32_t k = chunk.binStart[size_t(band)]; k < chunk.binStart[size_t(band) + 1]; ++k) {
            const TriSetup& t = chunk.tris[chunk.binItems[k]];
            if (t.maxY < y0 || t.minY >= y1) continue;
            f(t, planeStore + t.planes, std::max(t.minY, y0), std::min(t.maxY, y1 - 1));
        }
    }
}

// The corner of the band's stash block i: a band has at most four rows of blocks, so the row
// comes from three comparisons rather than a division.
static inline void StashBlock(uint32_t i, int blocksWide, int y0, int* bx, int* by) {
    const uint32_t w = uint32_t(blocksWide);
    const uint32_t row = uint32_t(i >= w) + uint32_t(i >= 2 * w) + uint32_t(i >= 3 * w);
    *bx = int(i - row * w) * 4;
    *by = y0 + int(row) * 4;
}

// Opaque draws whose every lane is shaded on its own (no blending, tests or discards after
// shading, no level of detail from neighbouring lanes): a block's lanes are gathered from the
// draw's triangles, each lane from the last triangle that passed the depth test there, and
// shaded once when the band is done, rather than once per triangle reaching the block. Each
// lane gets the very values its own triangle gives it, so the picture is the same.
static void RasterBandMerged(const RasterContext& ctx, int band, int y0, int y1) {
    const MergeState& m = ctx.merge;
    const int blocksWide = int((m.target->Width() + 3) / 4);
    MergeStash& stash = (*ctx.stash)[size_t(band)];
    const bool depthWork = m.zTest || m.stencil;
    ShadeCache cache; // for a block reached by more triangles than it keeps
    auto index = [&](int bx, int by) {
        return uint32_t(((by - y0) >> 2) * blocksWide + (bx >> 2));
    };
    ForEachTriangle(
        ctx, band, y0, y1, [&](const TriSetup& t, const float* planes, int ry0, int ry1) {
            const RowWalker walker(t);
            for (int by = ry0 & ~3; by <= ry1; by += 4) {
                int rx0 = t.minX & ~3, rx1 = t.maxX, in0, in1;
                WalkedRow(t, by, &rx0, &rx1, &in0, &in1);
                walker.Row(by, rx0, rx1, ry0, ry1, in0, in1, [&](int bx, uint32_t mask) {
                    if (depthWork) {
                        mask = TestAndWriteDepth(m, t, bx, by, mask);
                        if (!mask) return;
                    }
                    const uint32_t i = index(bx, by);
                    MergedBlock& mb = stash.blocks[i];
                    if (!mb.queued) {
                        stash.pending.push_back(i);
                        mb.queued = true;
                    }
                    int kept = 0;
                    for (int o = 0; o < mb.count; ++o) {
                        const uint32_t lanes = mb.lanes[o] & ~mask;
                        if (!lanes) continue;
                        mb.lanes[kept] = lanes;
                        mb.tri[kept] = mb.tri[o];
                        mb.planes[kept] = mb.planes[o];
                        mb.draw[kept] = mb.draw[o];
                        ++kept;
                    }
                    mb.count = kept;
                    if (mb.count == kOwners) ShadeWaiting(ctx.waiting, bx, by, mb, cache);
                    mb.lanes[mb.count] = mask;
                    mb.tri[mb.count] = &t;
                    mb.planes[mb.count] = planes;
                    mb.draw[mb.count] = uint8_t(ctx.drawIndex);
                    ++mb.count;
                });
            }
        });
    if (!ctx.passing) return;
    // This draw's owners come last in each block.
    for (const uint32_t i : stash.pending) {
        MergedBlock& mb = stash.blocks[i];
        int k = mb.count;
        while (k > 0 && mb.draw[k - 1] == ctx.drawIndex)
            --k;
        if (k == mb.count) continue;
        int bx, by;
        StashBlock(i, blocksWide, y0, &bx, &by);
        ShadeOwners(ctx, bx, by, mb, k, mb.count, cache.For(ctx.waiting, ctx.drawIndex),
                    cache.other);
        mb.count = k;
    }
}

void ShadeWaitingBand(const RasterContext* const* waiting, MergeStash& stash, int y0) {
    if (stash.pending.empty()) return;
    const int blocksWide = int((waiting[0]->merge.target->Width() + 3) / 4);
    ShadeCache cache;
    // Only the blocks reached: the rest of the band's stash stays unread.
    for (const uint32_t i : stash.pending) {
        int bx, by;
        StashBlock(i, blocksWide, y0, &bx, &by);
        ShadeWaiting(waiting, bx, by, stash.blocks[i], cache);
        stash.blocks[i].queued = false;
    }
    stash.pending.clear();
}

// Rasterises the triangles binned into the band, rows [y0, y1), walking their blocks the way W
// walks them and shading each the way S shades it.
template <BandWalk W, BlockShade S>
static void WalkBand(const RasterContext& ctx, int band, int y0, int y1) {
    PixelBlock block;
    InitBlock(ctx, block);
    KnownCache known;
    constexpr bool spans = W == BandWalk::Spans;
    const bool depthWork = ctx.merge.zTest || ctx.merge.stencil;
    constexpr bool plainInt = W == BandWalk::Integer || W == BandWalk::DiffuseWrite;
    constexpr bool diffuseWrites = W == BandWalk::DiffuseWrite;
    // TestWriteDepthPlane's own form, called straight.
    const bool fusedDepth = ctx.merge.zTest && ctx.merge.planeTestWrite;
    ForEachTriangle(
        ctx, band, y0, y1, [&](const TriSetup& t, const float* planes, int ry0, int ry1) {
            // The blocks each row of blocks may cover (a band has at most four rows).
            int rowX0[4], rowX1[4], rowIn0[4], rowIn1[4];
            const int firstRow = ry0 & ~3;
            int rx0 = INT32_MAX, rx1 = INT32_MIN;
            for (int by = firstRow, r = 0; by <= ry1; by += 4, ++r) {
                rowX0[r] = t.minX & ~3;
                rowX1[r] = t.maxX;
                if (spans)
                    RowBlocks(t, by, &rowX0[r], &rowX1[r], &rowIn0[r], &rowIn1[r]);
                else
                    WalkedRow(t, by, &rowX0[r], &rowX1[r], &rowIn0[r], &rowIn1[r]);
                rx0 = std::min(rx0, rowX0[r]);
                rx1 = std::max(rx1, rowX1[r]);
            }
            if constexpr (plainInt) {
                // ShadeBlock's integer path with nothing known of the source and the depth
                // settled before shading.
                const MergeState& m = ctx.merge;
                const RowWalker walker(t);
                for (int by = firstRow, r = 0; by <= ry1; by += 4, ++r)
                    walker.Row(by, rowX0[r], rowX1[r], ry0, ry1, rowIn0[r], rowIn1[r],
                               [&](int bx, uint32_t mask) {
                                   if (fusedDepth) {
                                       const float fx = float(bx) - t.x0, fy = float(by) - t.y0;
                                       mask = m.planeTestWrite(m, t.z0 + t.zdx * fx + t.zdy * fy,
                                                               t.zdx, t.zdy, bx, by, mask);
                                       if (!mask) return;
                                   } else if (depthWork) {
                                       mask = TestAndWriteDepth(m, t, bx, by, mask);
                                       if (!mask) return;
                                   }
                                   if constexpr (diffuseWrites) {
                                       DiffuseWriteBlock(ctx, t, planes, bx, by, mask);
                                       m.target->NoteBlockWritten(bx, by);
                                       return;
                                   }
                                   uint32_t out[kLanes];
                                   mask = IntShadeBlock(ctx, t, planes, mask, float(bx) - t.x0,
                                                        float(by) - t.y0, out);
                                   if (!mask) return;
                                   IntWriteBlock(ctx, bx, by, mask, out);
                                   m.target->NoteBlockWritten(bx, by);
                               });
                return;
            }
            if constexpr (!spans) {
                const RowWalker walker(t);
                for (int by = firstRow, r = 0; by <= ry1; by += 4, ++r)
                    walker.Row(by, rowX0[r], rowX1[r], ry0, ry1, rowIn0[r], rowIn1[r],
                               [&](int bx, uint32_t mask) {
                                   ShadeBlock<S>(ctx, t, planes, bx, by, mask, block, known, band);
                               });
                return;
            }
            // All of the triangle's rows in the band first: a full-screen pass over a known
            // source with a small mark in it then leaves most bands alone after one test.
            const bool allKept = spans && rx1 - rx0 >= kSpan &&
                                 SpanUnchanged<S>(ctx, t, planes, known, std::max(rx0, t.minX), ry0,
                                                  std::min(rx1 + 3, t.maxX), ry1);
            if (allKept && !depthWork) return;
            for (int sx = rx0; sx <= rx1; sx += kSpan) {
                const int sx1 = std::min(sx + kSpan - 1, t.maxX);
                // A span whose colour cannot change still tests and writes its depth.
                const bool kept =
                    allKept || (spans && SpanUnchanged<S>(ctx, t, planes, known,
                                                          std::max(sx, t.minX), ry0, sx1, ry1));
                if (kept && !depthWork) continue;
                for (int by = firstRow, r = 0; by <= ry1; by += 4, ++r) {
                    const int bx1 = std::min(sx1, rowX1[r]);
                    for (int bx = std::max(sx, rowX0[r]); bx <= bx1; bx += 4) {
                        const uint32_t mask = BlockMask(t, bx, by, ry0, ry1, rowIn0[r], rowIn1[r]);
                        if (!mask) continue;
                        if (kept)
                            DepthOnly(ctx, t, bx, by, mask, known);
                        else
                            ShadeBlock<S>(ctx, t, planes, bx, by, mask, block, known, band);
                    }
                }
            }
        });
}

BandKernel BandKernelFor(BandWalk walk, BlockShade shade) {
    switch (walk) {
    case BandWalk::Merged:
        return RasterBandMerged;
    case BandWalk::Integer:
        return WalkBand<BandWalk::Integer, BlockShade::Integer>;
    case BandWalk::DiffuseWrite:
        return WalkBand<BandWalk::DiffuseWrite, BlockShade::Integer>;
    case BandWalk::Spans:
        switch (shade) {
        case BlockShade::Integer:
            return WalkBand<BandWalk::Spans, BlockShade::Integer>;
        case BlockShade::IntegerKnownSource:
            return WalkBand<BandWalk::Spans, BlockShade::IntegerKnownSource>;
        case BlockShade::KnownPartial:
            return WalkBand<BandWalk::Spans, BlockShade::KnownPartial>;
        case BlockShade::Known:
            return WalkBand<BandWalk::Spans, BlockShade::Known>;
        default:
            return nullptr;
        }
    case BandWalk::Blocks:
        switch (shade) {
        case BlockShade::Integer:
            return WalkBand<BandWalk::Blocks, BlockShade::Integer>;
        case BlockShade::IntegerKnownSource:
            return WalkBand<BandWalk::Blocks, BlockShade::IntegerKnownSource>;
        case BlockShade::KnownPartial:
            return WalkBand<BandWalk::Blocks, BlockShade::KnownPartial>;
        case BlockShade::Known:
            return WalkBand<BandWalk::Blocks, BlockShade::Known>;
        case BlockShade::Float:
            return WalkBand<BandWalk::Blocks, BlockShade::Float>;
        }
    }
    return nullptr;
}

void RasterBand(const RasterContext& ctx, int band, int y0, int y1) {
    ctx.path.band(ctx, band, y0, y1);
}

} // namespace bwd3d
