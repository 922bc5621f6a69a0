/*
 * Shades and writes blocks of four by four pixels in whole bytes for draws whose state is simple
 * enough, in place of the float path. BuildIntPlan checks a draw's state once and condenses it
 * into an IntPlan. With that plan in ctx.intPlan, IntShadeBlock turns a triangle's planes into
 * sixteen ARGB colours and a reduced mask, and IntWriteBlock then blends or stores them in the
 * target. Where DiffuseWrites agrees, DiffuseWriteBlock does both steps in one. Lane i is the
 * pixel at column i % 4 and row i / 4, and bit i of a mask covers it.
 */
#include "fast_paths.h"
#include "cpu_features.h"

#include "surface.h"

#include <cstddef>

#include <algorithm>

#include <emmintrin.h>
#include <immintrin.h>

namespace bwd3d {

namespace {

// The operations ApplyBlock can carry out. Its default case multiplies, so an operation let
// through here without a case of its own there would be run as MODULATE.
bool IntOp(DWORD op) {
    return op == D3DTOP_SELECTARG1 || op == D3DTOP_SELECTARG2 || op == D3DTOP_ADD ||
           op == D3DTOP_SUBTRACT || op == D3DTOP_MODULATE;
}

// The arguments that the source choice in IntShadeBlock tells apart. That choice drops modifier
// bits and takes the texture factor for a selector it does not name, so a complemented or specular
// argument has to be refused here.
bool IntArg(DWORD arg) {
    if (arg & ~DWORD(D3DTA_SELECTMASK)) return false; // modifiers
    return arg == D3DTA_TEXTURE || arg == D3DTA_TFACTOR || arg == D3DTA_CURRENT ||
           arg == D3DTA_DIFFUSE;
}

// Tells which arguments matter, so that a SELECTARG1 stage is not turned down for an unusable
// second argument that it does not read.
bool OpReads(DWORD op, int which) { // which: 1 or 2
    if (op == D3DTOP_SELECTARG1) return which == 1;
    if (op == D3DTOP_SELECTARG2) return which == 2;
    return true;
}

// Relies on the D3DBLEND values from ZERO to INVDESTCOLOR being consecutive. SRCALPHASAT lies just
// past them and is refused, since Factor16 would treat it as INVDESTCOLOR.
bool IntFactor(DWORD f) {
    return f >= D3DBLEND_ZERO && f <= D3DBLEND_INVDESTCOLOR;
}

} // namespace

// Goes from test to test and returns at the first thing the integer path cannot reproduce. A plan
// returned early may be partly filled in, so valid, set on the last step alone, must be looked at
// before the other fields.
IntPlan BuildIntPlan(const RasterContext& ctx, int texSlotBase) {
    IntPlan plan;
    const Cascade& c = ctx.cascade;
    const MergeState& m = ctx.merge;
    // Specular, fog, projection, and cube or volume lookups have no counterpart in IntShadeBlock.
    // At least one stage is required because stages[0] is read further down without another check.
    if (ctx.program || !ctx.shade || c.specularAdd || c.fog.kind != FogKind::None || c.projected ||
        c.cubeStages || c.volumeStages || c.count == 0)
        return plan;
    // The block writers load and store four pixels as one 16-byte vector, which holds only for
    // targets of four bytes a pixel.
    if (!m.target || m.target->Bpp() != 4) return plan;
    if (m.blend &&
        (m.blendOp != D3DBLENDOP_ADD || !IntFactor(m.srcBlend) || !IntFactor(m.dstBlend)))
        return plan;
    plan.count = c.count;
    // Where the diffuse colour comes from, and whether its bytes are exact (constant whole
    // 1/255ths) or rounded here from interpolated values.
    const int colorBase = int(offsetof(PixelBlock, color) / sizeof(float));
    // One flag serves all four channels: a single interpolated channel makes the whole diffuse
    // colour count as rounded.
    bool diffuseRounded = false;
    for (int ch = 0; ch < 4; ++ch) {
        const int offset = colorBase + ch * kLanes;
        plan.diffuseVar[ch] = -1;
        // Fills are matched by their float offset in PixelBlock, where a channel takes kLanes
        // floats. A varying index of 0 or more means interpolated, and -1 leaves the channel to
        // the constant below.
        for (const BlockFill& f : ctx.fills)
            if (f.offset == offset) plan.diffuseVar[ch] = f.varying;
        if (plan.diffuseVar[ch] >= 0) {
            diffuseRounded = true;
            continue;
        }
        // A channel that neither list of fills mentions ends up as 0.
        float value = 0.f;
        for (const ConstFill& f : ctx.constFills)
            if (f.offset == offset) value = f.value;
        // Both comparisons are false for a NaN, which therefore becomes 0 before the conversion to
        // an integer.
        value = value > 0.f ? (value < 1.f ? value : 1.f) : 0.f;
        // 1.0 gives exactly 255 and stays exact, while 0.5 gives 127.5 and has to be rounded to
        // 128, which marks the diffuse colour as rounded.
        if (value * 255.f != float(int(value * 255.f))) diffuseRounded = true;
        // Channels run red, green, blue, alpha, giving shifts of 16, 8, 0 and 24. Interpolated
        // channels leave their byte zero here, because the shading code ors the computed byte in.
        const int shift = ch == 3 ? 24 : 16 - 8 * ch;
        plan.diffuseConst |= uint32_t(value * 255.f + 0.5f) << shift;
    }
    // Whether CURRENT's colour and alpha hold a rounded diffuse value: such a value may be
    // selected on but not combined, and must not be blended.
    bool roundedColor = diffuseRounded, roundedAlpha = diffuseRounded;
    // Follows CURRENT through the stages as IntShadeBlock will run them, carrying along whether
    // its colour and alpha are still a rounded diffuse value.
    for (int s = 0; s < c.count; ++s) {
        const StageOp& op = c.ops[s];
        IntStage& is = plan.stages[s];
        // The integer path keeps CURRENT as its one running value, so a stage writing to another
        // register cannot be expressed.
        if (op.result != D3DTA_CURRENT || !IntOp(op.colorOp) || !IntOp(op.alphaOp)) return plan;
        bool last = s == c.count - 1;
        // A rounded product would differ from the float path in later stages or in blending.
        if ((op.colorOp == D3DTOP_MODULATE || op.alphaOp == D3DTOP_MODULATE) && (!last || m.blend))
            return plan;
        // Texture and factor values count as whole bytes, so only the diffuse colour, directly or
        // carried in CURRENT, can be rounded.
        auto rounded = [&](DWORD arg, bool alpha) {
            if (arg == D3DTA_DIFFUSE) return diffuseRounded;
            if (arg == D3DTA_CURRENT) return alpha ? roundedAlpha : roundedColor;
            return false;
        };
        // Checks one half of a stage, colour or alpha, and reports through out whether its result
        // is still rounded. Combining rounded values is refused because the error shows: 100.4 +
        // 100.4 is 200.8 and rounds to 201 in floats, while the bytes give 100 + 100 = 200.
        auto result = [&](DWORD o, const DWORD* args, bool alpha, bool* out) {
            for (int k = 1; k <= 2; ++k) {
                if (!OpReads(o, k)) continue;
                if (!IntArg(args[k])) return false;
                // CURRENT starts out as the diffuse colour, so a first stage reading either one
                // needs it computed. If neither is read, IntShadeBlock leaves the diffuse array
                // unset.
                if (args[k] == D3DTA_DIFFUSE || (args[k] == D3DTA_CURRENT && s == 0))
                    plan.diffuse = true;
            }
            if (o == D3DTOP_SELECTARG1 || o == D3DTOP_SELECTARG2) {
                *out = rounded(args[o == D3DTOP_SELECTARG1 ? 1 : 2], alpha);
                return true;
            }
            *out = false;
            return !rounded(args[1], alpha) && !rounded(args[2], alpha);
        };
        // Both halves are judged against the state before the stage, and only then are the flags
        // replaced, since colour and alpha both read the old CURRENT.
        bool nextColor, nextAlpha;
        if (!result(op.colorOp, op.colorArg, false, &nextColor) ||
            !result(op.alphaOp, op.alphaArg, true, &nextAlpha))
            return plan;
        roundedColor = nextColor;
        roundedAlpha = nextAlpha;
        is.colorOp = op.colorOp;
        is.alphaOp = op.alphaOp;
        is.colorArg1 = op.colorArg[1];
        is.colorArg2 = op.colorArg[2];
        is.alphaArg1 = op.alphaArg[1];
        is.alphaArg2 = op.alphaArg[2];
        is.samples = (c.stagesSampled >> s) & 1;
        if (is.samples) {
            const StageSampler& ss = ctx.sampler.Stage(s);
            // A stage without a texture needs no format or filter test: it samples as opaque
            // black, which IntShadeBlock fills in directly.
            if (ss.bound) {
                if (ss.format != D3DFMT_A8R8G8B8 && ss.format != D3DFMT_X8R8G8B8) return plan;
                // Differing filters, or mipmaps with more than one level, would need a level of
                // detail for the pixels. The plan reads the base level alone, with point sampling.
                bool needLod = ss.min != ss.mag || (ss.mip != D3DTEXF_NONE && ss.levels > 1);
                if (needLod || ss.mag != D3DTEXF_POINT) return plan;
                // Wrap and Address4 treat whatever is not CLAMP as WRAP, so mirrored and border
                // addressing must not get past this point.
                auto fits = [](DWORD a) { return a == D3DTADDRESS_WRAP || a == D3DTADDRESS_CLAMP; };
                if (!fits(ss.addressU) || !fits(ss.addressV)) return plan;
            }
            is.uVar = is.vVar = -1;
            is.uConst = is.vConst = 0.f;
            // A stage owns four coordinates of kLanes floats. With 16 lanes, the v of stage 1 lies
            // at texSlotBase + (1 * 4 + 1) * 16, or 80 floats past the base.
            for (const BlockFill& f : ctx.fills) {
                if (f.offset == texSlotBase + (s * 4 + 0) * kLanes) is.uVar = f.varying;
                if (f.offset == texSlotBase + (s * 4 + 1) * kLanes) is.vVar = f.varying;
            }
        }
    }
    // The flags now describe the last stage's output. A diffuse value that a later stage replaced
    // with a texture no longer stands in the way of blending.
    if (m.blend && (roundedColor || roundedAlpha)) return plan;
    DWORD fa = 0;
    // The factor's components are stored red first, while the packed pixel has alpha in its top
    // byte, hence index 3 at shift 24.
    fa = uint32_t(c.factor[3] * 255.f + 0.5f) << 24 | uint32_t(c.factor[0] * 255.f + 0.5f) << 16 |
         uint32_t(c.factor[1] * 255.f + 0.5f) << 8 | uint32_t(c.factor[2] * 255.f + 0.5f);
    plan.factor = fa;
    const IntStage& s0 = plan.stages[0];
    // CURRENT at the first stage is the diffuse colour; an unbound texture's alpha arrives here
    // as CURRENT.
    auto diffuseArg = [](DWORD a) { return a == D3DTA_DIFFUSE || a == D3DTA_CURRENT; };
    // Recognises a single stage that passes the diffuse colour through, which lets shading skip
    // the stage loop. The same result written with SELECTARG2 is not caught and simply runs as an
    // ordinary stage.
    if (plan.count == 1 && plan.diffuse && s0.colorOp == D3DTOP_SELECTARG1 &&
        diffuseArg(s0.colorArg1) && s0.alphaOp == D3DTOP_SELECTARG1) {
        if (diffuseArg(s0.alphaArg1)) {
            plan.diffuseOnly = true;
        } else if (s0.alphaArg1 == D3DTA_TEXTURE && !ctx.sampler.Stage(0).bound) {
            plan.diffuseOnly = true;
            // Or-ing in a full top byte gives alpha 255 whatever the interpolated alpha was,
            // matching the alpha of an unbound texture.
            plan.diffuseAlphaOr = 0xff000000u;
        }
    }
    // writeKeep has ones in the bytes that must survive a write. Enabling only red and blue, for
    // example, gives 0xff00ff00.
    if (!(m.writeMask & D3DCOLORWRITEENABLE_RED)) plan.writeKeep |= 0x00ff0000u;
    if (!(m.writeMask & D3DCOLORWRITEENABLE_GREEN)) plan.writeKeep |= 0x0000ff00u;
    if (!(m.writeMask & D3DCOLORWRITEENABLE_BLUE)) plan.writeKeep |= 0x000000ffu;
    if (!(m.writeMask & D3DCOLORWRITEENABLE_ALPHA)) plan.writeKeep |= 0xff000000u;
    // The top byte of an X8R8G8B8 target carries no alpha, so it is read as 255 and a DESTALPHA
    // factor then acts like ONE.
    plan.readOr = m.target->Format() == D3DFMT_X8R8G8B8 ? 0xff000000u : 0u;
    plan.valid = true;
    return plan;
}

// Column and row of a lane within its block: lane 6 is at x = 2, y = 1.
static const float kLX[kLanes] = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3};
static const float kLY[kLanes] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};

