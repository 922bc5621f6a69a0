#include "fast_paths.h"

#include "surface.h"

#include <algorithm>

namespace bwd3d {

namespace {

bool IntOp(DWORD op) {
    return op == D3DTOP_SELECTARG1 || op == D3DTOP_SELECTARG2 || op == D3DTOP_ADD ||
           op == D3DTOP_SUBTRACT || op == D3DTOP_MODULATE;
}

bool IntArg(DWORD arg, int stage) {
    DWORD a = arg & ~DWORD(D3DTA_SELECTMASK);
    if (a) return false; // modifiers
    DWORD src = arg & D3DTA_SELECTMASK;
    // On the first stage CURRENT is the interpolated diffuse colour, which is not a whole
    // number of 1/255ths.
    return src == D3DTA_TEXTURE || src == D3DTA_TFACTOR || (src == D3DTA_CURRENT && stage > 0);
}

bool OpReads(DWORD op, int which) { // which: 1 or 2
    if (op == D3DTOP_SELECTARG1) return which == 1;
    if (op == D3DTOP_SELECTARG2) return which == 2;
    return true;
}

bool IntFactor(DWORD f) {
    return f >= D3DBLEND_ZERO && f <= D3DBLEND_INVDESTCOLOR;
}

// round(x / 255) for 0 <= x <= 65025, exactly.
inline uint32_t Div255(uint32_t x) {
    x += 128;
    return (x + (x >> 8)) >> 8;
}

inline uint32_t Channel(uint32_t c, int ch) { // 0 r, 1 g, 2 b, 3 a
    return (c >> (ch == 3 ? 24 : 16 - 8 * ch)) & 0xff;
}

} // namespace

IntPlan BuildIntPlan(const RasterContext& ctx, int texSlotBase) {
    IntPlan plan;
    const Cascade& c = ctx.cascade;
    const MergeState& m = ctx.merge;
    if (ctx.program || !ctx.shade || c.specularAdd || c.count == 0) return plan;
    if (!m.target || m.target->Bpp() != 4) return plan;
    if (m.blend &&
        (m.blendOp != D3DBLENDOP_ADD || !IntFactor(m.srcBlend) || !IntFactor(m.dstBlend)))
        return plan;
    plan.count = c.count;
    for (int s = 0; s < c.count; ++s) {
        const StageOp& op = c.ops[s];
        IntStage& is = plan.stages[s];
        if (op.result != D3DTA_CURRENT || !IntOp(op.colorOp) || !IntOp(op.alphaOp)) return plan;
        bool last = s == c.count - 1;
        // A rounded product would differ from the float path in later stages or in blending.
        if ((op.colorOp == D3DTOP_MODULATE || op.alphaOp == D3DTOP_MODULATE) && (!last || m.blend))
            return plan;
        for (int k = 1; k <= 2; ++k) {
            if (OpReads(op.colorOp, k) && !IntArg(op.colorArg[k], s)) return plan;
            if (OpReads(op.alphaOp, k) && !IntArg(op.alphaArg[k], s)) return plan;
        }
        is.colorOp = op.colorOp;
        is.alphaOp = op.alphaOp;
        is.colorArg1 = op.colorArg[1];
        is.colorArg2 = op.colorArg[2];
        is.alphaArg1 = op.alphaArg[1];
        is.alphaArg2 = op.alphaArg[2];
        is.samples = (c.stagesSampled >> s) & 1;
        if (is.samples) {
            const StageSampler& ss = ctx.sampler.Stage(s);
            if (ss.bound) {
                if (ss.format != D3DFMT_A8R8G8B8 && ss.format != D3DFMT_X8R8G8B8) return plan;
                bool needLod = ss.min != ss.mag || (ss.mip != D3DTEXF_NONE && ss.levels > 1);
                if (needLod || ss.mag != D3DTEXF_POINT) return plan;
                auto fits = [](DWORD a) { return a == D3DTADDRESS_WRAP || a == D3DTADDRESS_CLAMP; };
                if (!fits(ss.addressU) || !fits(ss.addressV)) return plan;
            }
            is.uVar = is.vVar = -1;
            is.uConst = is.vConst = 0.f;
            for (const BlockFill& f : ctx.fills) {
                if (f.offset == texSlotBase + (s * 4 + 0) * kLanes) is.uVar = f.varying;
                if (f.offset == texSlotBase + (s * 4 + 1) * kLanes) is.vVar = f.varying;
            }
        }
    }
    DWORD fa = 0;
    fa = uint32_t(c.factor[3] * 255.f + 0.5f) << 24 | uint32_t(c.factor[0] * 255.f + 0.5f) << 16 |
         uint32_t(c.factor[1] * 255.f + 0.5f) << 8 | uint32_t(c.factor[2] * 255.f + 0.5f);
    plan.factor = fa;
    plan.valid = true;
    return plan;
}

static const float kLX[kLanes] = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3};
static const float kLY[kLanes] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};

