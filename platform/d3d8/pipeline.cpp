#include "pipeline.h"

#include "clip.h"
#include "device.h"
#include "draw_path.h"
#include "execution.h"
#include "fast_paths.h"
#include "format.h"
#include "line.h"
#include "point.h"
#include "ps_bounds.h"
#include "raster.h"
#include "setup.h"
#include "surface.h"
#include "texture.h"
#include "thread_pool.h"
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

constexpr int kColorBase = int(offsetof(PixelBlock, color) / sizeof(float));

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
        int want = program && !plain ? 4 : cascade.coordComponents[s];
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

} // namespace

// What one draw's vertex work needs while the call runs; shared by every draw, since the
// triangles it leaves are all that is kept.
struct VertexWork {
    VertexSetup vs;
    std::vector<uint32_t> order; // vertices of a point or line draw
    std::vector<ClipVertex> verts;
    std::vector<ScreenVertex> screen;
    std::vector<uint32_t> outcodes;
    std::vector<Tri> tris;
};

// A draw recorded into a target's stream: everything its pixels need, copied, so that the
// device state may change before they are drawn.
struct RecordedDraw {
    RasterContext rc;
    IntPlan intPlan;
    float psConst[kMaxPsConst][4];
    std::vector<SetupChunk> chunks;
    std::vector<RasterContext::KnownSeen> seen; // per band
    // The waiting draws this one shades with (see Stream), itself last.
    const RasterContext* group[kMaxWaiting + 1] = {};
    int clipY1 = 0; // the viewport's end: the rows of its last band
};

// One step of a stream, run band by band.
struct Command {
    enum class Kind { Raster, ShadeWaiting, Clear };
    Kind kind = Kind::Raster;
    const RecordedDraw* draw = nullptr; // Raster: the draw; ShadeWaiting: the last waiting one
    size_t clear = 0;                   // Clear: its index in the stream's clears
    int firstBand = 0, lastBand = -1;
};

// A clear recorded into a stream: its job and its rectangles in the stream's clearRects.
struct RecordedClear {
    ClearJob job;
    size_t firstRect, rects;
};

// The draws recorded into one render target (and its depth buffer) since its pixels were last
// needed. The target's rows are cut into bands of kBandRows; executing the stream hands whole
// bands to the workers, each running every command of its band in order, so that no draw waits
// for another and a band's colour and depth stay in one core's cache. A band's pixels depend
// only on its own commands: the picture is the same for any thread count.
//
// Opaque draws (see MergeableDraw) do not shade as they go: each leaves its visible lanes in a
// shared stash, a later one taking over the lanes it covers, and the stash is shaded when
// something else comes, each lane by the draw that last passed the depth test there. Lanes
// hidden by a later draw, such as the sky behind the map, are then never shaded, and the
// picture is the same as drawing one by one.
//
// What a recorded draw reads stays alive and unchanged until the stream runs: it holds
// references to its textures and target, its constants are copied, and everything that reads
// or writes those pixels (a draw sampling the target, a draw into a sampled texture, a lock, a
// copy, a clear, a present, deleting a pixel shader) executes the streams concerned first.
struct Stream {
    Surface* target = nullptr;
    Surface* depth = nullptr;
    int bandY0 = 0, bands = 0;
    int firstBand = INT_MAX, lastBand = -1; // the bands some command reaches
    int64_t pixels = 0;                     // the area its draws touch, summed
    std::vector<Command> commands;
    std::vector<size_t> draws;         // slots of its recorded draws
    std::vector<const Surface*> reads; // levels its draws sample
    std::vector<IUnknown*> held;       // references its draws take
    std::vector<MergeStash> stash;     // per band
    std::vector<RecordedClear> clears;
    std::vector<ClearRect> clearRects;
    int waiting = 0; // opaque draws with lanes in the stash
    const RecordedDraw* lastWaiting = nullptr;

    bool Empty() const { return commands.empty(); }
    bool Reads(const Surface* s) const {
        return std::find(reads.begin(), reads.end(), s) != reads.end();
    }
    bool Uses(const Surface* s) const { return s && (target == s || depth == s || Reads(s)); }
};

// A stream this long runs, so that what it keeps stays bounded.
constexpr size_t kMaxStreamDraws = 512;