// Stores the lanes of `mask` of a block's four rows of pixels into the 32-bit target at
// (bx, by); the other lanes keep what the target holds.
static inline void StoreBlockRows(Surface* target, int bx, int by, uint32_t mask,
                                  const __m128i* rows) {
    const __m128i bit = _mm_setr_epi32(1, 2, 4, 8);
    const size_t pitch = size_t(target->Pitch());
    uint8_t* row = target->Row(by) + 4 * size_t(bx);
    for (int ly = 0; ly < 4; ++ly, row += pitch) {
        // Four mask bits belong to a row, the lowest to its leftmost pixel. A mask of 0x0030
        // leaves rows 0, 2 and 3 alone and covers the two left pixels of row 1.
        const uint32_t rowMask = (mask >> (4 * ly)) & 0xf;
        if (!rowMask) continue;
        __m128i* dst = reinterpret_cast<__m128i*>(row);
        __m128i c = rows[ly];
        // A partly covered row is read, merged and written back as a whole. Its uncovered pixels
        // must therefore lie in valid memory, and no other thread may be writing them meanwhile.
        if (rowMask != 0xf) {
            const __m128i lanes =
                _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(int(rowMask)), bit), bit);
            c = _mm_or_si128(_mm_and_si128(lanes, c),
                             _mm_andnot_si128(lanes, _mm_loadu_si128(dst)));
        }
        _mm_storeu_si128(dst, c);
    }
}

