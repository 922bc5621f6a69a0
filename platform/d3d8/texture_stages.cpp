/*
 * Computes pixel colours through the fixed texture stages, a block of kLanes pixels at a time.
 * BuildCascade turns the device state into a Cascade: the operations in a normal form, masks of
 * what they read, and the list of steps made by PlanCascade. RunCascade walks those steps for each
 * block over a table of registers, or hands the block to RunCascadeGeneral, which interprets the
 * stages one by one and covers what the plan leaves out. Cube and volume stages are sampled by
 * turning their coordinates into places in a stacked 2D image. Pixel programs share that mapping,
 * through ShapedSampler, and the same fog.
 */
#include "texture_stages.h"
#include "texture.h"
#include "vs_ps_simd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace bwd3d {

using Channels = float[4][kLanes];

// Compares the source alone, so a complemented or alpha-replicated argument still counts as a read
// of it.
static bool ArgReads(DWORD arg, DWORD source) {
    return (arg & D3DTA_SELECTMASK) == source;
}

// Bit k of the result stands for argument k: 0b110 is arguments 1 and 2, and 0b111 adds argument
// 0, which only MULTIPLYADD and LERP take. Bump mapping reads the texel directly and not through
// an argument, hence 0.
int OpArgsRead(DWORD op) {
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

// These operations read the texel without naming it as an argument, so their stage must be sampled
// whatever the arguments say.
static bool OpUsesTexture(DWORD op) {
    return op == D3DTOP_BLENDTEXTUREALPHA || op == D3DTOP_BLENDTEXTUREALPHAPM ||
           op == D3DTOP_BUMPENVMAP || op == D3DTOP_BUMPENVMAPLUMINANCE;
}

static void PlanCascade(Cascade& c);

// Whether an operation reads the texture of its stage: through an argument it uses, or, for the
// texture-alpha blends, by its weight.
static bool OpReadsTexture(DWORD op, const DWORD args[3]) {
    if (op == D3DTOP_BLENDTEXTUREALPHA || op == D3DTOP_BLENDTEXTUREALPHAPM) return true;
    // Arguments the operation ignores are left out: SELECTARG1 with TEXTURE still set in argument
    // 2 is not a read.
    const int used = OpArgsRead(op);
    for (int k = 0; k < 3; ++k)
        if (((used >> k) & 1) && ArgReads(args[k], D3DTA_TEXTURE)) return true;
    return false;
}

static void DescribeFog(const DeviceState& st, Cascade* c);
static void ApplyFog(const Cascade& c, PixelBlock& block);

// The order of the passes matters. The operations come first because the later loops run up to
// c.count; the projected bits are set before DescribeTextureShapes, which withdraws them for cube
// and volume stages; PlanCascade goes last because it reads the operations, the sampling mask, the
// specular flag and the fog.
Cascade BuildCascade(const DeviceState& st) {
    Cascade c;
    for (int s = 0; s < D3D_MAX_TEXTURESTAGES; ++s) {
        const DWORD* t = st.tss[s];
        // The first disabled stage ends the cascade even if later ones are enabled. Zero and
        // values past LERP end it in the same way.
        if (t[D3DTSS_COLOROP] == D3DTOP_DISABLE || t[D3DTSS_COLOROP] > D3DTOP_LERP ||
            t[D3DTSS_COLOROP] == 0)
            break;
        StageOp& op = c.ops[c.count++];
        op.colorOp = t[D3DTSS_COLOROP];
        op.colorArg[0] = t[D3DTSS_COLORARG0];
        op.colorArg[1] = t[D3DTSS_COLORARG1];
        op.colorArg[2] = t[D3DTSS_COLORARG2];
        // A disabled alpha operation under an enabled colour one passes the alpha on; so do the
        // bump-mapping operations, which displace coordinates and have no alpha of their own.
        const DWORD alphaOp = t[D3DTSS_ALPHAOP];
        const bool alphaOff = alphaOp == D3DTOP_DISABLE || alphaOp > D3DTOP_LERP || alphaOp == 0 ||
                              alphaOp == D3DTOP_BUMPENVMAP || alphaOp == D3DTOP_BUMPENVMAPLUMINANCE;
        // Passing alpha on is expressed as SELECTARG1 of CURRENT, so the code that runs the stages
        // needs no separate case for it.
        op.alphaOp = alphaOff ? DWORD(D3DTOP_SELECTARG1) : alphaOp;
        if (alphaOff)
            op.alphaArg[0] = op.alphaArg[1] = op.alphaArg[2] = D3DTA_CURRENT;
        else {
            op.alphaArg[0] = t[D3DTSS_ALPHAARG0];
            op.alphaArg[1] = t[D3DTSS_ALPHAARG1];
            op.alphaArg[2] = t[D3DTSS_ALPHAARG2];
        }
        op.result =
            (t[D3DTSS_RESULTARG] & D3DTA_SELECTMASK) == D3DTA_TEMP ? D3DTA_TEMP : D3DTA_CURRENT;
        // As Windows drivers do, an operation that would read the texture of a stage that has
        // none passes CURRENT on instead (on stage 0 the diffuse colour), each of colour and
        // alpha on its own: untextured geometry under the default stage states shows its
        // vertex colour and alpha.
        if (!st.textures[s]) {
            if (OpReadsTexture(op.colorOp, op.colorArg) && op.colorOp != D3DTOP_BUMPENVMAP &&
                op.colorOp != D3DTOP_BUMPENVMAPLUMINANCE) {
                op.colorOp = D3DTOP_SELECTARG1;
                op.colorArg[0] = op.colorArg[1] = op.colorArg[2] = D3DTA_CURRENT;
            }
            if (OpReadsTexture(op.alphaOp, op.alphaArg)) {
                op.alphaOp = D3DTOP_SELECTARG1;
                op.alphaArg[0] = op.alphaArg[1] = op.alphaArg[2] = D3DTA_CURRENT;
            }
        }
        // Worked out after the replacements above, so a texture read that was swapped for CURRENT
        // no longer marks the stage for sampling.
        int ca = OpArgsRead(op.colorOp), aa = OpArgsRead(op.alphaOp);
        bool tex = OpUsesTexture(op.colorOp) || OpUsesTexture(op.alphaOp);
        for (int k = 0; k < 3; ++k) {
            // 0xff marks an argument its operation does not read, so a stale source left in the
            // state raises no flag.
            DWORD args[2] = {(ca >> k) & 1 ? op.colorArg[k] : 0xffu,
                             (aa >> k) & 1 ? op.alphaArg[k] : 0xffu};
            for (DWORD a : args) {
                if (a == 0xffu) continue;
                tex |= ArgReads(a, D3DTA_TEXTURE);
                c.usesSpecular |= ArgReads(a, D3DTA_SPECULAR);
                c.usesDiffuse |= ArgReads(a, D3DTA_DIFFUSE);
                c.usesTemp |= ArgReads(a, D3DTA_TEMP);
                c.usesFactor |= ArgReads(a, D3DTA_TFACTOR);
                // CURRENT starts as the diffuse colour, so reading it in stage 0 is a read of
                // diffuse.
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
    // With no stages the output is the diffuse colour itself.
    if (c.count == 0) c.usesDiffuse = true;
    // Packed as alpha, red, green, blue from the top byte down: 0x80ff0000 gives red 1, green and
    // blue 0, and alpha 128 / 255, about 0.502.
    DWORD f = st.rs[D3DRS_TEXTUREFACTOR];
    c.factor[0] = float((f >> 16) & 0xff) / 255.f;
    c.factor[1] = float((f >> 8) & 0xff) / 255.f;
    c.factor[2] = float(f & 0xff) / 255.f;
    c.factor[3] = float(f >> 24) / 255.f;
    c.specularAdd = st.rs[D3DRS_SPECULARENABLE] != 0;
    if (c.specularAdd) c.usesSpecular = true;
    for (int s = 0; s < c.count; ++s) {
        // The low byte is the number of components and PROJECTED is a flag above it. A count of 3
        // with the flag makes Project divide u and v by the third component; a count outside 2 to
        // 4 leaves the stage unprojected.
        const DWORD ttf = st.tss[s][D3DTSS_TEXTURETRANSFORMFLAGS];
        const int n = int(ttf & 0xff);
        if ((ttf & D3DTTFF_PROJECTED) && n >= 2 && n <= 4) {
            c.coordComponents[s] = n;
            c.projected |= 1u << s;
        }
    }
    DescribeFog(st, &c);
    // Marks the stages whose texels RunCascadeGeneral must read as signed offsets when the stage
    // is a bump-mapping one.
    for (int s = 0; s < c.count; ++s)
        if (st.textures[s] && st.bound[s].format == D3DFMT_V8U8) c.signedBump |= 1u << s;
    DescribeTextureShapes(st, c.count, &c);
    // The factor is repeated across the lanes so that the plan's steps can read it like any other
    // register.
    for (int ch = 0; ch < 4; ++ch)
        for (int i = 0; i < kLanes; ++i)
            c.factorLanes[ch][i] = c.factor[ch];
    PlanCascade(c);
    return c;
}

// Fog blends after the stages, or after a pixel program, by the factor the specular alpha
// carries (or the distance, for table fog).
static void DescribeFog(const DeviceState& st, Cascade* c) {
    c->fog = MakeFogSetup(st);
    // Both kinds of fog take their input from channel 3 of the specular colour, so it is needed
    // even when no stage reads it.
    if (c->fog.kind != FogKind::None) c->usesSpecular = true;
    const DWORD fc = st.rs[D3DRS_FOGCOLOR];
    c->fogColor[0] = float((fc >> 16) & 0xff) / 255.f;
    c->fogColor[1] = float((fc >> 8) & 0xff) / 255.f;
    c->fogColor[2] = float(fc & 0xff) / 255.f;
}

// A program has no stage operations to count, so the first four stages are all looked at; those
// without a texture are skipped.
void DescribeProgramStages(const DeviceState& st, Cascade* out) {
    DescribeTextureShapes(st, 4, out);
    DescribeFog(st, out);
}

// Records what is needed to map three coordinates into a stacked image. The cube and volume bits
// are only ever set here, so `out` must arrive with them clear, or a shape from an earlier state
// would remain.
void DescribeTextureShapes(const DeviceState& st, int stages, Cascade* out) {
    Cascade& c = *out;
    for (int s = 0; s < stages; ++s) {
        if (!st.textures[s]) continue;
        const BoundTexture& t = st.bound[s];
        if (t.kind == int(TextureKind::Volume)) {
            c.volumeStages |= 1u << s;
            Cascade::VolumeStage& vs = c.volume[s];
            vs.depth = t.depth;
            vs.height = t.sliceHeight;
            vs.addressV = st.tss[s][D3DTSS_ADDRESSV];
            vs.addressW = st.tss[s][D3DTSS_ADDRESSW];
            // Filtering between slices follows the magnification filter alone.
            vs.linear = st.tss[s][D3DTSS_MAGFILTER] == D3DTEXF_LINEAR;
            // All three components are the position in the volume, so none is left over to divide
            // by, and the projected bit has to go.
            c.coordComponents[s] = 3;
            c.projected &= ~(1u << s);
        }
        if (t.kind == int(TextureKind::Cube)) {
            c.cubeStages |= 1u << s;
            c.cubeSize[s] = t.cubeSize;
            // The three components are a direction. CubeCoordinates divides by the major axis
            // itself, so a projection on top would be wrong.
            c.coordComponents[s] = 3;
            c.projected &= ~(1u << s);
        }
    }
}

namespace {

// A pixel program's sampler for draws with cube or volume stages: a plain tex of such a stage
// (its own coordinates, u, v and w) samples by direction or slice; every other sample passes
// through.
class ShapedSampler final : public TextureSampler {
  public:
    // Keeps references only, so the inner sampler, the cascade and the block must outlive it.
    // RunPixelProgram makes one on the stack for a single run.
    ShapedSampler(const TextureSampler& inner, const Cascade& c, const PixelBlock& b)
        : m_inner(inner), m_c(c), m_b(b) {}
    void Sample(int stage, const float* u, const float* v, uint32_t live,
                float (*out)[kLanes]) const override;
    void Sample3(int stage, const float* u, const float* v, const float* w, uint32_t live,
                 float (*out)[kLanes]) const override;
    void BumpEnv(int stage, float mat[4], float* lscale, float* loffset) const override {
        m_inner.BumpEnv(stage, mat, lscale, loffset);
    }

  private:
    const TextureSampler& m_inner;
    const Cascade& m_c;
    const PixelBlock& m_b;
};

} // namespace

void RunPixelProgram(const PixelProgram& program, const float (*c)[4], const Cascade& shapes,
                     PixelBlock& block, const TextureSampler& sampler) {
    // Without cube or volume stages the program gets the sampler itself, which saves the wrapper's
    // tests on each sample.
    if (!(shapes.cubeStages | shapes.volumeStages)) {
        program.Run(c, block, sampler);
    } else {
        const ShapedSampler shaped(sampler, shapes, block);
        program.Run(c, block, shaped);
    }
    // ps.1.x leaves fog to the fixed blend after it.
    if (shapes.fog.kind != FogKind::None) ApplyFog(shapes, block);
}

namespace {

// Working values of RunCascadeGeneral. Diffuse and specular point into the block and the rest is
// storage, with one scratch area per argument position so that three modified arguments can be
// held at once. `temp` and `factor` are filled only when the cascade is marked as using them.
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
    // An unknown source reads as CURRENT. The `reg` helper in PlanCascade follows the same rule,
    // and the two must stay in step.
    default:
        src = r.current;
        break;
    }
    // An argument without modifiers is returned in place, not copied, so the pointer may refer to
    // the very register the stage will write.
    if (!(arg & (D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE))) return src;
    (void)first;
    (void)last;
    float(*dst)[kLanes] = r.scratch[slot];
    // All four channels: the ops that add an argument's alpha to colour read channel 3 too.
    for (int ch = 0; ch < 4; ++ch) {
        // Replication comes before the complement: with both set and an alpha of 0.25, all four
        // channels become 0.75.
        const float* in = (arg & D3DTA_ALPHAREPLICATE) ? src[3] : src[ch];
        if (arg & D3DTA_COMPLEMENT)
            for (int i = 0; i < kLanes; ++i)
                dst[ch][i] = 1.f - in[i];
        else
            std::memcpy(dst[ch], in, sizeof dst[ch]);
    }
    return dst;
}

// The tests are ordered so that NaN fails the first one and becomes 0.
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
        // In the formulas below x, y and z are arguments 1, 2 and 0.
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
        // Not clamped here, as RunCascadeGeneral saturates each result again when it stores it.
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
        // Takes 0.5 as the zero point of the sum: 0.6 and 0.7 give 0.8.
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
        // Equal to x + (1 - x) * y, so inputs in [0, 1] cannot pass 1: 0.5 and 0.5 give 0.75.
        case D3DTOP_ADDSMOOTH:
            for (int i = 0; i < kLanes; ++i)
                o[i] = Sat(x[i] + y[i] - x[i] * y[i]);
            break;
        case D3DTOP_BLENDDIFFUSEALPHA:
        case D3DTOP_BLENDTEXTUREALPHA:
        case D3DTOP_BLENDFACTORALPHA:
        case D3DTOP_BLENDCURRENTALPHA: {
            // The weight is the plain alpha of the register, untouched by the argument modifiers.
            // A weight of 0.25 gives a quarter of argument 1 and three quarters of argument 2.
            const float* t = op == D3DTOP_BLENDDIFFUSEALPHA   ? r.diffuse[3]
                             : op == D3DTOP_BLENDTEXTUREALPHA ? r.texture[3]
                             : op == D3DTOP_BLENDFACTORALPHA  ? r.factor[3]
                                                              : r.current[3];
            for (int i = 0; i < kLanes; ++i)
                o[i] = Sat(x[i] * t[i] + y[i] * (1.f - t[i]));
            break;
        }
        // Argument 1 is taken as already multiplied by its alpha, so only argument 2 is scaled: x
        // 0.5, y 0.8 and a texture alpha of 0.5 give 0.5 + 0.4 = 0.9.
        case D3DTOP_BLENDTEXTUREALPHAPM:
            for (int i = 0; i < kLanes; ++i)
                o[i] = Sat(x[i] + y[i] * (1.f - r.texture[3][i]));
            break;
        // In this and the next three operations a1[3] is the alpha of argument 1 after its
        // modifiers, and the same value serves each channel written.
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
        // Argument 0 is the weight of argument 1: with z at 0.25, x 1 and y 0 give 0.25.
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

static void SampleVolume(const Cascade& c, const PixelBlock& b, int stage,
                         const TextureSampler& sampler, float (*out)[kLanes]);

// A projected stage's u and v, divided by its last coordinate component.
static void Project(const Cascade& c, const PixelBlock& b, int stage, float* u, float* v) {
    // With a count of 3 the divisor is the third component: (2, 1, 4) becomes (0.5, 0.25). A
    // divisor of 0 gives (0, 0) and not infinity.
    const float* q = b.tex[stage][c.coordComponents[stage] - 1];
    for (int i = 0; i < kLanes; ++i) {
        const float r = q[i] != 0.f ? 1.f / q[i] : 0.f;
        u[i] = b.tex[stage][0][i] * r;
        v[i] = b.tex[stage][1][i] * r;
    }
}

// f * colour + (1 - f) * fog colour over the colour channels; alpha is left alone.
static void ApplyFog(const Cascade& c, PixelBlock& block) {
    // For table fog the carried value is a distance, restored by distanceScale before the fog
    // formula; otherwise it is the factor itself and only needs clamping.
    const float* carried = block.color[1][3];
    float f[kLanes];
    if (c.fog.kind == FogKind::Table)
        for (int i = 0; i < kLanes; ++i)
            f[i] = FogFactor(c.fog.mode, carried[i] * c.fog.distanceScale, c.fog.start, c.fog.end,
                             c.fog.density);
    else
        for (int i = 0; i < kLanes; ++i)
            f[i] = Sat(carried[i]);
    // A factor of 1 keeps the pixel and 0 leaves the fog colour alone: white under black fog at
    // 0.25 becomes 0.25.
    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < kLanes; ++i)
            block.out[ch][i] = Sat(f[i] * block.out[ch][i] + (1.f - f[i]) * c.fogColor[ch]);
}

// Interprets the stages in order. A stage samples its texture if marked, computes into `res`, then
// stores to CURRENT or TEMP; only CURRENT reaches the output. Results must agree with those of the
// planned steps, since the plan decides which of the two ways a cascade takes.
void RunCascadeGeneral(const Cascade& c, PixelBlock& block, const TextureSampler& sampler) {
    CascadeRegs r;
    r.diffuse = block.color[0];
    r.specular = block.color[1];
    // Copied, not pointed to, because stages overwrite CURRENT while the diffuse colour must stay
    // readable.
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
            float pu[kLanes], pv[kLanes];
            if (c.projected & (1u << s)) {
                Project(c, block, s, pu, pv);
                u = pu;
                v = pv;
            }
            // A cube stage works from its raw direction. Its projected bit was cleared by
            // DescribeTextureShapes, so this branch and the one above do not both apply.
            if (c.cubeStages & (1u << s)) {
                CubeCoordinates(block.tex[s][0], block.tex[s][1], block.tex[s][2], c.cubeSize[s],
                                pu, pv);
                u = pu;
                v = pv;
            }
            float du[kLanes], dv[kLanes];
            // At this point `bumped` still speaks of the stage before; it is reset further down,
            // before this stage's own operation can set it.
            if (bumped) {
                for (int i = 0; i < kLanes; ++i) {
                    du[i] = u[i] + bumpU[i];
                    dv[i] = v[i] + bumpV[i];
                }
                u = du;
                v = dv;
            }
            if (c.volumeStages & (1u << s))
                SampleVolume(c, block, s, sampler, r.texture);
            else
                sampler.Sample(s, u, v, block.live, r.texture);
            // The luminance scales colour only; the sampled alpha stays as it is.
            if (bumped && luminance)
                for (int ch = 0; ch < 3; ++ch)
                    for (int i = 0; i < kLanes; ++i)
                        r.texture[ch][i] = Sat(r.texture[ch][i] * bumpL[i]);
        }
        // A displacement lasts for one stage.
        bumped = false;
        if (op.colorOp == D3DTOP_BUMPENVMAP || op.colorOp == D3DTOP_BUMPENVMAPLUMINANCE) {
            // A signed (V8U8) texture carries du and dv offset by 128 in red and green;
            // unsigned textures map red and green from [0, 1] to [-1, 1].
            float m[4], scale, offset;
            sampler.BumpEnv(s, m, &scale, &offset);
            const bool signedTexels = (c.signedBump >> s) & 1;
            for (int i = 0; i < kLanes; ++i) {
                float du = 2.f * r.texture[0][i] - 1.f, dv = 2.f * r.texture[1][i] - 1.f;
                if (signedTexels) {
                    // Byte 128 gives 0 and 255 gives 127 / 127 = 1. Byte 0 would give -128 / 127,
                    // just past the range, so it is held at -1.
                    du = std::max(-1.f, (r.texture[0][i] * 255.f - 128.f) / 127.f);
                    dv = std::max(-1.f, (r.texture[1][i] * 255.f - 128.f) / 127.f);
                }
                bumpU[i] = m[0] * du + m[2] * dv;
                bumpV[i] = m[1] * du + m[3] * dv;
                bumpL[i] = r.texture[2][i] * scale + offset;
            }
            bumped = true;
            luminance = op.colorOp == D3DTOP_BUMPENVMAPLUMINANCE;
            // A bump-mapping stage leaves CURRENT and TEMP as they were: its only output is the
            // displacement, and its alpha operation is not run.
            continue;
        }
        float(*dst)[kLanes] = op.result == D3DTA_TEMP ? r.temp : r.current;
        // The result is gathered apart because arguments may point straight at the register in
        // `dst`; writing colour there first would change what the alpha operation reads.
        Channels res;
        if (op.colorOp == D3DTOP_DOTPRODUCT3) {
            // As a colour operation DOTPRODUCT3 fills alpha too, so the stage's alpha operation is
            // skipped below.
            Dot3(op.colorArg, r, res, true);
        } else {
            ApplyOp(op.colorOp, op.colorArg, r, 0, 2, res);
        }
        if (op.colorOp != D3DTOP_DOTPRODUCT3) {
            if (op.alphaOp == D3DTOP_DOTPRODUCT3) {
                Channels a;
                // The dot product is taken over the colour channels of the alpha arguments, and
                // only its fourth channel is kept.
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
    // Added after the last stage and before fog, so the highlight is fogged with the rest. Alpha
    // is not touched.
    if (c.specularAdd)
        for (int ch = 0; ch < 3; ++ch)
            for (int i = 0; i < kLanes; ++i)
                block.out[ch][i] = Sat(block.out[ch][i] + block.color[1][ch][i]);
    if (c.fog.kind != FogKind::None) ApplyFog(c, block);
}

// ---- The plan ------------------------------------------------------------------------------
//
// Registers of the plan. CURRENT lives in block.out from the first stage that writes it; until
// then it reads DIFFUSE, as the cascade starts. Each stage writes its result in place: the colour
// operation reads channel 3 of its arguments but writes channels 0 to 2, and the alpha operation
// reads only channel 3, so no operation reads what the same stage has already replaced (the one
// exception, an alpha DOTPRODUCT3, takes the general path).
enum : uint8_t {
    kDiffuseReg,
    kCurrentReg,
    kTextureReg,
    kFactorReg,
    kSpecularReg,
    kTempReg,
    // The first of three registers, one per argument position, so that an operation can read three
    // modified arguments at once.
    kModifiedReg,
    kCascadeRegs = kModifiedReg + 3
};

// What the steps share while one block runs. `reg` ties each register number to its storage for
// this block; steps name registers by number only, which is why one plan serves every block.
struct CascadeExec {
    float (*reg[kCascadeRegs])[kLanes];
    PixelBlock* block;
    const TextureSampler* sampler;
    const Cascade* cascade;
};

using simd::F4;
using simd::Load;
using simd::Splat;
using simd::Store;

static inline F4 Sat4(F4 x) {
    return simd::Min(simd::Max(x, Splat(0.f)), Splat(1.f));
}

// The operations as the general path writes them, term for term, so that every lane gets the
// same bytes. x = arg1, y = arg2, z = arg0, x3 = arg1's alpha, t = the blend weight.
template <DWORD Op> static inline F4 OpValue(F4 x, F4 y, F4 z, F4 x3, F4 t) {
    const F4 one = Splat(1.f);
    // Op is fixed in each instance, so the switch comes down to one formula. Clamping is left to
    // OpStep.
    switch (Op) {
    case D3DTOP_SELECTARG2:
        return y;
    case D3DTOP_MODULATE:
        return x * y;
    case D3DTOP_MODULATE2X:
        return Splat(2.f) * x * y;
    case D3DTOP_MODULATE4X:
        return Splat(4.f) * x * y;
    case D3DTOP_ADD:
        return x + y;
    case D3DTOP_ADDSIGNED:
        return x + y - Splat(0.5f);
    case D3DTOP_ADDSIGNED2X:
        return Splat(2.f) * (x + y - Splat(0.5f));
    case D3DTOP_SUBTRACT:
        return x - y;
    case D3DTOP_ADDSMOOTH:
        // Kept in this form on purpose of equal rounding: x + (1 - x) * y is the same in algebra
        // but can differ in the last bit from what ApplyOp writes.
        return x + y - x * y;
    case D3DTOP_BLENDDIFFUSEALPHA:
    case D3DTOP_BLENDTEXTUREALPHA:
    case D3DTOP_BLENDFACTORALPHA:
    case D3DTOP_BLENDCURRENTALPHA:
        return x * t + y * (one - t);
    case D3DTOP_BLENDTEXTUREALPHAPM:
        return x + y * (one - t);
    case D3DTOP_MODULATEALPHA_ADDCOLOR:
        return x + x3 * y;
    case D3DTOP_MODULATECOLOR_ADDALPHA:
        return x * y + x3;
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
        return (one - x3) * y + x;
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA:
        return (one - x) * y + x3;
    case D3DTOP_MULTIPLYADD:
        return z + x * y;
    case D3DTOP_LERP:
        return z * x + (one - z) * y;
    default: // SELECTARG1, PREMODULATE
        return x;
    }
}

template <DWORD Op> static void OpStep(const CascadeStep& s, CascadeExec& e) {
    const float(*a0)[kLanes] = e.reg[s.arg[0]];
    const float(*a1)[kLanes] = e.reg[s.arg[1]];
    const float(*a2)[kLanes] = e.reg[s.arg[2]];
    // For operations without a blend weight s.alpha is 0, the diffuse register, so the load below
    // is valid though their formula does not use it.
    const float* t = e.reg[s.alpha][3];
    float(*d)[kLanes] = e.reg[s.dst];
    // Lanes go four at a time, so kLanes has to be a multiple of 4. Each group is loaded before it
    // is stored, which lets `d` be the register of an argument as well.
    for (int ch = s.first; ch <= s.last; ++ch)
        for (int i = 0; i < kLanes; i += 4) {
            F4 v = OpValue<Op>(Load(a1[ch] + i), Load(a2[ch] + i), Load(a0[ch] + i),
                               Load(a1[3] + i), Load(t + i));
            Store(d[ch] + i, Sat4(v));
        }
}

// DOTPRODUCT3 into all four channels, each group of lanes read whole before it is written.
static void Dot3Step(const CascadeStep& s, CascadeExec& e) {
    const float(*a1)[kLanes] = e.reg[s.arg[1]];
    const float(*a2)[kLanes] = e.reg[s.arg[2]];
    float(*d)[kLanes] = e.reg[s.dst];
    const F4 h = Splat(0.5f);
    for (int i = 0; i < kLanes; i += 4) {
        F4 v = Splat(4.f) * ((Load(a1[0] + i) - h) * (Load(a2[0] + i) - h) +
                             (Load(a1[1] + i) - h) * (Load(a2[1] + i) - h) +
                             (Load(a1[2] + i) - h) * (Load(a2[2] + i) - h));
        v = Sat4(v);
        for (int ch = 0; ch < 4; ++ch)
            Store(d[ch] + i, v);
    }
}

// Puts a modified copy of a register into one of the modified registers, so the operation that
// follows reads plain values. The source is left alone, as the other operation of the stage or a
// later stage may want it unmodified.
static void ModifyStep(const CascadeStep& s, CascadeExec& e) {
    const float(*src)[kLanes] = e.reg[s.arg[0]];
    float(*d)[kLanes] = e.reg[s.dst];
    for (int ch = s.first; ch <= s.last; ++ch) {
        const float* in = (s.flags & D3DTA_ALPHAREPLICATE) ? src[3] : src[ch];
        if (s.flags & D3DTA_COMPLEMENT)
            for (int i = 0; i < kLanes; i += 4)
                Store(d[ch] + i, Splat(1.f) - Load(in + i));
        else
            std::memcpy(d[ch], in, sizeof(float) * kLanes);
    }
}

// Turns a direction into a place in six faces stacked top to bottom. (1, 0, 0) has x as its major
// axis and picks face 0 with s = t = 0.5, so u is 0.5 and v is 0.5 / 6, about 0.083, the middle of
// the top sixth.
void CubeCoordinates(const float* x, const float* y, const float* z, float size, float* u,
                     float* v) {
    // Half a texel in from each edge, so linear filtering does not mix in the face stacked above
    // or below. A size of 64 keeps s and t within 0.0078125 and 0.9921875.
    const float lo = 0.5f / size, hi = 1.f - 0.5f / size;
    for (int i = 0; i < kLanes; ++i) {
        const float ax = std::fabs(x[i]), ay = std::fabs(y[i]), az = std::fabs(z[i]);
        int face;
        float sc, tc, ma;
        // The major axis picks the face; ties go to z, then y, as the faces are ordered.
        if (ax > ay && ax > az) {
            face = x[i] > 0.f ? 0 : 1;
            // The signs of sc and tc set the orientation of each face; turning one over mirrors
            // that face.
            sc = x[i] > 0.f ? -z[i] : z[i];
            tc = -y[i];
            ma = ax;
        } else if (ay > az) {
            face = y[i] > 0.f ? 2 : 3;
            sc = x[i];
            tc = y[i] > 0.f ? z[i] : -z[i];
            ma = ay;
        } else {
            face = z[i] >= 0.f ? 4 : 5;
            sc = z[i] >= 0.f ? x[i] : -x[i];
            tc = -y[i];
            ma = az;
        }
        // A zero direction falls through to face 4 with ma at 0 and takes the centre of the face,
        // where dividing would give NaN.
        float s = ma > 0.f ? 0.5f * (sc / ma + 1.f) : 0.5f;
        float t = ma > 0.f ? 0.5f * (tc / ma + 1.f) : 0.5f;
        s = s > lo ? (s < hi ? s : hi) : lo; // NaN goes to lo
        t = t > lo ? (t < hi ? t : hi) : lo;
        u[i] = s;
        // Face 2 with t at 0.5 gives 2.5 / 6, about 0.417.
        v[i] = (float(face) + t) * (1.f / 6.f);
    }
}

// A coordinate in [0, 1] by an address mode, for what the sampler cannot address itself.
static float AddressCoord(float v, DWORD mode) {
    // NaN and infinity become 0, so that the modes below only see finite numbers.
    if (!std::isfinite(v)) return 0.f;
    switch (mode) {
    case D3DTADDRESS_WRAP:
        // Rounds down and not towards zero, so -0.25 gives 0.75.
        return v - std::floor(v);
    case D3DTADDRESS_MIRROR: {
        // Folds v into a period of 2, whose second half runs backwards: 1.25 gives 0.75, and -0.25
        // becomes 1.75 and then 0.25.
        const float f = v - 2.f * std::floor(v * 0.5f);
        return f > 1.f ? 2.f - f : f;
    }
    default:
        return v > 0.f ? (v < 1.f ? v : 1.f) : 0.f;
    }
}

// The same modes on whole slice numbers, returning a slice in [0, d). The count d must be at least
// 1.
static int AddressSlice(int z, int d, DWORD mode) {
    switch (mode) {
    case D3DTADDRESS_WRAP:
        // The remainder keeps the sign of z in C++, so d is added and the remainder taken again:
        // -1 of 4 slices gives 3.
        return ((z % d) + d) % d;
    case D3DTADDRESS_MIRROR: {
        // The period is twice the slice count, with the end slices repeated: for d = 4, z = 4
        // gives 8 - 1 - 4 = 3, and z = -1 gives m = 7 and then slice 0.
        const int m = ((z % (2 * d)) + 2 * d) % (2 * d);
        return m < d ? m : 2 * d - 1 - m;
    }
    default:
        return z < 0 ? 0 : (z >= d ? d - 1 : z);
    }
}

// A volume stage: the slice (or two, filtered in w) that w falls in, each sampled at (u, v)
// kept half a texel inside its slice.
static void SampleVolumeAt(const Cascade& c, int stage, const float* u, const float* vin,
                           const float* ws, uint32_t live, const TextureSampler& sampler,
                           float (*out)[kLanes]) {
    const Cascade::VolumeStage& vs = c.volume[stage];
    const float d = float(vs.depth), lo = 0.5f / vs.height, hi = 1.f - 0.5f / vs.height;
    float v0[kLanes], v1[kLanes], t[kLanes];
    for (int i = 0; i < kLanes; ++i) {
        // v is addressed before the slice is added, because wrapping in the sampler would act on
        // the whole stack and lead into another slice.
        float v = AddressCoord(vin[i], vs.addressV);
        v = v > lo ? (v < hi ? v : hi) : lo;
        float w = ws[i] * d;
        if (!std::isfinite(w)) w = 0.f;
        // Bounded because converting a float outside the range of int is undefined.
        w = std::max(-1e6f, std::min(1e6f, w));
        // Slice centres lie at half steps, so filtering shifts by 0.5: with 4 slices and a w of
        // 0.5, w * d is 2 and p is 1.5, which mixes slices 1 and 2 equally.
        const float p = vs.linear ? w - 0.5f : w;
        const float z = std::floor(p);
        t[i] = p - z;
        const int z0 = AddressSlice(int(z), vs.depth, vs.addressW);
        // Addressed on its own, since the neighbour may lie past the end: slice 3 of 4 pairs with
        // slice 0 under WRAP, and with itself under MIRROR or clamping.
        const int z1 = AddressSlice(int(z) + 1, vs.depth, vs.addressW);
        // The place in the stack is slice plus position over the slice count: slice 2 of 4 at v
        // 0.5 gives 0.625.
        v0[i] = (float(z0) + v) / d;
        v1[i] = (float(z1) + v) / d;
    }
    // u is passed on as it came, because slices are stacked along v only and the sampler can
    // address u itself.
    sampler.Sample(stage, u, v0, live, out);
    if (!vs.linear) return;
    float second[4][kLanes];
    sampler.Sample(stage, u, v1, live, second);
    for (int ch = 0; ch < 4; ++ch)
        for (int i = 0; i < kLanes; ++i)
            out[ch][i] += (second[ch][i] - out[ch][i]) * t[i];
}

// For lookups at the stage's own interpolated coordinates, as opposed to ones a program computed.
static void SampleVolume(const Cascade& c, const PixelBlock& b, int stage,
                         const TextureSampler& sampler, float (*out)[kLanes]) {
    SampleVolumeAt(c, stage, b.tex[stage][0], b.tex[stage][1], b.tex[stage][2], b.live, sampler,
                   out);
}

// Fills the one texture register, replacing the texel of the stage before. That is sound because
// the plan puts the operations of a stage ahead of the next stage's sample. Cube and volume stages
// return before the projected test, and need their raw coordinates.
static void SampleStep(const CascadeStep& s, CascadeExec& e) {
    PixelBlock& b = *e.block;
    if (e.cascade->volumeStages & (1u << s.stage)) {
        SampleVolume(*e.cascade, b, s.stage, *e.sampler, e.reg[kTextureReg]);
        return;
    }
    if (e.cascade->cubeStages & (1u << s.stage)) {
        float u[kLanes], v[kLanes];
        CubeCoordinates(b.tex[s.stage][0], b.tex[s.stage][1], b.tex[s.stage][2],
                        e.cascade->cubeSize[s.stage], u, v);
        e.sampler->Sample(s.stage, u, v, b.live, e.reg[kTextureReg]);
        return;
    }
    if (e.cascade->projected & (1u << s.stage)) {
        float u[kLanes], v[kLanes];
        Project(*e.cascade, b, s.stage, u, v);
        e.sampler->Sample(s.stage, u, v, b.live, e.reg[kTextureReg]);
        return;
    }
    e.sampler->Sample(s.stage, b.tex[s.stage][0], b.tex[s.stage][1], b.live, e.reg[kTextureReg]);
}

static void CopyDiffuseStep(const CascadeStep&, CascadeExec& e) {
    std::memcpy(e.block->out, e.block->color[0], sizeof e.block->out);
}

// Works in place on block.out, so it has to come after whatever step last writes CURRENT there.
static void SpecularStep(const CascadeStep&, CascadeExec& e) {
    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < kLanes; i += 4)
            Store(e.block->out[ch] + i,
                  Sat4(Load(e.block->out[ch] + i) + Load(e.block->color[1][ch] + i)));
}

// The register whose alpha a BLEND*ALPHA operation weighs by; 0 for the other operations.
// CURRENT before any stage wrote it is the diffuse colour.
static uint8_t BlendAlphaReg(DWORD op, bool written) {
    switch (op) {
    case D3DTOP_BLENDDIFFUSEALPHA:
        return kDiffuseReg;
    case D3DTOP_BLENDTEXTUREALPHA:
    case D3DTOP_BLENDTEXTUREALPHAPM:
        return kTextureReg;
    case D3DTOP_BLENDFACTORALPHA:
        return kFactorReg;
    case D3DTOP_BLENDCURRENTALPHA:
        return written ? kCurrentReg : kDiffuseReg;
    default:
        return 0;
    }
}

static void FogStep(const CascadeStep&, CascadeExec& e) {
    ApplyFog(*e.cascade, *e.block);
}

// The instance is chosen once, when the plan is made, so that no operation has to be decoded while
// blocks run.
static CascadeKernel OpKernel(DWORD op) {
    switch (op) {
#define BW_OP(name)                                                                                \
    case name:                                                                                     \
        return &OpStep<name>;
        BW_OP(D3DTOP_SELECTARG2)
        BW_OP(D3DTOP_MODULATE)
        BW_OP(D3DTOP_MODULATE2X)
        BW_OP(D3DTOP_MODULATE4X)
        BW_OP(D3DTOP_ADD)
        BW_OP(D3DTOP_ADDSIGNED)
        BW_OP(D3DTOP_ADDSIGNED2X)
        BW_OP(D3DTOP_SUBTRACT)
        BW_OP(D3DTOP_ADDSMOOTH)
        BW_OP(D3DTOP_BLENDDIFFUSEALPHA)
        BW_OP(D3DTOP_BLENDTEXTUREALPHA)
        BW_OP(D3DTOP_BLENDFACTORALPHA)
        BW_OP(D3DTOP_BLENDCURRENTALPHA)
        BW_OP(D3DTOP_BLENDTEXTUREALPHAPM)
        BW_OP(D3DTOP_MODULATEALPHA_ADDCOLOR)
        BW_OP(D3DTOP_MODULATECOLOR_ADDALPHA)
        BW_OP(D3DTOP_MODULATEINVALPHA_ADDCOLOR)
        BW_OP(D3DTOP_MODULATEINVCOLOR_ADDALPHA)
        BW_OP(D3DTOP_MULTIPLYADD)
        BW_OP(D3DTOP_LERP)
#undef BW_OP
    default:
        // SELECTARG1 and PREMODULATE end here and pass argument 1 through. DOTPRODUCT3 does not
        // reach this function, as PlanCascade gives it a step of its own or takes the general
        // path.
        return &OpStep<D3DTOP_SELECTARG1>;
    }
}

// Writes the steps of a cascade in the order they must run: for each stage the sample, then the
// copies and the operation for colour, then those for alpha; after the stages the diffuse copy if
// needed, specular and fog. When `general` is set the list is empty and RunCascade does not look
// at it.
static void PlanCascade(Cascade& c) {
    c.general = false;
    c.stepCount = 0;
    bool written = false; // block.out holds CURRENT
    // The steps array must have room for the longest plan: up to 9 per stage (a sample, and for
    // colour and alpha each up to three copies and an operation), and up to three at the end.
    auto push = [&](const CascadeStep& s) { c.steps[c.stepCount++] = s; };
    auto reg = [&](DWORD arg) -> uint8_t {
        switch (arg & D3DTA_SELECTMASK) {
        case D3DTA_DIFFUSE:
            return kDiffuseReg;
        case D3DTA_TEXTURE:
            return kTextureReg;
        case D3DTA_TFACTOR:
            return kFactorReg;
        case D3DTA_SPECULAR:
            return kSpecularReg;
        case D3DTA_TEMP:
            return kTempReg;
        default: // CURRENT and what the general path reads as it
            return written ? kCurrentReg : kDiffuseReg;
        }
    };
    // The operation's arguments into s.arg, each modified one first copied by a step of its own
    // over the channels the operation reads.
    auto args = [&](CascadeStep& s, const DWORD in[3], int used, int first) {
        for (int k = 0; k < 3; ++k) {
            // Set even for arguments the operation does not read, because OpStep loads all three
            // and needs a valid register for each.
            s.arg[k] = reg(in[k]);
            const uint8_t flags = uint8_t(in[k] & (D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE));
            if (!((used >> k) & 1) || !flags) continue;
            CascadeStep m;
            m.run = &ModifyStep;
            m.arg[0] = s.arg[k];
            // Colour and alpha use the same three registers. The copies for alpha are pushed after
            // the colour operation, which has finished with its own by then.
            m.dst = uint8_t(kModifiedReg + k);
            m.first = uint8_t(first);
            // Colour copies take in channel 3 as well, because operations such as
            // MODULATEALPHA_ADDCOLOR read the alpha of argument 1.
            m.last = 3;
            m.flags = flags;
            push(m);
            s.arg[k] = m.dst;
        }
    };
    for (int n = 0; n < c.count; ++n) {
        const StageOp& op = c.ops[n];
        if (op.colorOp == D3DTOP_BUMPENVMAP || op.colorOp == D3DTOP_BUMPENVMAPLUMINANCE ||
            (op.colorOp != D3DTOP_DOTPRODUCT3 && op.alphaOp == D3DTOP_DOTPRODUCT3)) {
            // One such stage sends the whole cascade to the general path, and the steps planned so
            // far are dropped.
            c.general = true;
            c.stepCount = 0;
            return;
        }
        if (c.stagesSampled & (1u << n)) {
            CascadeStep s;
            s.run = &SampleStep;
            s.stage = uint8_t(n);
            push(s);
        }
        const uint8_t dst = op.result == D3DTA_TEMP ? kTempReg : kCurrentReg;
        CascadeStep color;
        color.dst = dst;
        if (op.colorOp == D3DTOP_DOTPRODUCT3) {
            args(color, op.colorArg, 0b110, 0);
            color.run = &Dot3Step;
            push(color);
        } else {
            // Called before the operation is pushed, so that the copies it adds run ahead of the
            // step that reads them.
            args(color, op.colorArg, OpArgsRead(op.colorOp), 0);
            color.alpha = BlendAlphaReg(op.colorOp, written);
            color.run = OpKernel(op.colorOp);
            color.first = 0;
            color.last = 2;
            push(color);

            CascadeStep alpha;
            alpha.dst = dst;
            // Starts at channel 3, the only one an alpha operation reads here.
            args(alpha, op.alphaArg, OpArgsRead(op.alphaOp), 3);
            alpha.alpha = BlendAlphaReg(op.alphaOp, written);
            alpha.run = OpKernel(op.alphaOp);
            alpha.first = alpha.last = 3;
            // Selecting the alpha the result register already holds keeps it: a stage's result
            // is saturated, TEMP starts at zero, and saturating again changes nothing.
            const bool keeps = op.alphaOp == D3DTOP_SELECTARG1 && alpha.arg[1] == dst;
            // In the first stage that writes CURRENT, passing alpha on reads the diffuse register
            // and not `dst`, so the step stays: block.out has no alpha yet. A modified argument
            // has a register of its own and keeps its step too.
            if (!keeps) push(alpha);
        }
        // Set only once both operations are planned. Until this stage is complete its arguments
        // must find CURRENT in the diffuse register, since block.out holds no earlier result.
        if (dst == kCurrentReg) written = true;
    }
    // Reached with no stages, or with every result sent to TEMP. The output is then the diffuse
    // colour, as in the general path.
    if (!written) {
        CascadeStep s;
        s.run = &CopyDiffuseStep;
        push(s);
    }
    if (c.specularAdd) {
        CascadeStep s;
        s.run = &SpecularStep;
        push(s);
    }
    // Fog goes last, after specular, and reads the block's output as the earlier steps left it.
    if (c.fog.kind != FogKind::None) {
        CascadeStep s;
        s.run = &FogStep;
        push(s);
    }
}

void ShapedSampler::Sample(int stage, const float* u, const float* v, uint32_t live,
                           float (*out)[kLanes]) const {
    // The mask keeps the shift and the index below within eight stages.
    const uint32_t bit = 1u << (stage & 7);
    // Compares addresses, not values. Only the block's own arrays show that the lookup is
    // unmodified, so that the third component can be taken from the block too; coordinates
    // computed elsewhere come with u and v alone and pass through.
    const bool own = u == m_b.tex[stage & 7][0] && v == m_b.tex[stage & 7][1];
    if (own && (m_c.cubeStages & bit)) {
        float cu[kLanes], cv[kLanes];
        CubeCoordinates(m_b.tex[stage][0], m_b.tex[stage][1], m_b.tex[stage][2],
                        m_c.cubeSize[stage], cu, cv);
        m_inner.Sample(stage, cu, cv, live, out);
        return;
    }
    if (own && (m_c.volumeStages & bit)) {
        SampleVolume(m_c, m_b, stage, m_inner, out);
        return;
    }
    m_inner.Sample(stage, u, v, live, out);
}

// Here the caller gives all three coordinates, so they are used as they stand and the block's own
// are not consulted.
void ShapedSampler::Sample3(int stage, const float* u, const float* v, const float* w,
                            uint32_t live, float (*out)[kLanes]) const {
    const uint32_t bit = 1u << (stage & 7);
    if (m_c.cubeStages & bit) {
        float cu[kLanes], cv[kLanes];
        CubeCoordinates(u, v, w, m_c.cubeSize[stage], cu, cv);
        m_inner.Sample(stage, cu, cv, live, out);
        return;
    }
    if (m_c.volumeStages & bit) {
        SampleVolumeAt(m_c, stage, u, v, w, live, m_inner, out);
        return;
    }
    m_inner.Sample3(stage, u, v, w, live, out);
}

// Runs one block through a cascade that BuildCascade has planned. The cascade is only read, and
// what changes from block to block lives in `e` and `local`.
void RunCascade(const Cascade& c, PixelBlock& block, const TextureSampler& sampler) {
    if (c.general) {
        RunCascadeGeneral(c, block, sampler);
        return;
    }
    alignas(64) float local[3 + 3][4][kLanes]; // texture, temp, factor is the cascade's, scratch
    CascadeExec e;
    e.reg[kDiffuseReg] = block.color[0];
    // CURRENT is the output array itself, so the last stage's result needs no copy at the end.
    e.reg[kCurrentReg] = block.out;
    e.reg[kTextureReg] = local[0];
    // The cast is there only to fit the table's type. The plan never names the factor as a
    // destination, and must not, since the cascade is const.
    e.reg[kFactorReg] = const_cast<float(*)[kLanes]>(c.factorLanes);
    e.reg[kSpecularReg] = block.color[1];
    e.reg[kTempReg] = local[1];
    for (int k = 0; k < 3; ++k)
        e.reg[kModifiedReg + k] = local[3 + k];
    e.block = &block;
    e.sampler = &sampler;
    e.cascade = &c;
    // TEMP has to read as zero before its first write. PlanCascade relies on this when it leaves
    // out an alpha step that would only copy TEMP onto itself.
    if (c.usesTemp) std::memset(local[1], 0, sizeof local[1]);
    for (int i = 0; i < c.stepCount; ++i)
        c.steps[i].run(c.steps[i], e);
}

} // namespace bwd3d
