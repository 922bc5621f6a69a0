#include "pipeline.h"

#include "clip.h"
#include "device.h"
#include "fast_paths.h"
#include "format.h"
#include "ps_bounds.h"
#include "raster.h"
#include "setup.h"
#include "surface.h"
#include "texture.h"
#include "vertex_stage.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

namespace bwd3d {

namespace {

constexpr int kVerticesPerJob = 256;
constexpr int kTrianglesPerJob = 512;
// Draws up to these sizes shade their vertices, set up their triangles, or (by the area they
// touch) rasterise on the calling thread alone.
constexpr UINT kInlineVertices = 2048;
constexpr size_t kInlineTriangles = 2048;
constexpr int64_t kInlinePixels = 4096;
// Rows per raster job; a multiple of the block height.
constexpr int kBandRows = 16;

constexpr int kTexBase = int(offsetof(PixelBlock, tex) / sizeof(float));
constexpr int kColorBase = int(offsetof(PixelBlock, color) / sizeof(float));

int TexSlot(int stage, int component) {
    return kTexBase + (stage * 4 + component) * kLanes;
}

int ColorSlot(int which, int component) {
    return kColorBase + (which * 4 + component) * kLanes;
}

using Tri = std::array<uint32_t, 3>;

// Position in the shaded-vertex array of the draw's i-th vertex; false when an index points
// outside the declared vertex range (such primitives are dropped, never read out of bounds).
bool VertexAt(const DrawCall& call, UINT i, UINT rangeStart, UINT rangeCount, uint32_t* local) {
    uint64_t v;
    if (call.indices) {
        v = call.index32 ? reinterpret_cast<const uint32_t*>(call.indices)[i]
                         : reinterpret_cast<const uint16_t*>(call.indices)[i];
        v += call.baseVertex;
    } else {
        v = uint64_t(call.vertexStart) + i;
    }
    if (v < rangeStart || v >= uint64_t(rangeStart) + rangeCount) return false;
    *local = uint32_t(v - rangeStart);
    return true;
}

void AssembleTriangles(const DrawCall& call, UINT rangeStart, UINT rangeCount,
                       std::vector<Tri>* out) {
    auto vertexAt = [&](UINT i, uint32_t* local) {
        return VertexAt(call, i, rangeStart, rangeCount, local);
    };
    out->reserve(call.primCount);
    for (UINT p = 0; p < call.primCount; ++p) {
        UINT i0, i1, i2;
        switch (call.type) {
        case D3DPT_TRIANGLESTRIP:
            // Every second triangle of a strip is turned round to keep the winding.
            i0 = p;
            i1 = p + 1 + (p & 1);
            i2 = p + 2 - (p & 1);
            break;
        case D3DPT_TRIANGLEFAN:
            i0 = p + 1;
            i1 = p + 2;
            i2 = 0;
            break;
        default:
            i0 = 3 * p;
            i1 = 3 * p + 1;
            i2 = 3 * p + 2;
            break;
        }
        Tri t;
        if (vertexAt(i0, &t[0]) && vertexAt(i1, &t[1]) && vertexAt(i2, &t[2])) out->push_back(t);
    }
}

struct Layout {
    VaryingLayout varyings;
    FixedList<BlockFill, kMaxBlockFills> fills;
    FixedList<ConstFill, kMaxBlockFills> constFills;
    uint64_t colorMask = 0; // varyings that are colours (flat shading)
};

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

Layout ChooseLayout(const VertexSetup& vs, const DeviceState& st, const PixelProgram* program,
                    const Cascade& cascade, bool shade) {
    Layout L;
    if (!shade) return L;
    VaryingLayout& v = L.varyings;
    // A program whose texture instructions are all plain tex reads its coordinates only
    // through the samples (u and v), and its colours only if it names v0 or v1.
    bool readsColor = true;
    const bool plain = program && SamplesOnly(*program, &readsColor);
    bool wantDiffuse = (program && readsColor) || cascade.usesDiffuse;
    bool wantSpecular = (program && readsColor) || cascade.usesSpecular;
    auto addColor = [&](int which, bool want, uint32_t bit, float fallback) {
        int* slot = which == 0 ? &v.diffuse : &v.specular;
        if (want && (vs.outputs & bit)) {
            *slot = v.count;
            for (int c = 0; c < 4; ++c) {
                L.fills.push_back({v.count + c, ColorSlot(which, c)});
                L.colorMask |= uint64_t(1) << (v.count + c);
            }
            v.count += 4;
        } else {
            for (int c = 0; c < 4; ++c)
                L.constFills.push_back({ColorSlot(which, c), fallback});
        }
    };
    addColor(0, wantDiffuse, kOutDiffuse, 1.f);
    addColor(1, wantSpecular, kOutSpecular, 0.f);
    // Other pixel shaders may read every component of t0..t3; the cascade only u and v.
    int stages = program ? 4 : D3D_MAX_TEXTURESTAGES;
    uint32_t sampled = plain     ? program->StagesSampled()
                       : program ? program->StagesSampled() | 0xfu
                                 : cascade.stagesSampled;
    for (int s = 0; s < stages; ++s) {
        if (!(sampled & (1u << s))) continue;
        int set = CoordinateSetOfStage(vs, st, s);
        int want = program ? (plain ? 2 : 4) : cascade.coordComponents[s];
        int have = 0;
        if (vs.outputs & (kOutTex0 << set)) have = vs.program ? 4 : vs.texComponents[set];
        // A stage with no texture samples (0, 0, 0, 1) wherever it looks: its coordinates are
        // needed only by a program that reads them as values.
        const bool unused = (!program || plain) && !st.textures[s];
        int carried = unused ? 0 : std::min(want, have);
        if (carried > 0 && v.tex[set] < 0) {
            // A set the program writes as a copy of another's takes that one's varying.
            const int same = vs.program ? vs.program->TexSetCopyOf(set) : -1;
            if (same >= 0 && v.tex[same] >= 0 && v.texComponents[same] >= carried) {
                v.tex[set] = v.tex[same];
                v.texComponents[set] = carried;
            } else {
                v.tex[set] = v.count;
                v.texComponents[set] = carried;
                v.count += carried;
            }
        }
        int carriedSet = !unused && v.tex[set] >= 0 ? v.texComponents[set] : 0;
        for (int c = 0; c < 4; ++c) {
            if (c < carriedSet)
                L.fills.push_back({v.tex[set] + c, TexSlot(s, c)});
            else
                L.constFills.push_back({TexSlot(s, c), c == 3 ? 1.f : 0.f});
        }
    }
    return L;
}

// Back to a fresh setup, keeping the element list's storage.
void ResetVertexSetup(VertexSetup* vs) {
    std::vector<VertexElement> elements = std::move(vs->elements);
    elements.clear();
    *vs = VertexSetup{};
    vs->elements = std::move(elements);
}

// Sets up one triangle into the chunk: its planes at the chunk's cursor, which moves on only
// when the triangle is kept.
void AddTriangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                 const SetupParams& params, SetupChunk* chunk) {
    const size_t need = size_t(3 * params.varyings);
    if (chunk->planeCount + need > chunk->planes.size())
        chunk->planes.resize(std::max(chunk->planes.size() * 2, chunk->planeCount + need));
    TriSetup s;
    if (SetupTriangle(a, b, c, params, &s, chunk->planes.data() + chunk->planeCount)) {
        s.planes = uint32_t(chunk->planeCount);
        chunk->planeCount += need;
        chunk->tris.push_back(s);
    }
}

// Screen-space quads for points and lines, as two triangles each.
void AddQuad(const ScreenVertex corners[4], const SetupParams& params, SetupChunk* chunk) {
    AddTriangle(corners[0], corners[1], corners[2], params, chunk);
    AddTriangle(corners[0], corners[2], corners[3], params, chunk);
}

// Whether adding the uniform texel of rc.uniformSource leaves the target's colour unchanged
// (depth and stencil are still tested and written). With a destination factor of ONE a channel
// is d' = round((d * 255 + s * f) / 255), which is d when s * f <= 127, or when d is 255 and the
// sum saturates.
int UniformKeeps(const RasterContext& rc) {
    const MergeState& m = rc.merge;
    uint32_t c;
    if (!m.blend || m.blendOp != D3DBLENDOP_ADD || m.dstBlend != D3DBLEND_ONE ||
        !rc.uniformSource->UniformValue(&c))
        return 0;
    c |= rc.uniformAlphaOr;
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
        if ((m.writeMask & channelBits[i]) && (t < 0 || t > 127)) return 0;
    }
    int ta = term(3);
    if (ta < 0) return 0;
    // An X8R8G8B8 target reads as opaque but is written back with alpha 255, whatever the
    // mask: only pixels already holding 255 stay as they are.
    if (m.target->Format() == D3DFMT_X8R8G8B8) return 2;
    if (ta <= 127 || !(m.writeMask & D3DCOLORWRITEENABLE_ALPHA)) return 1;
    return 2;
}