// One interpolated diffuse channel of the block in bytes, or-ed in at `shift`, eight lanes at a
// time: the operations of the four-lane loop in IntShadeBlock, in the same order.
__attribute__((target("avx2"))) static void
DiffuseChannel8(float o, float ddx, float ddy, const float* w, int shift, uint32_t* diffuse) {
    const __m256 po = _mm256_set1_ps(o), a = _mm256_set1_ps(ddx), b = _mm256_set1_ps(ddy);
    for (int i = 0; i < kLanes; i += 8) {
        // Multiply and add stay separate and in this order, because a fused or regrouped sum
        // rounds differently and could give another byte than the four-lane loop.
        __m256 c = _mm256_add_ps(_mm256_add_ps(po, _mm256_mul_ps(a, _mm256_loadu_ps(kLX + i))),
                                 _mm256_mul_ps(b, _mm256_loadu_ps(kLY + i)));
        if (w) c = _mm256_mul_ps(c, _mm256_loadu_ps(w + i));
        // The maximum returns its second operand when the first is NaN, so a NaN ends as 0. After
        // the clamp the byte lies in 0 to 255 and cannot spill into a neighbouring channel when
        // shifted.
        c = _mm256_min_ps(_mm256_max_ps(c, _mm256_setzero_ps()), _mm256_set1_ps(1.f));
        const __m256i bytes = _mm256_cvttps_epi32(
            _mm256_add_ps(_mm256_mul_ps(c, _mm256_set1_ps(255.f)), _mm256_set1_ps(0.5f)));
        // The or works only while this channel's byte is still zero, which BuildIntPlan ensures by
        // leaving interpolated channels out of diffuseConst.
        __m256i* d = reinterpret_cast<__m256i*>(diffuse + i);
        _mm256_storeu_si256(d, _mm256_or_si256(_mm256_loadu_si256(d),
                                               _mm256_sll_epi32(bytes, _mm_cvtsi32_si128(shift))));
    }
}

