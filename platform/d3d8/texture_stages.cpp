#include "texture_stages.h"

#include <algorithm>
#include <cstring>

namespace bwd3d {

using Channels = float[4][kLanes];

static bool ArgReads(DWORD arg, DWORD source) {
    return (arg & D3DTA_SELECTMASK) == source;
}

static int ArgsOf(DWORD op) {
    switch (op) {
    case D3DTOP_SELECTARG1:
        return 0b010;
    case D3DTOP_SELECTARG2:
        return 0b100;
    case D3DTOP_MULTIPLYADD:
    case D3DTOP_LERP:
        return 0b111;
    case D3DTOP_DISABLE:
    case D3DTOP_BUMPENVMAP:
    case D3DTOP_BUMPENVMAPLUMINANCE:
        return 0;
    default:
        return 0b110;
    }
}

static bool OpUsesTexture(DWORD op) {
    return op == D3DTOP_BLENDTEXTUREALPHA || op == D3DTOP_BLENDTEXTUREALPHAPM ||
           op == D3DTOP_BUMPENVMAP || op == D3DTOP_BUMPENVMAPLUMINANCE;
}

Cascade BuildCascade(const DeviceState& st) {
    Cascade c;
    for (int s = 0; s < D3D_MAX_TEXTURESTAGES; ++s) {
        const DWORD* t = st.tss[s];
        if (t[D3DTSS_COLOROP] == D3DTOP_DISABLE || t[D3DTSS_COLOROP] > D3DTOP_LERP ||
            t[D3DTSS_COLOROP] == 0)
            break;
        StageOp& op = c.ops[c.count++];
        op.colorOp = t[D3DTSS_COLOROP];
        op.colorArg[0] = t[D3DTSS_COLORARG0];
        op.colorArg[1] = t[D3DTSS_COLORARG1];
        op.colorArg[2] = t[D3DTSS_COLORARG2];
        // A disabled alpha operation under an enabled colour one passes the alpha on.
        op.alphaOp = t[D3DTSS_ALPHAOP] == D3DTOP_DISABLE || t[D3DTSS_ALPHAOP] > D3DTOP_LERP ||
                             t[D3DTSS_ALPHAOP] == 0
                         ? DWORD(D3DTOP_SELECTARG1)
                         : t[D3DTSS_ALPHAOP];
        if (t[D3DTSS_ALPHAOP] == D3DTOP_DISABLE || t[D3DTSS_ALPHAOP] > D3DTOP_LERP ||
            t[D3DTSS_ALPHAOP] == 0)
            op.alphaArg[0] = op.alphaArg[1] = op.alphaArg[2] = D3DTA_CURRENT;
        else {
            op.alphaArg[0] = t[D3DTSS_ALPHAARG0];
            op.alphaArg[1] = t[D3DTSS_ALPHAARG1];
            op.alphaArg[2] = t[D3DTSS_ALPHAARG2];
        }
        op.result =
            (t[D3DTSS_RESULTARG] & D3DTA_SELECTMASK) == D3DTA_TEMP ? D3DTA_TEMP : D3DTA_CURRENT;
        int ca = ArgsOf(op.colorOp), aa = ArgsOf(op.alphaOp);
        bool tex = OpUsesTexture(op.colorOp) || OpUsesTexture(op.alphaOp);
        for (int k = 0; k < 3; ++k) {
            DWORD args[2] = {(ca >> k) & 1 ? op.colorArg[k] : 0xffu,
                             (aa >> k) & 1 ? op.alphaArg[k] : 0xffu};
            for (DWORD a : args) {
                if (a == 0xffu) continue;
                tex |= ArgReads(a, D3DTA_TEXTURE);
                c.usesSpecular |= ArgReads(a, D3DTA_SPECULAR);
                c.usesDiffuse |= ArgReads(a, D3DTA_DIFFUSE);
                c.usesTemp |= ArgReads(a, D3DTA_TEMP);
                c.usesFactor |= ArgReads(a, D3DTA_TFACTOR);
                if (s == 0) c.usesDiffuse |= ArgReads(a, D3DTA_CURRENT);
            }
        }
        if (op.colorOp == D3DTOP_BLENDDIFFUSEALPHA || op.alphaOp == D3DTOP_BLENDDIFFUSEALPHA)
            c.usesDiffuse = true;
        if (tex) c.stagesSampled |= 1u << s;
        if (op.result == D3DTA_TEMP) c.usesTemp = true;
        if (op.colorOp == D3DTOP_BLENDFACTORALPHA || op.alphaOp == D3DTOP_BLENDFACTORALPHA)
            c.usesFactor = true;
    }
    if (c.count == 0) c.usesDiffuse = true;
    DWORD f = st.rs[D3DRS_TEXTUREFACTOR];
    c.factor[0] = float((f >> 16) & 0xff) / 255.f;
    c.factor[1] = float((f >> 8) & 0xff) / 255.f;
    c.factor[2] = float(f & 0xff) / 255.f;
    c.factor[3] = float(f >> 24) / 255.f;
    c.specularAdd = st.rs[D3DRS_SPECULARENABLE] != 0;
    if (c.specularAdd) c.usesSpecular = true;
    c.plainTexture = c.count == 1 && !c.specularAdd && c.ops[0].colorOp == D3DTOP_SELECTARG1 &&
                     c.ops[0].colorArg[1] == D3DTA_TEXTURE &&
                     c.ops[0].alphaOp == D3DTOP_SELECTARG1 && c.ops[0].alphaArg[1] == D3DTA_TEXTURE;
    return c;
}

namespace {

struct CascadeRegs {
    Channels current, temp, texture, scratch[3];
    const float (*diffuse)[kLanes];
    const float (*specular)[kLanes];
    float factor[4][kLanes];
};

} // namespace

// The value of an argument with its modifiers, for channels [first, last].
static const float (*Arg(DWORD arg, CascadeRegs& r, int slot, int first, int last))[kLanes] {
    const float(*src)[kLanes];
    switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE:
        src = r.diffuse;
        break;
    case D3DTA_CURRENT:
        src = r.current;
        break;
    case D3DTA_TEXTURE:
        src = r.texture;
        break;
    case D3DTA_TFACTOR:
        src = r.factor;
        break;
    case D3DTA_SPECULAR:
        src = r.specular;
        break;
    case D3DTA_TEMP:
        src = r.temp;
        break;
    default:
        src = r.current;
        break;
    }
    if (!(arg & (D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE))) return src;
    (void)first;
    (void)last;
    float(*dst)[kLanes] = r.scratch[slot];
    // All four channels: the ops that add an argument's alpha to colour read channel 3 too.
    for (int ch = 0; ch < 4; ++ch) {
        const float* in = (arg & D3DTA_ALPHAREPLICATE) ? src[3] : src[ch];
        if (arg & D3DTA_COMPLEMENT)
            for (int i = 0; i < kLanes; ++i)
                dst[ch][i] = 1.f - in[i];
        else
            std::memcpy(dst[ch], in, sizeof dst[ch]);
    }
    return dst;
}