static inline int Floor(float t) {
    if (!(t > -1073741824.f && t < 1073741824.f)) t = t > 0.f ? 1073741824.f : -1073741824.f;
    int i = int(t);
    return i - (t < float(i));
}

static inline int Wrap(int i, int n, DWORD mode) {
    if (mode == D3DTADDRESS_CLAMP) return i < 0 ? 0 : (i >= n ? n - 1 : i);
    if ((n & (n - 1)) == 0) return i & (n - 1);
    int m = i % n;
    return m < 0 ? m + n : m;
}

uint32_t IntShadeBlock(const RasterContext& ctx, const TriSetup& t, const float* planes,
                       uint32_t mask, float fx, float fy, uint32_t* out) {
    const IntPlan& plan = *ctx.intPlan;
    float w[kLanes];
    if (t.perspective) {
        float q0 = t.q0 + t.qdx * fx + t.qdy * fy;
        for (int i = 0; i < kLanes; ++i)
            w[i] = 1.f / (q0 + t.qdx * kLX[i] + t.qdy * kLY[i]);
    }
    // Channels as 32-bit lanes (r, g, b, a), so that every operation below is a plain loop
    // the compiler turns into vector code.
    int32_t cur[4][kLanes], tex[4][kLanes], fac[4][kLanes];
    for (int ch = 0; ch < 4; ++ch)
        for (int i = 0; i < kLanes; ++i)
            fac[ch][i] = int32_t(Channel(plan.factor, ch));
    for (int s = 0; s < plan.count; ++s) {
        const IntStage& is = plan.stages[s];
        if (is.samples) {
            const StageSampler& ss = ctx.sampler.Stage(s);
            uint32_t texel[kLanes];
            if (!ss.bound) {
                for (int i = 0; i < kLanes; ++i)
                    texel[i] = 0xff000000u;
            } else {
                const SampleLevel& l = ss.level[ss.baseLevel];
                float u[kLanes], v[kLanes];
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
                const float fw = float(l.width), fh = float(l.height);
                int32_t xs[kLanes], ys[kLanes];
                for (int i = 0; i < kLanes; ++i) {
                    xs[i] = Floor(u[i] * fw);
                    ys[i] = Floor(v[i] * fh);
                }
                uint32_t alphaOr = ss.format == D3DFMT_X8R8G8B8 ? 0xff000000u : 0u;
                for (int i = 0; i < kLanes; ++i) {
                    int x = Wrap(xs[i], l.width, ss.addressU);
                    int y = Wrap(ys[i], l.height, ss.addressV);
                    texel[i] =
                        reinterpret_cast<const uint32_t*>(l.bits + size_t(y) * size_t(l.pitch))[x] |
                        alphaOr;
                }
            }
            for (int i = 0; i < kLanes; ++i) {
                tex[0][i] = int32_t((texel[i] >> 16) & 0xff);
                tex[1][i] = int32_t((texel[i] >> 8) & 0xff);
                tex[2][i] = int32_t(texel[i] & 0xff);
                tex[3][i] = int32_t(texel[i] >> 24);
            }
        }
        int32_t res[4][kLanes];
        for (int ch = 0; ch < 4; ++ch) {
            DWORD op = ch == 3 ? is.alphaOp : is.colorOp;
            DWORD a1 = ch == 3 ? is.alphaArg1 : is.colorArg1;
            DWORD a2 = ch == 3 ? is.alphaArg2 : is.colorArg2;
            auto src = [&](DWORD a) -> const int32_t* {
                switch (a & D3DTA_SELECTMASK) {
                case D3DTA_TEXTURE:
                    return tex[ch];
                case D3DTA_CURRENT:
                    return cur[ch];
                default:
                    return fac[ch];
                }
            };
            const int32_t* x = src(a1);
            const int32_t* y = src(a2);
            int32_t* r = res[ch];
            switch (op) {
            case D3DTOP_SELECTARG1:
                for (int i = 0; i < kLanes; ++i)
                    r[i] = x[i];
                break;
            case D3DTOP_SELECTARG2:
                for (int i = 0; i < kLanes; ++i)
                    r[i] = y[i];
                break;
            case D3DTOP_ADD:
                for (int i = 0; i < kLanes; ++i)
                    r[i] = std::min(255, x[i] + y[i]);
                break;
            case D3DTOP_SUBTRACT:
                for (int i = 0; i < kLanes; ++i)
                    r[i] = std::max(0, x[i] - y[i]);
                break;
            default: // MODULATE
                for (int i = 0; i < kLanes; ++i)
                    r[i] = int32_t(Div255(uint32_t(x[i] * y[i])));
                break;
            }
        }
        std::copy(&res[0][0], &res[0][0] + 4 * kLanes, &cur[0][0]);
    }
    for (int i = 0; i < kLanes; ++i)
        out[i] = uint32_t(cur[3][i]) << 24 | uint32_t(cur[0][i]) << 16 | uint32_t(cur[1][i]) << 8 |
                 uint32_t(cur[2][i]);
    const MergeState& m = ctx.merge;
    if (!m.alphaTest) return mask;
    uint32_t pass = 0;
    for (int i = 0; i < kLanes; ++i) {
        uint32_t a = uint32_t(cur[3][i]);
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
    return mask & pass;
}

void IntWriteBlock(const RasterContext& ctx, int bx, int by, uint32_t mask, const uint32_t* out) {
    const MergeState& m = ctx.merge;
    if (m.writeMask == 0 || mask == 0) return;
    uint32_t keep = 0;
    if (!(m.writeMask & D3DCOLORWRITEENABLE_RED)) keep |= 0x00ff0000u;
    if (!(m.writeMask & D3DCOLORWRITEENABLE_GREEN)) keep |= 0x0000ff00u;
    if (!(m.writeMask & D3DCOLORWRITEENABLE_BLUE)) keep |= 0x000000ffu;
    if (!(m.writeMask & D3DCOLORWRITEENABLE_ALPHA)) keep |= 0xff000000u;
    // X8 targets read back with opaque alpha, as the float path reads them.
    uint32_t readOr = m.target->Format() == D3DFMT_X8R8G8B8 ? 0xff000000u : 0u;
    uint32_t old[kLanes] = {};
    if (m.blend || keep) {
        for (int ly = 0; ly < 4; ++ly) {
            if (!((mask >> (4 * ly)) & 0xf)) continue;
            const uint32_t* row = reinterpret_cast<const uint32_t*>(m.target->Row(by + ly)) + bx;
            for (int lx = 0; lx < 4; ++lx)
                if (mask & (1u << (4 * ly + lx))) old[4 * ly + lx] = row[lx] | readOr;
        }
    }
    uint32_t c[kLanes];
    if (m.blend) {
        static const int kShift[4] = {16, 8, 0, 24};
        uint32_t sc[4][kLanes], dc[4][kLanes];
        for (int ch = 0; ch < 4; ++ch)
            for (int i = 0; i < kLanes; ++i) {
                sc[ch][i] = (out[i] >> kShift[ch]) & 0xff;
                dc[ch][i] = (old[i] >> kShift[ch]) & 0xff;
            }
        // The factor is chosen once per channel, outside the lane loops.
        auto factor = [&](DWORD f, int ch, uint32_t* o) {
            const uint32_t* from;
            bool invert = false;
            switch (f) {
            case D3DBLEND_ZERO:
            case D3DBLEND_ONE:
                for (int i = 0; i < kLanes; ++i)
                    o[i] = f == D3DBLEND_ONE ? 255u : 0u;
                return;
            case D3DBLEND_SRCCOLOR:
            case D3DBLEND_INVSRCCOLOR:
                from = sc[ch];
                invert = f == D3DBLEND_INVSRCCOLOR;
                break;
            case D3DBLEND_SRCALPHA:
            case D3DBLEND_INVSRCALPHA:
                from = sc[3];
                invert = f == D3DBLEND_INVSRCALPHA;
                break;
            case D3DBLEND_DESTALPHA:
            case D3DBLEND_INVDESTALPHA:
                from = dc[3];
                invert = f == D3DBLEND_INVDESTALPHA;
                break;
            default: // DESTCOLOR, INVDESTCOLOR
                from = dc[ch];
                invert = f == D3DBLEND_INVDESTCOLOR;
                break;
            }
            if (invert)
                for (int i = 0; i < kLanes; ++i)
                    o[i] = 255u - from[i];
            else
                for (int i = 0; i < kLanes; ++i)
                    o[i] = from[i];
        };
        for (int i = 0; i < kLanes; ++i)
            c[i] = 0;
        for (int ch = 0; ch < 4; ++ch) {
            uint32_t fs[kLanes], fd[kLanes];
            factor(m.srcBlend, ch, fs);
            factor(m.dstBlend, ch, fd);
            for (int i = 0; i < kLanes; ++i) {
                uint32_t x = sc[ch][i] * fs[i] + dc[ch][i] * fd[i];
                uint32_t r = x >= 65025 ? 255 : Div255(x);
                c[i] |= r << kShift[ch];
            }
        }
    } else {
        for (int i = 0; i < kLanes; ++i)
            c[i] = out[i];
    }
    for (int ly = 0; ly < 4; ++ly) {
        uint32_t rowMask = (mask >> (4 * ly)) & 0xf;
        if (!rowMask) continue;
        uint32_t* dst = reinterpret_cast<uint32_t*>(m.target->Row(by + ly)) + bx;
        for (int lx = 0; lx < 4; ++lx)
            if (rowMask & (1u << lx))
                dst[lx] = (c[4 * ly + lx] & ~keep) | (old[4 * ly + lx] & keep);
    }
}

} // namespace bwd3d