// The block of a diffuse-only plan, every channel of eight lanes held in registers: the
// operations of DiffuseChannel8 and of the reciprocal in IntShadeBlock, in the same order.
// rows[0] holds the block's rows 0 and 1, rows[1] its rows 2 and 3.
__attribute__((target("avx2"), always_inline)) static inline void
DiffuseRows8(const IntPlan& plan, const TriSetup& t, const float* planes, float fx, float fy,
             __m256i* rows) {
    const __m256 lx = _mm256_loadu_ps(kLX),
                 ly[2] = {_mm256_loadu_ps(kLY), _mm256_loadu_ps(kLY + 8)};
    __m256 w[2];
    if (t.perspective) {
        // fx and fy are the block's offset from the triangle's reference point, so q0 is the
        // perspective term at the block's first pixel. The lane offsets are added to it
        // afterwards.
        const float q0 = t.q0 + t.qdx * fx + t.qdy * fy;
        const __m256 q = _mm256_set1_ps(q0), a = _mm256_set1_ps(t.qdx), b = _mm256_set1_ps(t.qdy);
        // The x part is the same for both halves of the block. Adding the y part last keeps the
        // order of the scalar sum, (q0 + x step) + y step.
        const __m256 row = _mm256_add_ps(q, _mm256_mul_ps(a, lx));
        for (int h = 0; h < 2; ++h)
            w[h] = _mm256_div_ps(_mm256_set1_ps(1.f), _mm256_add_ps(row, _mm256_mul_ps(b, ly[h])));
    }
    // The forced alpha can go in before the channels are computed: or-ing an interpolated alpha
    // into a byte of 255 leaves it at 255.
    const uint32_t fixed = plan.diffuseConst | plan.diffuseAlphaOr;
    rows[0] = rows[1] = _mm256_set1_epi32(int(fixed));
    for (int ch = 0; ch < 4; ++ch) {
        if (plan.diffuseVar[ch] < 0) continue;
        // A varying has three floats in planes: its value at the reference point, its step per
        // pixel in x and its step per pixel in y.
        const float* p = planes + 3 * plan.diffuseVar[ch];
        const __m256 po = _mm256_set1_ps(p[0] + p[1] * fx + p[2] * fy);
        const __m256 b = _mm256_set1_ps(p[2]);
        const __m256 row = _mm256_add_ps(po, _mm256_mul_ps(_mm256_set1_ps(p[1]), lx));
        const __m128i shift = _mm_cvtsi32_si128(ch == 3 ? 24 : 16 - 8 * ch);
        for (int h = 0; h < 2; ++h) {
            __m256 c = _mm256_add_ps(row, _mm256_mul_ps(b, ly[h]));
            if (t.perspective) c = _mm256_mul_ps(c, w[h]);
            c = _mm256_min_ps(_mm256_max_ps(c, _mm256_setzero_ps()), _mm256_set1_ps(1.f));
            const __m256i bytes = _mm256_cvttps_epi32(
                _mm256_add_ps(_mm256_mul_ps(c, _mm256_set1_ps(255.f)), _mm256_set1_ps(0.5f)));
            rows[h] = _mm256_or_si256(rows[h], _mm256_sll_epi32(bytes, shift));
        }
    }
}

// Fills all sixteen pixels of out whatever the coverage. The processor must support AVX2, which
// callers find out through UseAvx2.
__attribute__((target("avx2"))) static void DiffuseBlock8(const IntPlan& plan, const TriSetup& t,
                                                          const float* planes, float fx, float fy,
                                                          uint32_t* out) {
    __m256i rows[2];
    DiffuseRows8(plan, t, planes, fx, fy, rows);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), rows[0]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8), rows[1]);
}

// DiffuseBlock8 and IntWriteBlock's unblended write of every channel at once.
__attribute__((target("avx2"))) static void DiffuseWrite8(const RasterContext& ctx,
                                                          const TriSetup& t, const float* planes,
                                                          int bx, int by, uint32_t mask) {
    __m256i rows[2];
    // The offsets are derived here from the block's position, in the sense that DiffuseRows8 gives
    // to fx and fy.
    DiffuseRows8(*ctx.intPlan, t, planes, float(bx) - t.x0, float(by) - t.y0, rows);
    const __m128i four[4] = {_mm256_castsi256_si128(rows[0]), _mm256_extracti128_si256(rows[0], 1),
                             _mm256_castsi256_si128(rows[1]), _mm256_extracti128_si256(rows[1], 1)};
    StoreBlockRows(ctx.merge.target, bx, by, mask, four);
}

static inline int Floor(float t) {
    // Converting a float outside the int range is undefined, so values are held to plus or minus
    // 2^30. The negated test also catches NaN, which goes to the low limit.
    if (!(t > -1073741824.f && t < 1073741824.f)) t = t > 0.f ? 1073741824.f : -1073741824.f;
    int i = int(t);
    // The conversion truncates towards zero, so a result above t is one too high: -0.25 becomes 0
    // and then -1, while -2.0 stays -2.
    return i - (t < float(i));
}

static inline int Wrap(int i, int n, DWORD mode) {
    if (mode == D3DTADDRESS_CLAMP) return i < 0 ? 0 : (i >= n ? n - 1 : i);
    // For a power of two the mask handles negative values as well: -1 with n = 256 gives 255.
    // Otherwise the remainder may be negative, as with -1 % 100 = -1, and n is added to reach 99.
    if ((n & (n - 1)) == 0) return i & (n - 1);
    int m = i % n;
    return m < 0 ? m + n : m;
}

// Four packed 0xAARRGGBB pixels at a time: per-byte saturating adds and subtractions are
// exactly the stage operations on whole 1/255ths.
using Px4 = __m128i;
static inline Px4 Load4(const uint32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
static inline void Store4(uint32_t* p, Px4 v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
static inline Px4 AddSat(Px4 a, Px4 b) {
    return _mm_adds_epu8(a, b);
}
static inline Px4 SubSat(Px4 a, Px4 b) {
    return _mm_subs_epu8(a, b);
}
// round(a * b / 255) per byte, through 16-bit lanes.
static inline __m128i Div255x16(__m128i x) {
    // Rounds without a division. For 200 * 100 = 20000, adding 128 gives 20128, adding its high
    // byte 78 gives 20206, and the shift leaves 78. The largest product, 65025, reaches 65407 on
    // the way and still fits 16 bits.
    __m128i t = _mm_add_epi16(x, _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}
static inline Px4 Mul(Px4 a, Px4 b) {
    const __m128i z = _mm_setzero_si128();
    __m128i lo = Div255x16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z)));
    __m128i hi = Div255x16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z)));
    return _mm_packus_epi16(lo, hi);
}
static inline Px4 Or4(Px4 a, uint32_t bits) {
    return _mm_or_si128(a, _mm_set1_epi32(int(bits)));
}
// Takes red, green and blue from the first argument and the top byte from the second.
static inline Px4 Merge(Px4 color, Px4 alpha) {
    const __m128i am = _mm_set1_epi32(int(0xff000000u));
    return _mm_or_si128(_mm_andnot_si128(am, color), _mm_and_si128(am, alpha));
}

// A stage operation over the block's sixteen lanes, chosen once; dst may be x or y.
template <class F>
static inline void ApplyLanes(const uint32_t* x, const uint32_t* y, uint32_t* dst, F f) {
    // Four lanes of both inputs are loaded before the same four are stored, which is what lets a
    // stage write over its own source.
    for (int i = 0; i < kLanes; i += 4)
        Store4(dst + i, f(Load4(x + i), Load4(y + i)));
}