// What the software execution keeps from draw to draw: the buffers of its draws, so that a
// draw does not allocate (and fault in) fresh memory for its vertices and triangles every
// time, and the streams of recorded draws.
struct DrawQueue {
    std::unique_ptr<ThreadPool> pool;
    VertexWork work;
    // Recorded draws by slot; a draw takes the first free one, so that each keeps serving the
    // same draws of a frame and has grown to their needs.
    std::vector<std::unique_ptr<RecordedDraw>> recorded;
    std::vector<uint8_t> slotUsed;
    std::vector<std::unique_ptr<Stream>> streams; // one per target with work; the rest empty
    struct BandJob {
        Stream* stream;
        int band;
    };
    std::vector<BandJob> jobs; // of the streams being executed together
    PathUse use;
};

namespace {

size_t TakeSlot(DrawQueue& q) {
    size_t slot = 0;
    while (slot < q.slotUsed.size() && q.slotUsed[slot])
        ++slot;
    if (slot == q.recorded.size()) {
        q.recorded.push_back(std::make_unique<RecordedDraw>());
        q.slotUsed.push_back(0);
    }
    q.slotUsed[slot] = 1;
    return slot;
}

// Ends the stream's waiting group: its lanes are shaded at this point of every band.
void CloseWaiting(Stream& s) {
    if (s.waiting == 0) return;
    Command c;
    c.kind = Command::Kind::ShadeWaiting;
    c.draw = s.lastWaiting;
    c.firstBand = s.firstBand;
    c.lastBand = s.lastBand;
    s.commands.push_back(c);
    s.waiting = 0;
    s.lastWaiting = nullptr;
}

void RunBand(Stream& s, int band) {
    const int y0 = s.bandY0 + band * kBandRows;
    for (const Command& c : s.commands) {
        if (band < c.firstBand || band > c.lastBand) continue;
        switch (c.kind) {
        case Command::Kind::Raster:
            RasterBand(c.draw->rc, band, y0, std::min(y0 + kBandRows, c.draw->clipY1));
            break;
        case Command::Kind::ShadeWaiting:
            ShadeWaitingBand(c.draw->group, s.stash[size_t(band)], y0);
            break;
        case Command::Kind::Clear: {
            const RecordedClear& clear = s.clears[c.clear];
            for (size_t r = clear.firstRect; r < clear.firstRect + clear.rects; ++r)
                ClearRows(clear.job, s.clearRects[r], y0, y0 + kBandRows);
            break;
        }
        }
    }
}

void Retire(DrawQueue& q, Stream& s) {
    for (IUnknown* u : s.held)
        u->Release();
    for (size_t slot : s.draws)
        q.slotUsed[slot] = 0;
    // Emptied, keeping what the vectors have grown to.
    s.target = s.depth = nullptr;
    s.bandY0 = s.bands = 0;
    s.firstBand = INT_MAX;
    s.lastBand = -1;
    s.pixels = 0;
    s.commands.clear();
    s.draws.clear();
    s.reads.clear();
    s.held.clear();
    s.clears.clear();
    s.clearRects.clear();
    s.waiting = 0;
    s.lastWaiting = nullptr;
}

} // namespace

// Executes the streams marked in `run` together: their bands are one set of jobs, so that
// independent targets draw at the same time.
static void ExecuteStreams(DrawQueue& q, const bool* run) {
    q.jobs.clear();
    int64_t pixels = 0;
    for (size_t i = 0; i < q.streams.size(); ++i) {
        Stream& s = *q.streams[i];
        if (!run[i] || s.Empty()) continue;
        CloseWaiting(s);
        pixels += s.pixels;
        for (int b = s.firstBand; b <= s.lastBand; ++b)
            q.jobs.push_back({&s, b});
    }
    if (q.jobs.empty()) return;
    // A few small draws run on this thread: waking the workers costs more than it saves.
    if (pixels <= kInlinePixels) {
        for (const DrawQueue::BandJob& j : q.jobs)
            RunBand(*j.stream, j.band);
    } else {
        q.pool->Run(int(q.jobs.size()),
                    [&](int j) { RunBand(*q.jobs[size_t(j)].stream, q.jobs[size_t(j)].band); });
    }
    for (size_t i = 0; i < q.streams.size(); ++i)
        if (run[i] && !q.streams[i]->Empty()) Retire(q, *q.streams[i]);
}