static inline float Sat(float x) {
    return x > 0.f ? (x < 1.f ? x : 1.f) : 0.f;
}

// Applies one operation to channels [first, last] of `out`.
static void ApplyOp(DWORD op, const DWORD args[3], CascadeRegs& r, int first, int last,
                    float (*out)[kLanes]) {
    const float(*a0)[kLanes] = Arg(args[0], r, 0, first, last);
    const float(*a1)[kLanes] = Arg(args[1], r, 1, first, last);
    const float(*a2)[kLanes] = Arg(args[2], r, 2, first, last);
    for (int ch = first; ch <= last; ++ch) {
        const float* x = a1[ch];
        const float* y = a2[ch];
        const float* z = a0[ch];
        float* o = out[ch];
        switch (op) {
        case D3DTOP_SELECTARG1:
            for (int i = 0; i < kLanes; ++i)
                o[i] = x[i];
            break;
        case D3DTOP_SELECTARG2:
            for (int i = 0; i < kLanes; ++i)
                o[i] = y[i];
            break;
        case D3DTOP_MODULATE:
            for (int i = 0; i < kLanes; ++i)
                o[i] = x[i] * y[i];
            break;
        case D3DTOP_MODULATE2X:
            for (int i = 0; i < kLanes; ++i)
                o[i] = Sat(2.f * x[i] * y[i]);
            break;
        case D3DTOP_MODULATE4X:
            for (int i = 0; i < kLanes; ++i)
                o[i] = Sat(4.f * x[i] * y[i]);
            break;
        case D3DTOP_ADD:
            for (int i = 0; i < kLanes; ++i)
                o[i] = Sat(x[i] + y[i]);
            break;
        case D3DTOP_ADDSIGNED:
            for (int i = 0; i < kLanes; ++i)
                o[i] = Sat(x[i] + y[i] - 0.5f);
            break;
        case D3DTOP_ADDSIGNED2X:
            for (int i = 0; i < kLanes; ++i)
                o[i] = Sat(2.f * (x[i] + y[i] - 0.5f));
            break;
        case D3DTOP_SUBTRACT:
            for (int i = 0; i < kLanes; ++i)
                o[i] = Sat(x[i] - y[i]);
            break;
        case D3DTOP_ADDSMOOTH:
            for (int i = 0; i < kLanes; ++i)
                o[i] = Sat(x[i] + y[i] - x[i] * y[i]);
            break;
        case D3DTOP_BLENDDIFFUSEALPHA:
        case D3DTOP_BLENDTEXTUREALPHA:
        case D3DTOP_BLENDFACTORALPHA:
        case D3DTOP_BLENDCURRENTALPHA: {
            const float* t = op == D3DTOP_BLENDDIFFUSEALPHA   ? r.diffuse[3]
                             : op == D3DTOP_BLENDTEXTUREALPHA ? r.texture[3]
                             : op == D3DTOP_BLENDFACTORALPHA  ? r.factor[3]
                                                              : r.current[3];
            for (int i = 0; i < kLanes; ++i)
                o[i] = Sat(x[i] * t[i] + y[i] * (1.f - t[i]));
            break;
        }
        case D3DTOP_BLENDTEXTUREALPHAPM:
            for (int i = 0; i < kLanes; ++i)
                o[i] = Sat(x[i] + y[i] * (1.f - r.texture[3][i]));
            break;
        case D3DTOP_MODULATEALPHA_ADDCOLOR:
            for (int i = 0; i < kLanes; ++i)
                o[i] = Sat(x[i] + a1[3][i] * y[i]);
            break;
        case D3DTOP_MODULATECOLOR_ADDALPHA:
            for (int i = 0; i < kLanes; ++i)
                o[i] = Sat(x[i] * y[i] + a1[3][i]);
            break;
        case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
            for (int i = 0; i < kLanes; ++i)
                o[i] = Sat((1.f - a1[3][i]) * y[i] + x[i]);
            break;
        case D3DTOP_MODULATEINVCOLOR_ADDALPHA:
            for (int i = 0; i < kLanes; ++i)
                o[i] = Sat((1.f - x[i]) * y[i] + a1[3][i]);
            break;
        case D3DTOP_MULTIPLYADD:
            for (int i = 0; i < kLanes; ++i)
                o[i] = Sat(z[i] + x[i] * y[i]);
            break;
        case D3DTOP_LERP:
            for (int i = 0; i < kLanes; ++i)
                o[i] = Sat(z[i] * x[i] + (1.f - z[i]) * y[i]);
            break;
        case D3DTOP_DOTPRODUCT3:
            // Handled by the caller: it needs all three colour channels at once.
            break;
        case D3DTOP_PREMODULATE:
        default:
            for (int i = 0; i < kLanes; ++i)
                o[i] = x[i];
            break;
        }
    }
}