static inline void ApplyBlock(DWORD op, const uint32_t* x, const uint32_t* y, uint32_t* dst) {
    switch (op) {
    case D3DTOP_SELECTARG1:
        return ApplyLanes(x, y, dst, [](Px4 a, Px4) { return a; });
    case D3DTOP_SELECTARG2:
        return ApplyLanes(x, y, dst, [](Px4, Px4 b) { return b; });
    case D3DTOP_ADD:
        return ApplyLanes(x, y, dst, [](Px4 a, Px4 b) { return AddSat(a, b); });
    case D3DTOP_SUBTRACT:
        return ApplyLanes(x, y, dst, [](Px4 a, Px4 b) { return SubSat(a, b); });
    default: // MODULATE
        return ApplyLanes(x, y, dst, [](Px4 a, Px4 b) { return Mul(a, b); });
    }
}

// Floor, with NaN on the low limit as in Floor.
static inline __m128i Floor4(__m128 t) {
    const __m128 lim = _mm_set1_ps(1073741824.f), nlim = _mm_set1_ps(-1073741824.f);
    // The operand order matters: with t first, the maximum yields the low limit for NaN, as the
    // scalar version does.
    __m128 c = _mm_min_ps(_mm_max_ps(t, nlim), lim);
    __m128i i = _mm_cvttps_epi32(c);
    // The comparison gives -1 in lanes where truncation went up, so adding it subtracts one there.
    return _mm_add_epi32(i, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(i), c)));
}

// Wrap for CLAMP, or for WRAP over a power of two.
static inline __m128i Address4(__m128i i, int n, DWORD mode) {
    if (mode != D3DTADDRESS_CLAMP) return _mm_and_si128(i, _mm_set1_epi32(n - 1));
    // SSE2 has no 32-bit minimum or maximum, so the clamp is built from comparison masks: first
    // down to n - 1, then negatives to 0.
    __m128i top = _mm_set1_epi32(n - 1);
    __m128i over = _mm_cmpgt_epi32(i, top);
    i = _mm_or_si128(_mm_and_si128(over, top), _mm_andnot_si128(over, i));
    return _mm_andnot_si128(_mm_cmplt_epi32(i, _mm_setzero_si128()), i);
}

// Address4 cannot take a remainder, so an axis that wraps must have a power-of-two size. A wrapped
// texture 100 texels wide goes through the scalar loops instead.
static inline bool LaneWise(const StageSampler& s, const SampleLevel& l) {
    return (s.addressU == D3DTADDRESS_CLAMP || (l.width & (l.width - 1)) == 0) &&
           (s.addressV == D3DTADDRESS_CLAMP || (l.height & (l.height - 1)) == 0);
}

void PointTexelOffsets(const StageSampler& s, const SampleLevel& l, const float* u, const float* v,
                       uint32_t* offsets) {
    // The offsets count texels, not bytes, from the start of the level, which assumes four bytes a
    // texel as BuildIntPlan requires.
    const int stride = l.pitch / 4;
    if (LaneWise(s, l)) {
        const __m128 fw = _mm_set1_ps(float(l.width)), fh = _mm_set1_ps(float(l.height));
        for (int k = 0; k < kLanes; k += 4) {
            __m128i x = Address4(Floor4(_mm_mul_ps(_mm_loadu_ps(u + k), fw)), l.width, s.addressU);
            __m128i y = Address4(Floor4(_mm_mul_ps(_mm_loadu_ps(v + k), fh)), l.height, s.addressV);
            // y * stride + x with 16-bit multiplies: both fit (textures are at most 4096 wide).
            __m128i ys = _mm_mullo_epi16(y, _mm_set1_epi32(stride));
            // The high half of the product goes back into the upper 16 bits. For y = 300 and a
            // stride of 512, the low part is 22528 and the high part 2, and 2 * 65536 + 22528 =
            // 153600.
            __m128i yh = _mm_slli_epi32(_mm_mulhi_epu16(y, _mm_set1_epi32(stride)), 16);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(offsets + k),
                             _mm_add_epi32(_mm_add_epi32(ys, yh), x));
        }
        return;
    }
    for (int i = 0; i < kLanes; ++i) {
        int x = Wrap(Floor(u[i] * float(l.width)), l.width, s.addressU);
        int y = Wrap(Floor(v[i] * float(l.height)), l.height, s.addressV);
        offsets[i] = uint32_t(y * stride + x);
    }
}

