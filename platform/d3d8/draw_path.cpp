#include "draw_path.h"

#include "fast_paths.h"
#include "ps_bounds.h"
#include "surface.h"
#include "texture.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace bwd3d {

uint32_t SpecialPathsFromEnvironment() {
    const char* off = std::getenv("BWD3D_PATHS_OFF");
    if (!off) return kAllSpecialPaths;
    static constexpr struct {
        std::string_view name;
        SpecialPath path;
    } kNames[] = {{"integer", SpecialPath::Integer},
                  {"known-source", SpecialPath::KnownSource},
                  {"known-inputs", SpecialPath::KnownInputs},
                  {"merged-blocks", SpecialPath::MergedBlocks},
                  {"known-levels", SpecialPath::KnownLevels},
                  {"recorded-clears", SpecialPath::RecordedClears}};
    uint32_t paths = kAllSpecialPaths;
    std::string_view list(off);
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view name = list.substr(0, comma);
        if (name == "all") paths = 0;
        for (const auto& n : kNames)
            if (name == n.name) paths &= ~PathBit(n.path);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return paths;
}

// Whether a pixel program's result depends only on its texture samples, its constants and
// the colours v0/v1: every texture instruction is a plain tex. Sets *readsColor when some
// instruction reads v0 or v1. Reads the token stream, which was checked at creation.
bool SamplesOnly(const PixelProgram& program, bool* readsColor) {
    size_t n = 0;
    const DWORD* tok = program.Tokens(&n);
    *readsColor = false;
    for (size_t i = 1; i < n;) {
        const DWORD op = tok[i] & 0xffff;
        if (op == D3DSIO_END) break;
        if (op == D3DSIO_COMMENT) {
            i += 1 + ((tok[i] >> 16) & 0x7fff);
            continue;
        }
        if (op == D3DSIO_DEF) {
            i += 6;
            continue;
        }
        if (op >= D3DSIO_TEXCOORD && op != D3DSIO_TEX && op != D3DSIO_CND && op != D3DSIO_CMP)
            return false;
        // The parameters that follow have their top bit set; the first is the destination.
        size_t k = i + 1;
        for (; k < n && (tok[k] & 0x80000000u); ++k)
            if (k > i + 1 && (tok[k] & D3DSP_REGTYPE_MASK) == D3DSPR_INPUT) *readsColor = true;
        i = k;
    }
    return true;
}