static void ExecuteStream(DrawQueue& q, const Stream& stream) {
    bool run[64] = {};
    for (size_t i = 0; i < q.streams.size() && i < 64; ++i)
        run[i] = q.streams[i].get() == &stream;
    ExecuteStreams(q, run);
}

static void FlushAll(DrawQueue& q) {
    bool run[64];
    std::fill(run, run + 64, true);
    ExecuteStreams(q, run);
}

static void FlushSurfaceOf(DrawQueue& q, const Surface* surface) {
    bool run[64] = {};
    bool any = false;
    for (size_t i = 0; i < q.streams.size() && i < 64; ++i)
        any |= run[i] = q.streams[i]->Uses(surface);
    if (any) ExecuteStreams(q, run);
}

// The pixels a draw may reach: the viewport inside the target and the depth buffer.
static RasterRect DrawClip(const DeviceState& st) {
    const D3DVIEWPORT8& v = st.viewport;
    const Surface* target = st.renderTarget;
    const Surface* depth = st.depthStencil;
    RasterRect clip{int(v.X), int(v.Y), int(std::min(v.X + v.Width, target->Width())),
                    int(std::min(v.Y + v.Height, target->Height()))};
    if (depth) {
        clip.x1 = std::min(clip.x1, int(depth->Width()));
        clip.y1 = std::min(clip.y1, int(depth->Height()));
    }
    return clip;
}

// The stream a draw into `target` is recorded into, after executing the streams it depends on:
// those writing what it samples, those reading or writing what it writes, and its own when that
// cannot take it as it is.
static Stream& StreamFor(DrawQueue& q, const DeviceState& st, uint32_t sampled, Surface* target,
                         Surface* depth, int bandY0, int bands, bool selfSampled) {
    bool run[64] = {};
    bool any = false;
    Stream* own = nullptr;
    for (size_t i = 0; i < q.streams.size(); ++i) {
        Stream& s = *q.streams[i];
        if (s.Empty()) continue;
        bool needed;
        if (s.target == target) {
            own = &s;
            needed = selfSampled || s.depth != depth || s.bandY0 != bandY0 || s.bands != bands;
        } else {
            needed = s.Uses(target) || s.Uses(depth);
            for (int t = 0; t < D3D_MAX_TEXTURESTAGES && !needed; ++t)
                if (const Texture* tex = st.textures[t]; tex && (sampled & (1u << t)))
                    for (int l = 0; l < tex->Levels(); ++l)
                        needed |= s.target == tex->Level(l) || s.depth == tex->Level(l);
        }
        run[i] = needed;
        any |= needed;
    }
    if (any) ExecuteStreams(q, run);
    if (own) return *own;
    for (const std::unique_ptr<Stream>& s : q.streams)
        if (s->Empty()) return *s;
    if (q.streams.size() == 64) {
        FlushAll(q);
        return *q.streams[0];
    }
    q.streams.push_back(std::make_unique<Stream>());
    return *q.streams.back();
}

// Records a clear into the bound target's stream as its first command, where the bands of the
// draws that follow reach all of its rows; runs it at once otherwise. The caller has executed
// every stream that reads or writes the surfaces.
static void RecordClear(Device& device, DrawQueue& q, const ClearJob& job,
                        const std::vector<ClearRect>& rects) {
    const DeviceState& st = device.State();
    Surface* target = st.renderTarget;
    Surface* depth = st.depthStencil;
    if (target && !rects.empty() &&
        (device.SpecialPaths() & PathBit(SpecialPath::RecordedClears))) {
        const RasterRect clip = DrawClip(st);
        const int bandY0 = clip.y0 & ~3;
        const int bands = (clip.y1 - bandY0 + kBandRows - 1) / kBandRows;
        int y0 = INT_MAX, y1 = INT_MIN;
        for (const ClearRect& r : rects) {
            y0 = std::min(y0, int(r.y1));
            y1 = std::max(y1, int(r.y2));
        }
        Stream& stream = StreamFor(q, st, 0, target, depth, bandY0, bands, false);
        if (stream.Empty() && bands > 0 && y0 >= bandY0 && y1 <= bandY0 + bands * kBandRows) {
            stream.target = target;
            stream.depth = depth;
            stream.bandY0 = bandY0;
            stream.bands = bands;
            Command command;
            command.kind = Command::Kind::Clear;
            command.clear = stream.clears.size();
            command.firstBand = (y0 - bandY0) / kBandRows;
            command.lastBand = std::min(bands - 1, (y1 - 1 - bandY0) / kBandRows);
            stream.clears.push_back({job, stream.clearRects.size(), rects.size()});
            for (const ClearRect& r : rects) {
                stream.clearRects.push_back(r);
                stream.pixels += int64_t(r.x2 - r.x1) * (r.y2 - r.y1);
            }
            stream.commands.push_back(command);
            stream.firstBand = std::min(stream.firstBand, command.firstBand);
            stream.lastBand = std::max(stream.lastBand, command.lastBand);
            for (Surface* s : {job.target, job.depth})
                if (s) {
                    s->AddRef();
                    stream.held.push_back(s);
                }
            return;
        }
    }
    RunClear(*q.pool, job, rects);
}