// The point samples of a block whose u changes along x only and v along y only, without
// perspective: a column's lanes all have the u of its top lane, up to the sign of a zero
// term, and so the same texel; likewise a row's lanes and v. The four columns' and four
// rows' texels are found from the top row's u and the left column's v, evaluated as the
// general path evaluates them, and a row of four neighbouring texels is read at once.
static void UprightTexels(const StageSampler& s, const SampleLevel& l, const float* pu,
                          const float* pv, float fx, float fy, uint32_t* tex) {
    const float ou = pu[0] + pu[1] * fx + pu[2] * fy, ov = pv[0] + pv[1] * fx + pv[2] * fy;
    alignas(16) int32_t xs[4], ys[4];
    if (LaneWise(s, l)) {
        const __m128 lx = _mm_setr_ps(0.f, 1.f, 2.f, 3.f);
        __m128 u = _mm_add_ps(_mm_set1_ps(ou), _mm_mul_ps(_mm_set1_ps(pu[1]), lx));
        // The caller has checked that this step is zero. The term is still added so that the sum
        // goes through the same operations as in the general path.
        u = _mm_add_ps(u, _mm_mul_ps(_mm_set1_ps(pu[2]), _mm_setzero_ps()));
        __m128 v = _mm_add_ps(_mm_set1_ps(ov), _mm_mul_ps(_mm_set1_ps(pv[1]), _mm_setzero_ps()));
        v = _mm_add_ps(v, _mm_mul_ps(_mm_set1_ps(pv[2]), lx));
        _mm_store_si128(
            reinterpret_cast<__m128i*>(xs),
            Address4(Floor4(_mm_mul_ps(u, _mm_set1_ps(float(l.width)))), l.width, s.addressU));
        _mm_store_si128(
            reinterpret_cast<__m128i*>(ys),
            Address4(Floor4(_mm_mul_ps(v, _mm_set1_ps(float(l.height)))), l.height, s.addressV));
    } else {
        for (int i = 0; i < 4; ++i) {
            float u = ou + pu[1] * float(i) + pu[2] * 0.f;
            float v = ov + pv[1] * 0.f + pv[2] * float(i);
            xs[i] = Wrap(Floor(u * float(l.width)), l.width, s.addressU);
            ys[i] = Wrap(Floor(v * float(l.height)), l.height, s.addressV);
        }
    }
    const uint32_t alphaOr = s.format == D3DFMT_X8R8G8B8 ? 0xff000000u : 0u;
    // True when the columns are consecutive. Columns 254, 255, 0, 1 of a wrapped texture or 7, 7,
    // 8, 8 of an enlarged one fail and are fetched singly. In a run the last column is inside the
    // level, so the 16-byte read stays within the row.
    const bool run = xs[1] == xs[0] + 1 && xs[2] == xs[0] + 2 && xs[3] == xs[0] + 3;
    for (int r = 0; r < 4; ++r) {
        const uint32_t* row =
            reinterpret_cast<const uint32_t*>(l.bits + size_t(ys[r]) * size_t(l.pitch));
        uint32_t* dst = tex + 4 * r;
        if (run) {
            Store4(dst, Or4(Load4(row + xs[0]), alphaOr));
        } else {
            for (int c = 0; c < 4; ++c)
                dst[c] = row[xs[c]] | alphaOr;
        }
    }
}

static uint32_t AlphaTested(const MergeState& m, const uint32_t* cur, uint32_t mask);

// Returns the lanes of mask that pass the alpha test, and that result is the mask to write with.
// Colours are computed for uncovered lanes too, so out needs room for sixteen pixels.
uint32_t IntShadeBlock(const RasterContext& ctx, const TriSetup& t, const float* planes,
                       uint32_t mask, float fx, float fy, uint32_t* out) {
    const IntPlan& plan = *ctx.intPlan;
    // Without AVX2 a diffuse-only plan goes on through the four-lane loop below and leaves before
    // the stage loop.
    if (plan.diffuseOnly && UseAvx2()) {
        DiffuseBlock8(plan, t, planes, fx, fy, out);
        return AlphaTested(ctx.merge, out, mask);
    }
    float w[kLanes];
    // w is filled, and later read, only for perspective triangles. It turns the interpolated
    // values back into true ones by multiplying with 1 / q at the pixel.
    if (t.perspective) {
        float q0 = t.q0 + t.qdx * fx + t.qdy * fy;
        for (int i = 0; i < kLanes; ++i)
            w[i] = 1.f / (q0 + t.qdx * kLX[i] + t.qdy * kLY[i]);
    }
    // CURRENT lives in out; each stage rewrites it in place, four lanes after their reads.
    uint32_t* const cur = out;
    uint32_t tex[kLanes], fac[kLanes], diffuse[kLanes];
    for (int i = 0; i < kLanes; ++i)
        fac[i] = plan.factor;
    if (plan.diffuse) {
        // The colour as the general path interpolates and saturates it, in bytes as its
        // write rounds them.
        for (int i = 0; i < kLanes; ++i)
            diffuse[i] = plan.diffuseConst;
        for (int ch = 0; ch < 4; ++ch) {
            if (plan.diffuseVar[ch] < 0) continue;
            const float* p = planes + 3 * plan.diffuseVar[ch];
            const float o = p[0] + p[1] * fx + p[2] * fy;
            const int shift = ch == 3 ? 24 : 16 - 8 * ch;
            if (UseAvx2()) {
                DiffuseChannel8(o, p[1], p[2], t.perspective ? w : nullptr, shift, diffuse);
                continue;
            }
            // The saturation as min(max(c, 0), 1): the same byte for every c, NaN included.
            const __m128 po = _mm_set1_ps(o), p1 = _mm_set1_ps(p[1]), p2 = _mm_set1_ps(p[2]);
            for (int i = 0; i < kLanes; i += 4) {
                __m128 c = _mm_add_ps(_mm_add_ps(po, _mm_mul_ps(p1, _mm_loadu_ps(kLX + i))),
                                      _mm_mul_ps(p2, _mm_loadu_ps(kLY + i)));
                if (t.perspective) c = _mm_mul_ps(c, _mm_loadu_ps(w + i));
                c = _mm_min_ps(_mm_max_ps(c, _mm_setzero_ps()), _mm_set1_ps(1.f));
                __m128i b = _mm_cvttps_epi32(
                    _mm_add_ps(_mm_mul_ps(c, _mm_set1_ps(255.f)), _mm_set1_ps(0.5f)));
                __m128i* d = reinterpret_cast<__m128i*>(diffuse + i);
                _mm_storeu_si128(d, _mm_or_si128(_mm_loadu_si128(d),
                                                 _mm_sll_epi32(b, _mm_cvtsi32_si128(shift))));
            }
        }
        // The first stage sees the diffuse colour as CURRENT. When the plan has no use for
        // diffuse, cur stays unset until stage 0 writes it.
        std::copy(diffuse, diffuse + kLanes, cur);
    }
    // The common Gouraud pass, one stage selecting the diffuse colour, and its alpha or that
    // of an unbound stage's (0, 0, 0, 1): no stage to run.
    if (plan.diffuseOnly) {
        for (int i = 0; i < kLanes; ++i)
            cur[i] |= plan.diffuseAlphaOr;
        return AlphaTested(ctx.merge, cur, mask);
    }
    for (int s = 0; s < plan.count; ++s) {
        const IntStage& is = plan.stages[s];
        if (is.samples) {
            const StageSampler& ss = ctx.sampler.Stage(s);
            if (!ss.bound) {
                for (int i = 0; i < kLanes; ++i)
                    tex[i] = 0xff000000u;
            } else if (!t.perspective && is.uVar >= 0 && is.vVar >= 0 &&
                       planes[3 * is.uVar + 2] == 0.f && planes[3 * is.vVar + 1] == 0.f) {
                // Taken when neither perspective nor rotation is involved: u has no step in y and
                // v none in x, as on an upright rectangle. Four columns and four rows then settle
                // all sixteen texels.
                UprightTexels(ss, ss.level[ss.baseLevel], planes + 3 * is.uVar,
                              planes + 3 * is.vVar, fx, fy, tex);
            } else {
                const SampleLevel& l = ss.level[ss.baseLevel];
                float u[kLanes], v[kLanes];
                // Evaluates one coordinate for all lanes, or repeats the constant when no varying
                // feeds it. The perspective factor is applied last, to the finished sum.
                auto eval = [&](int var, float c, float* dst) {
                    if (var < 0) {
                        for (int i = 0; i < kLanes; ++i)
                            dst[i] = c;
                        return;
                    }
                    const float* p = planes + 3 * var;
                    float o = p[0] + p[1] * fx + p[2] * fy;
                    for (int i = 0; i < kLanes; ++i)
                        dst[i] = o + p[1] * kLX[i] + p[2] * kLY[i];
                    if (t.perspective)
                        for (int i = 0; i < kLanes; ++i)
                            dst[i] *= w[i];
                };
                eval(is.uVar, is.uConst, u);
                eval(is.vVar, is.vConst, v);
                uint32_t offsets[kLanes];
                PointTexelOffsets(ss, l, u, v, offsets);
                const uint32_t* base = reinterpret_cast<const uint32_t*>(l.bits);
                uint32_t alphaOr = ss.format == D3DFMT_X8R8G8B8 ? 0xff000000u : 0u;
                for (int i = 0; i < kLanes; ++i)
                    tex[i] = base[offsets[i]] | alphaOr;
            }
        }
        // Hands out the array itself rather than a copy, so that equal pointers below mean equal
        // sources.
        auto src = [&](DWORD a) -> const uint32_t* {
            switch (a & D3DTA_SELECTMASK) {
            case D3DTA_DIFFUSE:
                return diffuse;
            case D3DTA_TEXTURE:
                return tex;
            case D3DTA_CURRENT:
                return cur;
            default:
                return fac;
            }
        };
        const uint32_t *c1 = src(is.colorArg1), *c2 = src(is.colorArg2);
        const uint32_t *a1 = src(is.alphaArg1), *a2 = src(is.alphaArg2);
        // When colour and alpha do the same thing to the same sources, one pass over whole pixels
        // suffices and can write straight into cur.
        if (is.colorOp == is.alphaOp && c1 == a1 && c2 == a2) {
            ApplyBlock(is.colorOp, c1, c2, cur);
            continue;
        }
        // Both read before CURRENT is rewritten.
        uint32_t color[kLanes], alpha[kLanes];
        ApplyBlock(is.colorOp, c1, c2, color);
        ApplyBlock(is.alphaOp, a1, a2, alpha);
        for (int i = 0; i < kLanes; i += 4)
            Store4(cur + i, Merge(Load4(color + i), Load4(alpha + i)));
    }
    return AlphaTested(ctx.merge, cur, mask);
}