namespace {

// Whether adding the known texel of rc.knownSource leaves the target's colour unchanged
// (depth and stencil are still tested and written). With a destination factor of ONE a channel
// is d' = round((d * 255 + s * f) / 255), which is d when s * f <= 127, or when d is 255 and the
// sum saturates.
Keeps KnownSourceKeeps(const RasterContext& rc) {
    const MergeState& m = rc.merge;
    uint32_t c;
    if (!m.blend || m.blendOp != D3DBLENDOP_ADD || m.dstBlend != D3DBLEND_ONE ||
        !rc.knownSource->KnownValue(&c))
        return Keeps::Never;
    c |= rc.knownSourceAlphaOr;
    uint32_t ch[4] = {(c >> 16) & 0xff, (c >> 8) & 0xff, c & 0xff, c >> 24}; // r g b a
    auto term = [&](int i) -> int {                                          // s * f, or -1
        switch (m.srcBlend) {
        case D3DBLEND_ZERO:
            return 0;
        case D3DBLEND_ONE:
            return int(ch[i] * 255);
        case D3DBLEND_SRCCOLOR:
            return int(ch[i] * ch[i]);
        case D3DBLEND_INVSRCCOLOR:
            return int(ch[i] * (255 - ch[i]));
        case D3DBLEND_SRCALPHA:
            return int(ch[i] * ch[3]);
        case D3DBLEND_INVSRCALPHA:
            return int(ch[i] * (255 - ch[3]));
        default:
            return -1;
        }
    };
    const DWORD channelBits[4] = {D3DCOLORWRITEENABLE_RED, D3DCOLORWRITEENABLE_GREEN,
                                  D3DCOLORWRITEENABLE_BLUE, D3DCOLORWRITEENABLE_ALPHA};
    for (int i = 0; i < 3; ++i) {
        int t = term(i);
        if ((m.writeMask & channelBits[i]) && (t < 0 || t > 127)) return Keeps::Never;
    }
    int ta = term(3);
    if (ta < 0) return Keeps::Never;
    // An X8R8G8B8 target reads as opaque but is written back with alpha 255, whatever the
    // mask: only pixels already holding 255 stay as they are.
    if (m.target->Format() == D3DFMT_X8R8G8B8) return Keeps::WhereOpaque;
    if (ta <= 127 || !(m.writeMask & D3DCOLORWRITEENABLE_ALPHA)) return Keeps::Always;
    return Keeps::WhereOpaque;
}

// Marks the draw whose shading depends only on the texels it samples, so that blocks reading
// only known texels (cleared or known parts of render targets, unbound stages) can skip
// sampling and shading (see raster.cpp).
bool ChooseKnownInputs(const DeviceState& st, const Surface* target, RasterContext* rc,
                       bool* partial) {
    *partial = false;
    if (!rc->shade || target->Bpp() != 4) return false;
    uint32_t sampled;
    if (rc->program) {
        bool readsColor = false;
        if (rc->program->Discards() || !SamplesOnly(*rc->program, &readsColor)) return false;
        if (readsColor && rc->colorsInterpolated) return false;
        // Fog after the program weighs by the interpolated specular alpha.
        if (rc->cascade.usesSpecular && (rc->colorsInterpolated & 2)) return false;
        sampled = rc->program->StagesSampled();
    } else {
        const Cascade& c = rc->cascade;
        if ((c.usesDiffuse && (rc->colorsInterpolated & 1)) ||
            ((c.usesSpecular || c.specularAdd) && (rc->colorsInterpolated & 2)))
            return false;
        for (int i = 0; i < c.count; ++i)
            if (c.ops[i].colorOp == D3DTOP_BUMPENVMAP ||
                c.ops[i].colorOp == D3DTOP_BUMPENVMAPLUMINANCE)
                return false;
        sampled = c.stagesSampled;
    }
    auto varyingOf = [&](int offset) {
        for (const BlockFill& f : rc->fills)
            if (f.offset == offset) return f.varying;
        return -1;
    };
    // A pixel program may also sample texels the device does not know, when bounds show that
    // its result does not depend on them.
    const ps::Program* program = dynamic_cast<const ps::Program*>(rc->program);
    ps::ProgramInputs inputs{};
    uint32_t unknown = 0;
    bool anyKnown = false;
    for (int s = 0; s < D3D_MAX_TEXTURESTAGES; ++s) {
        if (!(sampled & (1u << s))) continue;
        const StageSampler& ss = rc->sampler.Stage(s);
        RasterContext::KnownStage cs{s, nullptr, -1, -1, 0, ss.addressU, ss.addressV};
        uint32_t texel = 0xff000000u; // an unbound stage's (0, 0, 0, 1)
        if (ss.bound) {
            const Surface* level = st.textures[s]->Level(ss.baseLevel);
            cs.level = level;
            cs.uVar = varyingOf(TexSlot(s, 0));
            cs.vVar = varyingOf(TexSlot(s, 1));
            cs.alphaOr = ss.format == D3DFMT_X8R8G8B8 ? 0xff000000u : 0u;
            if ((ss.format != D3DFMT_A8R8G8B8 && ss.format != D3DFMT_X8R8G8B8) ||
                (ss.levels > 1 && ss.mip != D3DTEXF_NONE) || !level->KnownValue(&texel) ||
                cs.uVar < 0 || cs.vVar < 0) {
                if (!program || s >= ps::kTextureRegs) return false;
                unknown |= 1u << s;
                continue;
            }
            texel |= cs.alphaOr;
        }
        if (s < ps::kTextureRegs) {
            // A filter over equal texels may round a little off the texel.
            const float k = 1.f / 255.f, slack = 1e-6f;
            const float v[4] = {float((texel >> 16) & 0xff) * k, float((texel >> 8) & 0xff) * k,
                                float(texel & 0xff) * k, float(texel >> 24) * k};
            for (int c = 0; c < 4; ++c)
                inputs.stage[s][c] = {v[c] - slack, v[c] + slack};
        }
        anyKnown = true;
        rc->knownStages.push_back(cs);
    }
    if (!anyKnown) return false;
    if (unknown) {
        for (int s = 0; s < ps::kTextureRegs; ++s)
            if (unknown & (1u << s))
                for (ps::Interval& v : inputs.stage[s])
                    v = {0.f, 1.f + 1e-6f};
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 4; ++k)
                inputs.color[c][k] = (rc->colorsInterpolated & (1u << c))
                                         ? ps::Interval{0.f, 1.f}
                                         : ps::Interval{c == 0 ? 1.f : 0.f, c == 0 ? 1.f : 0.f};
        ps::Interval out[4];
        if (rc->merge.alphaTest || !ps::ResultBounds(*program, rc->psConst, inputs, out))
            return false;
        for (const ps::Interval& v : out)
            if (!ps::SameChannel(v)) return false;
        *partial = true;
    }
    rc->knownStoreFree = !rc->merge.blend && rc->merge.writeMask == 0xf;
    return true;
}