static void Dot3(const DWORD args[3], CascadeRegs& r, float (*out)[kLanes], bool toAlpha) {
    const float(*a1)[kLanes] = Arg(args[1], r, 1, 0, 2);
    const float(*a2)[kLanes] = Arg(args[2], r, 2, 0, 2);
    float d[kLanes];
    for (int i = 0; i < kLanes; ++i)
        d[i] = Sat(4.f *
                   ((a1[0][i] - 0.5f) * (a2[0][i] - 0.5f) + (a1[1][i] - 0.5f) * (a2[1][i] - 0.5f) +
                    (a1[2][i] - 0.5f) * (a2[2][i] - 0.5f)));
    for (int ch = 0; ch < (toAlpha ? 4 : 3); ++ch)
        std::memcpy(out[ch], d, sizeof d);
}

void RunCascade(const Cascade& c, PixelBlock& block, const TextureSampler& sampler) {
    CascadeRegs r;
    r.diffuse = block.color[0];
    r.specular = block.color[1];
    std::memcpy(r.current, block.color[0], sizeof r.current);
    if (c.usesTemp) std::memset(r.temp, 0, sizeof r.temp);
    if (c.usesFactor)
        for (int ch = 0; ch < 4; ++ch)
            for (int i = 0; i < kLanes; ++i)
                r.factor[ch][i] = c.factor[ch];
    // Coordinates of the stage after a bump-mapping stage are displaced by it.
    float bumpU[kLanes], bumpV[kLanes], bumpL[kLanes];
    bool bumped = false, luminance = false;
    for (int s = 0; s < c.count; ++s) {
        const StageOp& op = c.ops[s];
        if (c.stagesSampled & (1u << s)) {
            const float* u = block.tex[s][0];
            const float* v = block.tex[s][1];
            float du[kLanes], dv[kLanes];
            if (bumped) {
                for (int i = 0; i < kLanes; ++i) {
                    du[i] = u[i] + bumpU[i];
                    dv[i] = v[i] + bumpV[i];
                }
                u = du;
                v = dv;
            }
            sampler.Sample(s, u, v, block.live, r.texture);
            if (bumped && luminance)
                for (int ch = 0; ch < 3; ++ch)
                    for (int i = 0; i < kLanes; ++i)
                        r.texture[ch][i] = Sat(r.texture[ch][i] * bumpL[i]);
        }
        bumped = false;
        if (op.colorOp == D3DTOP_BUMPENVMAP || op.colorOp == D3DTOP_BUMPENVMAPLUMINANCE) {
            // Our textures are unsigned: red and green map from [0, 1] to [-1, 1].
            float m[4], scale, offset;
            sampler.BumpEnv(s, m, &scale, &offset);
            for (int i = 0; i < kLanes; ++i) {
                float du = 2.f * r.texture[0][i] - 1.f, dv = 2.f * r.texture[1][i] - 1.f;
                bumpU[i] = m[0] * du + m[2] * dv;
                bumpV[i] = m[1] * du + m[3] * dv;
                bumpL[i] = r.texture[2][i] * scale + offset;
            }
            bumped = true;
            luminance = op.colorOp == D3DTOP_BUMPENVMAPLUMINANCE;
            continue;
        }
        float(*dst)[kLanes] = op.result == D3DTA_TEMP ? r.temp : r.current;
        Channels res;
        if (op.colorOp == D3DTOP_DOTPRODUCT3) {
            Dot3(op.colorArg, r, res, true);
        } else {
            ApplyOp(op.colorOp, op.colorArg, r, 0, 2, res);
        }
        if (op.colorOp != D3DTOP_DOTPRODUCT3) {
            if (op.alphaOp == D3DTOP_DOTPRODUCT3) {
                Channels a;
                Dot3(op.alphaArg, r, a, true);
                std::memcpy(res[3], a[3], sizeof res[3]);
            } else {
                ApplyOp(op.alphaOp, op.alphaArg, r, 3, 3, res);
            }
        }
        for (int ch = 0; ch < 4; ++ch)
            for (int i = 0; i < kLanes; ++i)
                dst[ch][i] = Sat(res[ch][i]);
    }
    for (int ch = 0; ch < 4; ++ch)
        std::memcpy(block.out[ch], r.current[ch], sizeof block.out[ch]);
    if (c.specularAdd)
        for (int ch = 0; ch < 3; ++ch)
            for (int i = 0; i < kLanes; ++i)
                block.out[ch][i] = Sat(block.out[ch][i] + block.color[1][ch][i]);
}

} // namespace bwd3d