// The lanes of `mask` whose colour passes the alpha test.
static uint32_t AlphaTested(const MergeState& m, const uint32_t* cur, uint32_t mask) {
    if (!m.alphaTest) return mask;
    uint32_t pass = 0;
    for (int i = 0; i < kLanes; ++i) {
        // The comparison is between whole bytes, alpha on the left and the reference on the right.
        uint32_t a = cur[i] >> 24;
        bool ok;
        switch (m.alphaFunc) {
        case D3DCMP_NEVER:
            ok = false;
            break;
        case D3DCMP_LESS:
            ok = a < m.alphaRef;
            break;
        case D3DCMP_EQUAL:
            ok = a == m.alphaRef;
            break;
        case D3DCMP_LESSEQUAL:
            ok = a <= m.alphaRef;
            break;
        case D3DCMP_GREATER:
            ok = a > m.alphaRef;
            break;
        case D3DCMP_NOTEQUAL:
            ok = a != m.alphaRef;
            break;
        case D3DCMP_GREATEREQUAL:
            ok = a >= m.alphaRef;
            break;
        default:
            ok = true;
            break;
        }
        if (ok) pass |= 1u << i;
    }
    // Uncovered lanes were tested as well, and are dropped here.
    return mask & pass;
}

// One blend factor for two pixels in 16-bit lanes (b, g, r, a, b, g, r, a).
static inline __m128i Factor16(DWORD f, __m128i s, __m128i d) {
    const __m128i k255 = _mm_set1_epi16(255);
    auto alpha = [](__m128i x) {
        // Copies word 3 of each half, the pixel's alpha, over all four of its channels, so one
        // multiplication scales the whole pixel.
        return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 3, 3, 3)),
                                   _MM_SHUFFLE(3, 3, 3, 3));
    };
    switch (f) {
    case D3DBLEND_ZERO:
        return _mm_setzero_si128();
    case D3DBLEND_ONE:
        return k255;
    case D3DBLEND_SRCCOLOR:
        return s;
    case D3DBLEND_INVSRCCOLOR:
        return _mm_sub_epi16(k255, s);
    case D3DBLEND_SRCALPHA:
        return alpha(s);
    case D3DBLEND_INVSRCALPHA:
        return _mm_sub_epi16(k255, alpha(s));
    case D3DBLEND_DESTALPHA:
        return alpha(d);
    case D3DBLEND_INVDESTALPHA:
        return _mm_sub_epi16(k255, alpha(d));
    case D3DBLEND_DESTCOLOR:
        return d;
    default:
        return _mm_sub_epi16(k255, d); // INVDESTCOLOR
    }
}