// Marks the draw whose shading depends only on the texels it samples, so that blocks reading
// only known texels (cleared or uniform parts of render targets, unbound stages) can skip
// sampling and shading (see raster.cpp).
void ChooseKnownInputs(const DeviceState& st, const Layout& layout, const Surface* target,
                       RasterContext* rc) {
    if (!rc->shade || target->Bpp() != 4) return;
    uint32_t sampled;
    if (rc->program) {
        bool readsColor = false;
        if (rc->program->Discards() || !SamplesOnly(*rc->program, &readsColor)) return;
        if (readsColor && rc->colorsInterpolated) return;
        sampled = rc->program->StagesSampled();
    } else {
        const Cascade& c = rc->cascade;
        if ((c.usesDiffuse && (rc->colorsInterpolated & 1)) ||
            ((c.usesSpecular || c.specularAdd) && (rc->colorsInterpolated & 2)))
            return;
        for (int i = 0; i < c.count; ++i)
            if (c.ops[i].colorOp == D3DTOP_BUMPENVMAP ||
                c.ops[i].colorOp == D3DTOP_BUMPENVMAPLUMINANCE)
                return;
        sampled = c.stagesSampled;
    }
    auto varyingOf = [&](int offset) {
        for (const BlockFill& f : layout.fills)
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
        RasterContext::ConstStage cs{s, nullptr, -1, -1, 0, ss.addressU, ss.addressV};
        uint32_t texel = 0xff000000u; // an unbound stage's (0, 0, 0, 1)
        if (ss.bound) {
            const Surface* level = st.textures[s]->Level(ss.baseLevel);
            cs.level = level;
            cs.uVar = varyingOf(TexSlot(s, 0));
            cs.vVar = varyingOf(TexSlot(s, 1));
            cs.alphaOr = ss.format == D3DFMT_X8R8G8B8 ? 0xff000000u : 0u;
            if ((ss.format != D3DFMT_A8R8G8B8 && ss.format != D3DFMT_X8R8G8B8) ||
                (ss.levels > 1 && ss.mip != D3DTEXF_NONE) || !level->UniformValue(&texel) ||
                cs.uVar < 0 || cs.vVar < 0) {
                if (!program || s >= ps::kTextureRegs) return;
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
        rc->constStages.push_back(cs);
    }
    if (!anyKnown) return;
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
        if (rc->merge.alphaTest || !ps::ResultBounds(*program, rc->psConst, inputs, out)) return;
        for (const ps::Interval& v : out)
            if (!ps::SameChannel(v)) return;
        rc->constPartial = true;
    }
    rc->constInputs = true;
    rc->constStoreFree = !rc->merge.blend && rc->merge.writeMask == 0xf;
}

// Whether the draw's lanes may be gathered from several triangles before shading: every lane
// is shaded and written on its own, so that only the last fragment passing at a pixel counts.
bool MergeableDraw(const RasterContext& rc, uint32_t sampled) {
    const MergeState& m = rc.merge;
    if (!rc.shade || rc.copyFast || rc.intPlan || rc.constInputs || m.blend || m.alphaTest ||
        m.writeMask != 0xf || (rc.program && rc.program->Discards()))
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

struct DrawScratch {
    VertexSetup vs;
    RasterContext rc;
    float psConst[kMaxPsConst][4]; // the constants of a waiting draw
    std::vector<uint32_t> order;   // vertices of a point or line draw
    std::vector<ClipVertex> verts;
    std::vector<ScreenVertex> screen;
    std::vector<uint32_t> outcodes;
    std::vector<Tri> tris;
    std::vector<SetupChunk> chunks;
    std::vector<RasterContext::ConstSeen> seen; // per band
};

// Opaque draws into the same target and depth buffer (see MergeableDraw) do not shade as they
// go: each leaves its visible lanes in a shared stash, a later one taking over the lanes it
// covers, and the stash is shaded when something else comes, each lane by the draw that last
// passed the depth test there. Lanes hidden by a later draw, such as the sky behind the map, are
// then never shaded, and the picture is the same as drawing one by one. What a waiting draw
// reads stays alive and unchanged meanwhile: it holds references to its textures and target,
// its constants are copied, and everything that writes pixels or textures, locks, presents,
// deletes a pixel shader or clears calls FlushDraws first.
struct DrawQueue {
    // Each draw's buffers; scratch[slots[i]] belongs to the i-th waiting draw. A draw takes the
    // first that is free, so that each keeps serving the same draws of a frame and has grown to
    // their needs.
    std::vector<std::unique_ptr<DrawScratch>> scratch;
    int waiting = 0;
    const RasterContext* draws[kMaxWaiting + 1] = {}; // and a draw passing through
    size_t slots[kMaxWaiting] = {};
    Surface* target = nullptr;
    Surface* depth = nullptr;
    int bandY0 = 0, bands = 0, firstBand = 0, lastBand = -1;
    std::vector<IUnknown*> held;   // references taken by the waiting draws
    std::vector<MergeStash> stash; // per band
};

void DrawQueueDeleter::operator()(DrawQueue* q) const {
    delete q;
}

DrawQueuePtr MakeDrawQueue() {
    DrawQueuePtr q(new DrawQueue());
    q->held.reserve(size_t(kMaxWaiting) * (D3D_MAX_TEXTURESTAGES + 2));
    return q;
}

void FlushDraws(Device& device) {
    DrawQueue& q = device.Queue();
    if (q.waiting == 0) return;
    device.Pool().Run(q.lastBand - q.firstBand + 1, [&](int j) {
        const int b = q.firstBand + j;
        ShadeWaitingBand(q.draws, q.stash[size_t(b)], q.bandY0 + b * kBandRows);
    });
    q.waiting = 0;
    for (IUnknown* u : q.held)
        u->Release();
    q.held.clear();
}

HRESULT Draw(Device& device, const DrawCall& call) {
    const DeviceState& st = device.State();
    Surface* target = st.renderTarget;
    Surface* depth = st.depthStencil;
    if (!target) return D3DERR_INVALIDCALL;

    // The vertices the draw may touch.
    UINT rangeStart = call.vertexStart + (call.indices ? call.baseVertex : 0);
    UINT rangeCount = call.vertexCount;
    // What a draw decides is kept on the device and overwritten by a later draw, so that a
    // frame of draws allocates nothing once the buffers have grown to the frame's needs. The
    // waiting draws keep theirs.
    DrawQueue& queue = device.Queue();
    size_t slot = 0;
    while (std::find(queue.slots, queue.slots + queue.waiting, slot) != queue.slots + queue.waiting)
        ++slot;
    if (queue.scratch.size() <= slot) queue.scratch.push_back(std::make_unique<DrawScratch>());
    DrawScratch& scratch = *queue.scratch[slot];
    auto flush = [&] { FlushDraws(device); };
    VertexSetup& vs = scratch.vs;
    ResetVertexSetup(&vs);
    std::string error;
    if (!BuildVertexSetup(device, call, rangeStart, rangeCount, &vs, &error))
        return D3DERR_INVALIDCALL;

    const PixelShaderObject* pso = st.pixelShader ? device.PixelShaderFor(st.pixelShader) : nullptr;
    if (st.pixelShader && !pso) return D3DERR_INVALIDCALL;

    RasterContext& rc = scratch.rc;
    rc = RasterContext{};
    rc.merge = BuildMergeState(st, target, depth);
    rc.program = pso ? pso->program.get() : nullptr;
    rc.psConst = st.psConst;
    if (!rc.program) rc.cascade = BuildCascade(st);
    // With colour writes off, only the alpha test or a texkill can change what reaches the
    // depth buffer; otherwise the pixel stages are skipped.
    rc.shade =
        rc.merge.writeMask != 0 || rc.merge.alphaTest || (rc.program && rc.program->Discards());
    rc.lateDepth = rc.merge.alphaTest || (rc.program && rc.program->Discards());
    for (int s = 0; s < D3D_MAX_TEXTURESTAGES; ++s)
        rc.sampler.Configure(s, st.textures[s], st.tss[s]);

    Layout layout = ChooseLayout(vs, st, rc.program, rc.cascade, rc.shade);
    rc.fills = layout.fills;
    for (size_t i = 0; i < rc.fills.size(); ++i)
        for (size_t j = 0; j < i && !rc.fillCopyOf[i]; ++j)
            if (rc.fills[j].varying == rc.fills[i].varying) rc.fillCopyOf[i] = uint8_t(j + 1);
    rc.constFills = layout.constFills;
    for (const BlockFill& fill : rc.fills)
        for (int c = 0; c < 2; ++c)
            if (fill.offset >= ColorSlot(c, 0) && fill.offset < ColorSlot(c + 1, 0))
                rc.colorsInterpolated |= 1u << c;
    const int nvar = layout.varyings.count;

    // Vertex shading, in parallel slices.
    std::vector<ClipVertex>& verts = scratch.verts;
    std::vector<ScreenVertex>& screen = scratch.screen;
    std::vector<uint32_t>& outcodes = scratch.outcodes;
    if (verts.size() < rangeCount) {
        verts.resize(rangeCount);
        screen.resize(rangeCount);
        outcodes.resize(rangeCount);
    }
    Viewport vp = MakeViewport(st.viewport);
    ThreadPool& pool = device.Pool();
    int vjobs = int((rangeCount + kVerticesPerJob - 1) / kVerticesPerJob);
    // A small draw runs its jobs on this thread: waking the workers costs more than it saves.
    auto runJobs = [&](bool here, int jobs, const auto& job) {
        if (here)
            for (int j = 0; j < jobs; ++j)
                job(j);
        else
            pool.Run(jobs, job);
    };
    runJobs(rangeCount <= kInlineVertices, vjobs, [&](int j) {
        UINT first = UINT(j) * kVerticesPerJob;
        UINT count = std::min<UINT>(kVerticesPerJob, rangeCount - first);
        ShadeVertices(vs, layout.varyings, rangeStart + first, count, &verts[first]);
        if (!vs.pretransformed) {
            OutcodeAndProject(&verts[first], count, vp, nvar, &outcodes[first], &screen[first]);
            return;
        }
        for (UINT i = first; i < first + count; ++i) {
            outcodes[i] = 0;
            ProjectPretransformed(verts[i], nvar, &screen[i]);
        }
    });

    SetupParams params;
    const D3DVIEWPORT8& v = st.viewport;
    params.clip = RasterRect{int(v.X), int(v.Y), int(std::min(v.X + v.Width, target->Width())),
                             int(std::min(v.Y + v.Height, target->Height()))};
    if (depth) {
        params.clip.x1 = std::min(params.clip.x1, int(depth->Width()));
        params.clip.y1 = std::min(params.clip.y1, int(depth->Height()));
    }
    params.cull = st.rs[D3DRS_CULLMODE];
    params.varyings = nvar;
    params.flatMask = st.rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT ? layout.colorMask : 0;

    std::vector<SetupChunk>& chunks = scratch.chunks;
    for (SetupChunk& c : chunks) {
        c.tris.clear();
        c.planeCount = 0;
        c.binStart.clear();
        c.binItems.clear();
    }
    const int bandY0 = params.clip.y0 & ~3;
    const int bands = (params.clip.y1 - bandY0 + kBandRows - 1) / kBandRows;
    size_t usedChunks = 0;
    if (call.type == D3DPT_TRIANGLELIST || call.type == D3DPT_TRIANGLESTRIP ||
        call.type == D3DPT_TRIANGLEFAN) {
        std::vector<Tri>& tris = scratch.tris;
        tris.clear();
        AssembleTriangles(call, rangeStart, rangeCount, &tris);
        int tjobs = int((tris.size() + kTrianglesPerJob - 1) / kTrianglesPerJob);
        usedChunks = size_t(tjobs);
        if (chunks.size() < usedChunks) chunks.resize(usedChunks);
        runJobs(tris.size() <= kInlineTriangles, tjobs, [&](int j) {
            SetupChunk& chunk = chunks[size_t(j)];
            size_t first = size_t(j) * kTrianglesPerJob;
            size_t last = std::min(tris.size(), first + kTrianglesPerJob);
            // Room for the slice's triangles and as many again from clipping, sized whatever
            // this draw keeps: the stores then reach their size in a program's first frames,
            // not whenever a later draw happens to keep more.
            const size_t room = 2 * (last - first);
            chunk.tris.reserve(room);
            chunk.binItems.reserve(2 * room);
            if (chunk.planes.size() < room * 3 * size_t(nvar))
                chunk.planes.resize(room * 3 * size_t(nvar));
            auto add = [&](const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c) {
                AddTriangle(a, b, c, params, &chunk);
            };
            for (size_t i = first; i < last; ++i) {
                const Tri& t = tris[i];
                uint32_t oa = outcodes[t[0]], ob = outcodes[t[1]], oc = outcodes[t[2]];
                if ((oa | ob | oc) == 0) {
                    add(screen[t[0]], screen[t[1]], screen[t[2]]);
                    continue;
                }
                if (oa & ob & oc) continue;
                ScreenVertex poly[kMaxClipVerts];
                int n = ClipTriangle(verts[t[0]], verts[t[1]], verts[t[2]], vp, nvar, poly);
                for (int k = 1; k + 1 < n; ++k)
                    add(poly[0], poly[k], poly[k + 1]);
            }
            BinChunk(chunk, bandY0, kBandRows, bands);
        });
    } else {
        // Points and lines: few in practice, set up on this thread.
        usedChunks = 1;
        if (chunks.empty()) chunks.resize(1);
        SetupParams qp = params;
        qp.cull = D3DCULL_NONE;
        std::vector<uint32_t>& order = scratch.order;
        order.clear();
        UINT n = call.type == D3DPT_POINTLIST  ? call.primCount
                 : call.type == D3DPT_LINELIST ? call.primCount * 2
                                               : call.primCount + 1;
        for (UINT i = 0; i < n; ++i) {
            uint32_t rel;
            order.push_back(VertexAt(call, i, rangeStart, rangeCount, &rel) ? rel : UINT32_MAX);
        }
        auto usable = [&](uint32_t i) { return i != UINT32_MAX; };
        if (call.type == D3DPT_POINTLIST) {
            for (uint32_t i : order) {
                if (!usable(i) || outcodes[i]) continue;
                ScreenVertex c[4];
                for (int k = 0; k < 4; ++k)
                    c[k] = screen[i];
                c[0].x -= 0.5f, c[0].y -= 0.5f;
                c[1].x += 0.5f, c[1].y -= 0.5f;
                c[2].x += 0.5f, c[2].y += 0.5f;
                c[3].x -= 0.5f, c[3].y += 0.5f;
                AddQuad(c, qp, &chunks[0]);
            }
        } else {
            size_t step = call.type == D3DPT_LINELIST ? 2 : 1;
            for (size_t k = 0; k + 1 < order.size(); k += step) {
                uint32_t a = order[k], b = order[k + 1];
                if (!usable(a) || !usable(b)) continue;
                ScreenVertex sa, sb;
                if (vs.pretransformed || (outcodes[a] | outcodes[b]) == 0) {
                    sa = screen[a];
                    sb = screen[b];
                } else if (!ClipSegment(verts[a], verts[b], vp, nvar, &sa, &sb)) {
                    continue;
                }
                // A one-pixel-wide quad along the line, widened across its minor axis.
                float dx = sb.x - sa.x, dy = sb.y - sa.y;
                float ox = 0.f, oy = 0.f;
                if (std::fabs(dx) >= std::fabs(dy))
                    oy = 0.5f;
                else
                    ox = 0.5f;
                ScreenVertex c[4] = {sa, sb, sb, sa};
                c[0].x -= ox, c[0].y -= oy;
                c[1].x -= ox, c[1].y -= oy;
                c[2].x += ox, c[2].y += oy;
                c[3].x += ox, c[3].y += oy;
                AddQuad(c, qp, &chunks[0]);
            }
        }
    }

    if (call.type != D3DPT_TRIANGLELIST && call.type != D3DPT_TRIANGLESTRIP &&
        call.type != D3DPT_TRIANGLEFAN)
        BinChunk(chunks[0], bandY0, kBandRows, bands);
    rc.chunks = &chunks;
    // The texture copy of the fire and compositing passes: one point-sampled 32-bit texture
    // written unchanged into a 32-bit target.
    const StageSampler& s0 = rc.sampler.Stage(0);
    bool affine = true;
    int touchX0 = INT32_MAX, touchY0 = INT32_MAX, touchX1 = INT32_MIN, touchY1 = INT32_MIN;
    for (const SetupChunk& c : chunks)
        for (const TriSetup& t : c.tris) {
            affine &= !t.perspective;
            touchX0 = std::min(touchX0, t.minX);
            touchY0 = std::min(touchY0, t.minY);
            touchX1 = std::max(touchX1, t.maxX + 1);
            touchY1 = std::max(touchY1, t.maxY + 1);
        }
    // A draw that samples its own target takes no shortcut from what the device knows of
    // the texels: its blocks change under it.
    const uint32_t sampled = !rc.shade    ? 0u
                             : rc.program ? rc.program->StagesSampled()
                                          : rc.cascade.stagesSampled;
    bool selfSampled = false, readsWaiting = false;
    for (int s = 0; s < D3D_MAX_TEXTURESTAGES; ++s)
        if (const Texture* tex = st.textures[s]; tex && (sampled & (1u << s)))
            for (int l = 0; l < tex->Levels(); ++l) {
                selfSampled |= tex->Level(l) == target;
                readsWaiting |= queue.waiting && tex->Level(l) == queue.target;
            }
    // What the waiting draws will write is read here, and what is known of it below.
    if (readsWaiting) flush();
    if (rc.merge.writeMask != 0) target->Widen(touchX0, touchY0, touchX1, touchY1);
    rc.copyFast = affine && rc.shade && !rc.program && rc.cascade.plainTexture && s0.bound &&
                  (s0.format == D3DFMT_A8R8G8B8 || s0.format == D3DFMT_X8R8G8B8) &&
                  s0.mag == D3DTEXF_POINT && s0.min == D3DTEXF_POINT &&
                  (s0.mip == D3DTEXF_NONE || s0.levels == 1) && target->Bpp() == 4 &&
                  !rc.merge.blend && !rc.merge.alphaTest && rc.merge.writeMask == 0xf &&
                  !rc.merge.zTest && !rc.merge.stencil && rc.fills.size() >= 2 &&
                  rc.fills[0].offset == TexSlot(0, 0) && rc.fills[1].offset == TexSlot(0, 1) &&
                  (s0.addressU == D3DTADDRESS_WRAP || s0.addressU == D3DTADDRESS_CLAMP) &&
                  (s0.addressV == D3DTADDRESS_WRAP || s0.addressV == D3DTADDRESS_CLAMP);

    IntPlan intPlan;
    uint32_t sourceValue;
    if (!rc.copyFast && !selfSampled) ChooseKnownInputs(st, layout, target, &rc);
    if (!rc.copyFast) {
        intPlan = BuildIntPlan(rc, TexSlot(0, 0));
        if (intPlan.valid) rc.intPlan = &intPlan;
        const IntStage& is0 = intPlan.stages[0];
        auto texture = [](DWORD arg) { return (arg & D3DTA_SELECTMASK) == D3DTA_TEXTURE; };
        if (intPlan.valid && intPlan.count == 1 && affine && is0.samples && s0.bound &&
            is0.colorOp == D3DTOP_SELECTARG1 && texture(is0.colorArg1) &&
            is0.alphaOp == D3DTOP_SELECTARG1 && texture(is0.alphaArg1) && is0.uVar >= 0 &&
            is0.vVar >= 0 && !rc.merge.alphaTest && st.textures[0] && !selfSampled &&
            st.textures[0]->Level(s0.baseLevel)->UniformValue(&sourceValue)) {
            rc.uniformSource = st.textures[0]->Level(s0.baseLevel);
            rc.uniformAlphaOr = s0.format == D3DFMT_X8R8G8B8 ? 0xff000000u : 0u;
            rc.uniformKeeps = UniformKeeps(rc);
        }
    }

    rc.mergeBlocks = MergeableDraw(rc, sampled) && !selfSampled;
    // Stages over a level known to hold one value outside a touched part: the blocks that read
    // only that part take it without reading texels.
    if (rc.shade && !rc.copyFast && !rc.intPlan && !selfSampled)
        for (int s = 0; s < D3D_MAX_TEXTURESTAGES; ++s) {
            const StageSampler& ss = rc.sampler.Stage(s);
            uint32_t value;
            if (!(sampled & (1u << s)) || !SamplesUniformly(ss) || !st.textures[s]) continue;
            const Surface* level = st.textures[s]->Level(ss.baseLevel);
            if (!level->UniformValue(&value)) continue;
            rc.knownLevel[s] = level;
            rc.knownAlphaOr[s] = ss.format == D3DFMT_X8R8G8B8 ? 0xff000000u : 0u;
            rc.anyKnownLevel = true;
        }

    // Only the bands the triangles reach: a small draw then wakes no more workers than it
    // has rows for.
    if (touchY0 >= touchY1) return D3D_OK;
    const int firstBand = std::max(0, (touchY0 - bandY0) / kBandRows);
    const int lastBand = std::min(bands - 1, (touchY1 - 1 - bandY0) / kBandRows);
    std::vector<RasterContext::ConstSeen>& seen = scratch.seen;
    if (seen.size() < size_t(bands)) seen.resize(size_t(bands));
    const bool joins = rc.mergeBlocks && queue.target == target && queue.depth == depth &&
                       queue.bandY0 == bandY0 && queue.bands == bands;
    if (queue.waiting && !joins) flush();
    if (rc.mergeBlocks) {
        if (queue.waiting == 0) {
            queue.target = target;
            queue.depth = depth;
            queue.bandY0 = bandY0;
            queue.bands = bands;
            queue.firstBand = firstBand;
            queue.lastBand = lastBand;
            // Sized here, on the calling thread, so that no worker allocates.
            const size_t blocks = 4 * size_t((target->Width() + 3) / 4);
            if (queue.stash.size() < size_t(bands)) queue.stash.resize(size_t(bands));
            for (MergeStash& band : queue.stash)
                if (band.blocks.size() < blocks) {
                    band.blocks.assign(blocks, MergedBlock{});
                    band.pending.reserve(blocks);
                }
        }
        // The bands this draw reaches are emptied with the waiting draws'.
        queue.firstBand = std::min(queue.firstBand, firstBand);
        queue.lastBand = std::max(queue.lastBand, lastBand);
        rc.stash = &queue.stash;
        rc.waiting = queue.draws;
        rc.drawIndex = queue.waiting;
        if (queue.waiting == kMaxWaiting) {
            // Passes through: shaded by the end of this call, it needs nothing kept.
            rc.passing = true;
            queue.draws[queue.waiting] = &rc;
        } else {
            auto hold = [&](IUnknown* u) {
                u->AddRef();
                queue.held.push_back(u);
            };
            hold(target);
            if (depth) hold(depth);
            for (int s = 0; s < D3D_MAX_TEXTURESTAGES; ++s)
                if (st.textures[s] && (sampled & (1u << s))) hold(st.textures[s]);
            std::memcpy(scratch.psConst, st.psConst, sizeof scratch.psConst);
            rc.psConst = scratch.psConst;
            queue.slots[queue.waiting] = slot;
            queue.draws[queue.waiting++] = &rc;
        }
    }
    std::fill(seen.begin(), seen.begin() + bands, RasterContext::ConstSeen{0, 0});
    rc.constSeen = seen.data();
    const bool fewPixels = int64_t(touchX1 - touchX0) * (touchY1 - touchY0) <= kInlinePixels;
    runJobs(fewPixels, lastBand - firstBand + 1, [&](int j) {
        int b = firstBand + j;
        int ya = bandY0 + b * kBandRows;
        RasterBand(rc, b, ya, std::min(ya + kBandRows, params.clip.y1));
    });
    // A target of unknown contents that this draw filled with one value, wherever its
    // samples were known, takes that value as its known one.
    uint32_t held;
    if (rc.constStoreFree && !target->UniformValue(&held)) {
        int count = 0;
        uint32_t value = 0;
        for (int b = 0; b < bands; ++b) {
            if (seen[size_t(b)].count == 0) continue;
            if (seen[size_t(b)].count > 1 || (count && seen[size_t(b)].value != value)) {
                count = 2;
                break;
            }
            count = 1;
            value = seen[size_t(b)].value;
        }
        if (count == 1) target->Adopt(value);
    }
    return D3D_OK;
}

} // namespace bwd3d