static HRESULT RecordDraw(Device& device, DrawQueue& queue, const DrawCall& call) {
    const DeviceState& st = device.State();
    Surface* target = st.renderTarget;
    Surface* depth = st.depthStencil;
    if (!target) return D3DERR_INVALIDCALL;

    // The vertices the draw may touch.
    UINT rangeStart = call.vertexStart + (call.indices ? call.baseVertex : 0);
    UINT rangeCount = call.vertexCount;
    // What a draw decides is kept on the device in a slot reused by later draws, so that a
    // frame of draws allocates nothing once the buffers have grown to the frame's needs.
    const size_t slot = TakeSlot(queue);
    RecordedDraw& rec = *queue.recorded[slot];
    // The slot goes back unless the draw is recorded.
    struct SlotGuard {
        DrawQueue& q;
        size_t slot;
        bool kept = false;
        ~SlotGuard() {
            if (!kept) q.slotUsed[slot] = 0;
        }
    } guard{queue, slot};
    VertexWork& scratch = queue.work;
    VertexSetup& vs = scratch.vs;
    ResetVertexSetup(&vs);
    std::string error;
    if (!BuildVertexSetup(device, call, rangeStart, rangeCount, &vs, &error))
        return D3DERR_INVALIDCALL;

    const PixelShaderObject* pso = st.pixelShader ? device.PixelShaderFor(st.pixelShader) : nullptr;
    if (st.pixelShader && !pso) return D3DERR_INVALIDCALL;

    RasterContext& rc = rec.rc;
    rc = RasterContext{};
    rc.merge = BuildMergeState(st, target, depth);
    rc.program = pso ? pso->program.get() : nullptr;
    std::memcpy(rec.psConst, st.psConst, sizeof rec.psConst);
    rc.psConst = rec.psConst;
    if (!rc.program)
        rc.cascade = BuildCascade(st);
    else
        DescribeProgramStages(st, &rc.cascade);
    // With colour writes off, only the alpha test or a texkill can change what reaches the
    // depth buffer; otherwise the pixel stages are skipped.
    rc.shade =
        rc.merge.writeMask != 0 || rc.merge.alphaTest || (rc.program && rc.program->Discards());
    rc.lateDepth = rc.merge.alphaTest || (rc.program && rc.program->Discards());
    for (int s = 0; s < D3D_MAX_TEXTURESTAGES; ++s)
        rc.sampler.Configure(s, st.textures[s], st.tss[s]);

    Layout layout = ChooseLayout(vs, st, rc.program, rc.cascade, rc.shade);
    PlacePointSize(vs.points, &layout.varyings);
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
    SetUserClipPlanes(st, vs.program != nullptr, &vp);
    ThreadPool& pool = *queue.pool;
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
    params.clip = DrawClip(st);
    params.cull = st.rs[D3DRS_CULLMODE];
    params.varyings = nvar;
    params.flatMask = st.rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT ? layout.colorMask : 0;

    std::vector<SetupChunk>& chunks = rec.chunks;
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
        const PointDraw outlinePoints = MakePointDraw(st, layout.varyings);
        OutlineDraw outline{st.rs[D3DRS_FILLMODE], params.cull, vs.pretransformed, nvar,
                            params.flatMask,       &vp,         &outlinePoints};
        if (outline.fill != D3DFILL_POINT && outline.fill != D3DFILL_WIREFRAME)
            outline.fill = D3DFILL_SOLID;
        SetupParams outlineParams = params;
        outlineParams.cull = D3DCULL_NONE;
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
                if (outline.fill != D3DFILL_SOLID) {
                    OutlineTriangle(
                        outline, t.data(), verts.data(), screen.data(), outcodes.data(),
                        [&](const ScreenVertex* c) { AddQuad(c, outlineParams, &chunk); });
                    continue;
                }
                uint32_t oa = outcodes[t[0]], ob = outcodes[t[1]], oc = outcodes[t[2]];
                if ((oa | ob | oc) == 0) {
                    add(screen[t[0]], screen[t[1]], screen[t[2]]);
                    continue;
                }
                if (oa & ob & oc) continue;
                ScreenVertex poly[kMaxClipVerts];
                int n = ClipTriangle(verts[t[0]], verts[t[1]], verts[t[2]], vp, nvar, poly);
                // Flat colours are the triangle's first vertex's, also where clipping cut
                // that vertex off and the polygon starts at a new one.
                for (uint64_t flat = params.flatMask; flat && n > 0; flat &= flat - 1) {
                    const int k = __builtin_ctzll(flat);
                    if (k < nvar) poly[0].var[k] = verts[t[0]].var[k] * poly[0].q;
                }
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
            const PointDraw points = MakePointDraw(st, layout.varyings);
            for (uint32_t i : order) {
                ScreenVertex c[4];
                if (usable(i) && !outcodes[i] && ExpandPoint(verts[i], screen[i], points, c))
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
                // In a strip only the last segment's end pixel is its own.
                const bool lastPixel =
                    st.rs[D3DRS_LASTPIXEL] != 0 && (step == 2 || k + 2 == order.size());
                ScreenVertex c[4];
                if (LineQuad(sa, sb, lastPixel, nvar, params.flatMask ? verts[a].var : nullptr,
                             params.flatMask, c))
                    AddQuad(c, qp, &chunks[0]);
            }
        }
    }

    if (call.type != D3DPT_TRIANGLELIST && call.type != D3DPT_TRIANGLESTRIP &&
        call.type != D3DPT_TRIANGLEFAN)
        BinChunk(chunks[0], bandY0, kBandRows, bands);
    rc.chunks = &chunks;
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
    bool selfSampled = false;
    for (int s = 0; s < D3D_MAX_TEXTURESTAGES; ++s)
        if (const Texture* tex = st.textures[s]; tex && (sampled & (1u << s)))
            for (int l = 0; l < tex->Levels(); ++l)
                selfSampled |= tex->Level(l) == target;
    // What the recorded draws will write is read here, and what is known of it below.
    Stream& stream = StreamFor(queue, st, sampled, target, depth, bandY0, bands, selfSampled);
    if (rc.merge.writeMask != 0) target->Widen(touchX0, touchY0, touchX1, touchY1);
    DrawFacts facts;
    facts.sampled = sampled;
    facts.affine = affine;
    facts.selfSampled = selfSampled;
    ChooseDrawPath(st, target, facts, device.SpecialPaths(), &rc, &rec.intPlan);
    ++queue.use.walk[size_t(rc.path.walk)];
    ++queue.use.shade[size_t(rc.path.shade)];
    queue.use.knownLevels += rc.path.pixels == ShadeKnownLevels;

    // Only the bands the triangles reach.
    if (touchY0 >= touchY1) return D3D_OK;
    const int firstBand = std::max(0, (touchY0 - bandY0) / kBandRows);
    const int lastBand = std::min(bands - 1, (touchY1 - 1 - bandY0) / kBandRows);
    if (stream.Empty()) {
        stream.target = target;
        stream.depth = depth;
        stream.bandY0 = bandY0;
        stream.bands = bands;
    }
    std::vector<RasterContext::KnownSeen>& seen = rec.seen;
    if (seen.size() < size_t(bands)) seen.resize(size_t(bands));
    std::fill(seen.begin(), seen.begin() + bands,
              RasterContext::KnownSeen{RasterContext::KnownSeen::Count::None, 0});
    rc.knownSeen = seen.data();
    rec.clipY1 = params.clip.y1;
    if (rc.path.walk == BandWalk::Merged) {
        if (stream.waiting == 0) {
            // Sized here, on the calling thread, so that no worker allocates.
            const size_t blocks = 4 * size_t((target->Width() + 3) / 4);
            if (stream.stash.size() < size_t(bands)) stream.stash.resize(size_t(bands));
            for (MergeStash& band : stream.stash)
                if (band.blocks.size() < blocks) {
                    band.blocks.assign(blocks, MergedBlock{});
                    band.pending.reserve(blocks);
                }
        }
        rc.stash = &stream.stash;
        // The waiting draws so far, then this one.
        for (int d = 0; d < stream.waiting; ++d)
            rec.group[d] = stream.lastWaiting->group[d];
        rec.group[stream.waiting] = &rc;
        rc.waiting = rec.group;
        rc.drawIndex = stream.waiting;
        if (stream.waiting == kMaxWaiting) {
            // Passes through: shaded by the end of its own walk, it leaves nothing waiting.
            rc.passing = true;
        } else {
            ++stream.waiting;
            stream.lastWaiting = &rec;
        }
    } else {
        CloseWaiting(stream);
    }
    auto hold = [&](IUnknown* u) {
        u->AddRef();
        stream.held.push_back(u);
    };
    hold(target);
    if (depth) hold(depth);
    for (int s = 0; s < D3D_MAX_TEXTURESTAGES; ++s)
        if (Texture* tex = st.textures[s]; tex && (sampled & (1u << s))) {
            hold(tex);
            for (int l = 0; l < tex->Levels(); ++l)
                if (!stream.Reads(tex->Level(l))) stream.reads.push_back(tex->Level(l));
        }
    Command command;
    command.draw = &rec;
    command.firstBand = firstBand;
    command.lastBand = lastBand;
    stream.commands.push_back(command);
    stream.draws.push_back(slot);
    guard.kept = true;
    stream.firstBand = std::min(stream.firstBand, firstBand);
    stream.lastBand = std::max(stream.lastBand, lastBand);
    stream.pixels += int64_t(touchX1 - touchX0) * (touchY1 - touchY0);
    // A draw over its own target reads what it writes, and one that may learn the target's
    // known value needs its result now; neither waits.
    uint32_t held;
    const bool adopts = rc.knownStoreFree && !target->KnownValue(&held);
    if (selfSampled || adopts || stream.draws.size() >= kMaxStreamDraws)
        ExecuteStream(queue, stream);
    // A target of unknown contents that this draw filled with one value, wherever its
    // samples were known, takes that value as its known one.
    if (adopts) {
        using Count = RasterContext::KnownSeen::Count;
        Count count = Count::None;
        uint32_t value = 0;
        for (int b = 0; b < bands; ++b) {
            const RasterContext::KnownSeen& band = seen[size_t(b)];
            if (band.count == Count::None) continue;
            if (band.count == Count::Several || (count == Count::One && band.value != value)) {
                count = Count::Several;
                break;
            }
            count = Count::One;
            value = band.value;
        }
        if (count == Count::One) target->Adopt(value);
    }
    return D3D_OK;
}