// s * fs + d * fd per channel, saturated and divided by 255 with rounding, for two pixels.
static inline __m128i Blend16(DWORD sf, DWORD df, __m128i s, __m128i d) {
    // For a source of 200 at alpha 128 over 100 with the usual alpha pair, 200 * 128 + 100 * 127 =
    // 38300, which divides to 150. Each product fits 16 bits but the sum may not, so the addition
    // saturates instead of wrapping.
    __m128i x = _mm_adds_epu16(_mm_mullo_epi16(s, Factor16(sf, s, d)),
                               _mm_mullo_epi16(d, Factor16(df, s, d)));
    // min(x, 65025): every sum from there up gives 255.
    x = _mm_sub_epi16(x, _mm_subs_epu16(x, _mm_set1_epi16(short(65025))));
    return Div255x16(x);
}

// Must hold before DiffuseWriteBlock is called, since that tests nothing itself. diffuseOnly is
// set after the last refusal in BuildIntPlan, so it implies a valid plan, and writeKeep of 0 means
// that all four channels are written.
bool DiffuseWrites(const RasterContext& ctx) {
    const IntPlan* plan = ctx.intPlan;
    return plan && plan->diffuseOnly && UseAvx2() && !ctx.merge.alphaTest && !ctx.merge.blend &&
           ctx.merge.writeMask != 0 && plan->writeKeep == 0;
}

void DiffuseWriteBlock(const RasterContext& ctx, const TriSetup& t, const float* planes, int bx,
                       int by, uint32_t mask) {
    DiffuseWrite8(ctx, t, planes, bx, by, mask);
}

// Takes the colours and the reduced mask from IntShadeBlock. The target is read only where
// blending, a protected channel or a partly covered row calls for it.
void IntWriteBlock(const RasterContext& ctx, int bx, int by, uint32_t mask, const uint32_t* out) {
    const MergeState& m = ctx.merge;
    if (m.writeMask == 0 || mask == 0) return;
    const uint32_t keep = ctx.intPlan->writeKeep, readOr = ctx.intPlan->readOr;
    if (!m.blend && keep == 0) {
        // Only the covered lanes of each row change.
        __m128i four[4];
        for (int ly = 0; ly < 4; ++ly)
            four[ly] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + 4 * ly));
        StoreBlockRows(m.target, bx, by, mask, four);
        return;
    }
    const __m128i keepV = _mm_set1_epi32(int(keep)), orV = _mm_set1_epi32(int(readOr));
    // The loop shared by the blended and the channel-masked writes. The function passed in gets
    // the new and the old pixels of a row and returns the colour before protected channels are put
    // back.
    auto rows = [&](auto blend) {
        for (int ly = 0; ly < 4; ++ly) {
            uint32_t rowMask = (mask >> (4 * ly)) & 0xf;
            if (!rowMask) continue;
            // Blocks lie inside the target's rows, as the float path's writes rely on too.
            __m128i* dst = reinterpret_cast<__m128i*>(
                reinterpret_cast<uint32_t*>(m.target->Row(by + ly)) + bx);
            // raw is kept beside old because uncovered pixels must go back exactly as they were,
            // while blending sees the top byte of an X8R8G8B8 target as 255.
            __m128i raw = _mm_loadu_si128(dst);
            __m128i old = _mm_or_si128(raw, orV);
            __m128i c = blend(_mm_loadu_si128(reinterpret_cast<const __m128i*>(out + 4 * ly)), old);
            // Channels that may not be written take their bits from the old pixel, after blending,
            // so the blend itself can still use them.
            c = _mm_or_si128(_mm_andnot_si128(keepV, c), _mm_and_si128(keepV, old));
            if (rowMask != 0xf) {
                const __m128i bit = _mm_setr_epi32(1, 2, 4, 8);
                __m128i lanes =
                    _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(int(rowMask)), bit), bit);
                c = _mm_or_si128(_mm_and_si128(lanes, c), _mm_andnot_si128(lanes, raw));
            }
            _mm_storeu_si128(dst, c);
        }
    };
    if (!m.blend) {
        // Reached with blending off but some channel protected: the new colour passes unchanged
        // and the loop restores the protected bytes.
        rows([](__m128i s4, __m128i) { return s4; });
        return;
    }
    // The usual factor pairs with their factors known, the rest through the general choice.
    auto blendWith = [&](auto sf, auto df) {
        rows([&](__m128i s4, __m128i d4) {
            const __m128i z = _mm_setzero_si128();
            // Pixels are widened to 16 bits a channel, two at a time, and packed again in the same
            // order. Blend16 yields at most 255, so packing loses nothing.
            __m128i lo = Blend16(sf(), df(), _mm_unpacklo_epi8(s4, z), _mm_unpacklo_epi8(d4, z));
            __m128i hi = Blend16(sf(), df(), _mm_unpackhi_epi8(s4, z), _mm_unpackhi_epi8(d4, z));
            return _mm_packus_epi16(lo, hi);
        });
    };
    auto is = [&](DWORD sf, DWORD df) { return m.srcBlend == sf && m.dstBlend == df; };
    using F = DWORD;
    // The factors are passed as functions returning constants, so the switch in Factor16 can be
    // settled when compiling. The last branch reads them from the state and gives the same result
    // for a pair listed here.
    if (is(D3DBLEND_SRCCOLOR, D3DBLEND_ONE))
        blendWith([] { return F(D3DBLEND_SRCCOLOR); }, [] { return F(D3DBLEND_ONE); });
    else if (is(D3DBLEND_ONE, D3DBLEND_ONE))
        blendWith([] { return F(D3DBLEND_ONE); }, [] { return F(D3DBLEND_ONE); });
    else if (is(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA))
        blendWith([] { return F(D3DBLEND_SRCALPHA); }, [] { return F(D3DBLEND_INVSRCALPHA); });
    else
        blendWith([&] { return F(m.srcBlend); }, [&] { return F(m.dstBlend); });
}

} // namespace bwd3d