// Whether the draw's lanes may be gathered from several triangles before shading: every lane
// is shaded and written on its own, so that only the last fragment passing at a pixel counts.
bool MergeableDraw(const RasterContext& rc, uint32_t sampled) {
    const MergeState& m = rc.merge;
    if (!rc.shade || m.blend || m.alphaTest || m.writeMask != 0xf ||
        (rc.program && rc.program->Discards()))
        return false;
    // A level of detail comes from neighbouring lanes, which may then be another triangle's.
    for (int s = 0; s < D3D_MAX_TEXTURESTAGES; ++s) {
        const StageSampler& ss = rc.sampler.Stage(s);
        if ((sampled & (1u << s)) && ss.bound &&
            (ss.min != ss.mag || (ss.mip != D3DTEXF_NONE && ss.levels > 1)))
            return false;
    }
    return true;
}

} // namespace

void ChooseDrawPath(const DeviceState& st, const Surface* target, const DrawFacts& facts,
                    uint32_t specialPaths, RasterContext* rcp, IntPlan* plan) {
    RasterContext& rc = *rcp;
    auto allowed = [&](SpecialPath p) { return (specialPaths & PathBit(p)) != 0; };
    const StageSampler& s0 = rc.sampler.Stage(0);
    const bool affine = facts.affine, selfSampled = facts.selfSampled;
    *plan = IntPlan{};
    bool knownInputs = false, knownPartial = false;
    if (!selfSampled && allowed(SpecialPath::KnownInputs))
        knownInputs = ChooseKnownInputs(st, target, &rc, &knownPartial);
    uint32_t sourceValue;
    if (allowed(SpecialPath::Integer)) {
        *plan = BuildIntPlan(rc, TexSlot(0, 0));
        if (plan->valid) rc.intPlan = plan;
        const IntStage& is0 = plan->stages[0];
        auto texture = [](DWORD arg) { return (arg & D3DTA_SELECTMASK) == D3DTA_TEXTURE; };
        if (allowed(SpecialPath::KnownSource) && plan->valid && plan->count == 1 && affine &&
            is0.samples && s0.bound && is0.colorOp == D3DTOP_SELECTARG1 && texture(is0.colorArg1) &&
            is0.alphaOp == D3DTOP_SELECTARG1 && texture(is0.alphaArg1) && is0.uVar >= 0 &&
            is0.vVar >= 0 && !rc.merge.alphaTest && st.textures[0] && !selfSampled &&
            st.textures[0]->Level(s0.baseLevel)->KnownValue(&sourceValue)) {
            rc.knownSource = st.textures[0]->Level(s0.baseLevel);
            rc.knownSourceAlphaOr = s0.format == D3DFMT_X8R8G8B8 ? 0xff000000u : 0u;
            rc.knownSourceKeeps = KnownSourceKeeps(rc);
        }
    }

    const bool merged = allowed(SpecialPath::MergedBlocks) && !rc.intPlan && !knownInputs &&
                        MergeableDraw(rc, facts.sampled) && !selfSampled;
    // Stages over a level known to hold one value outside a touched part: the blocks that read
    // only that part take it without reading texels.
    bool knownLevels = false;
    if (allowed(SpecialPath::KnownLevels) && rc.shade && !rc.intPlan && !selfSampled)
        for (int s = 0; s < D3D_MAX_TEXTURESTAGES; ++s) {
            const StageSampler& ss = rc.sampler.Stage(s);
            uint32_t value;
            if (!(facts.sampled & (1u << s)) || !SamplesKnownTexel(ss) || !st.textures[s]) continue;
            const Surface* level = st.textures[s]->Level(ss.baseLevel);
            if (!level->KnownValue(&value)) continue;
            rc.knownLevel[s] = level;
            rc.knownAlphaOr[s] = ss.format == D3DFMT_X8R8G8B8 ? 0xff000000u : 0u;
            knownLevels = true;
        }

    DrawPath& path = rc.path;
    path.shade = rc.knownSource ? BlockShade::IntegerKnownSource
                 : rc.intPlan   ? BlockShade::Integer
                 : knownPartial ? BlockShade::KnownPartial
                 : knownInputs  ? BlockShade::Known
                                : BlockShade::Float;
    const bool depthWork = rc.merge.zTest || rc.merge.stencil;
    if (merged)
        path.walk = BandWalk::Merged;
    else if ((rc.intPlan && rc.knownSourceKeeps != Keeps::Never) || knownInputs)
        path.walk = BandWalk::Spans;
    else if (rc.intPlan && !rc.knownSource && (!depthWork || !rc.lateDepth))
        path.walk = DiffuseWrites(rc) ? BandWalk::DiffuseWrite : BandWalk::Integer;
    else
        path.walk = BandWalk::Blocks;
    path.band = BandKernelFor(path.walk, path.shade);
    path.pixels = knownLevels ? ShadeKnownLevels : ShadeSampled;
}

} // namespace bwd3d