namespace {

class SoftwareExecution final : public Execution {
  public:
    explicit SoftwareExecution(int threads) {
        m_queue.pool = std::make_unique<ThreadPool>(threads);
    }
    ~SoftwareExecution() override { FlushAll(m_queue); }

    HRESULT Draw(Device& device, const DrawCall& call) override {
        return RecordDraw(device, m_queue, call);
    }
    void Clear(Device& device, const ClearJob& job, const std::vector<ClearRect>& rects) override {
        RecordClear(device, m_queue, job, rects);
    }
    void Flush(const Surface* surface) override {
        if (surface)
            FlushSurfaceOf(m_queue, surface);
        else
            FlushAll(m_queue);
    }
    void SetThreads(int threads) override {
        FlushAll(m_queue);
        m_queue.pool = std::make_unique<ThreadPool>(threads);
    }
    int Threads() const override { return m_queue.pool->Threads(); }

    const PathUse& Use() const { return m_queue.use; }

  private:
    DrawQueue m_queue;
};

} // namespace

std::unique_ptr<Execution> MakeSoftwareExecution(int threads) {
    return std::make_unique<SoftwareExecution>(threads);
}

const PathUse& DrawPathUse(Device& device) {
    static const PathUse none;
    const auto* software = dynamic_cast<const SoftwareExecution*>(&device.Exec());
    return software ? software->Use() : none;
}

void FlushDraws(Device& device) {
    device.Exec().Flush(nullptr);
}

void FlushSurface(Device& device, const Surface* surface) {
    if (surface) device.Exec().Flush(surface);
}

} // namespace bwd3d
