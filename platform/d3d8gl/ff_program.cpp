// Keys of the generated fixed-function programs, and the cache of their sources.
#include "ff_program.h"

#include "clip.h"
#include "state.h"
#include "texture_stages.h"
#include "vertex_stage.h"

#include <cstring>

namespace bwd3d::gl {
namespace {

// FNV-1a over the key's bytes: the keys are plain bytes with no padding left unset.
template <class Key> size_t HashBytes(const Key& k) {
    static_assert(std::is_trivially_copyable_v<Key>);
    unsigned char bytes[sizeof k];
    std::memcpy(bytes, &k, sizeof k);
    uint64_t h = 1469598103934665603ull;
    for (unsigned char b : bytes) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return size_t(h);
}

FfCoordGen GenOf(DWORD tci) {
    switch (tci & 0xffff0000u) {
    case D3DTSS_TCI_CAMERASPACENORMAL:
        return FfCoordGen::Normal;
    case D3DTSS_TCI_CAMERASPACEPOSITION:
        return FfCoordGen::Position;
    case D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR:
        return FfCoordGen::Reflection;
    default:
        return FfCoordGen::Set;
    }
}

} // namespace

// Every member is a byte (or an array or struct of bytes), so no padding holds stray bits.
static_assert(sizeof(FfVertexKey) == 31 + 8 * sizeof(FfVertexKey::Stage));
static_assert(sizeof(FfVertexKey::Stage) == 5);
static_assert(sizeof(CascadeKey) == 1 + 8 * sizeof(CascadeKey::Stage) + 6);
static_assert(sizeof(CascadeKey::Stage) == 15);

FfVertexKey MakeFfVertexKey(const VertexSetup& setup, const DeviceState& st, uint32_t stagesRead) {
    FfVertexKey k;
    k.pretransformed = setup.pretransformed;
    for (const VertexElement& e : setup.elements) {
        if (e.reg == D3DVSDE_POSITION) k.hasPosition = 1;
        if (e.reg == D3DVSDE_NORMAL) k.hasNormal = 1;
        if (e.reg == D3DVSDE_DIFFUSE) k.hasDiffuse = 1;
        if (e.reg == D3DVSDE_SPECULAR) k.hasSpecular = 1;
    }
    const LightingSetup& l = setup.lighting;
    if (l.enabled) {
        k.lighting = 1;
        k.lightCount = uint8_t(l.lightCount);
        for (int i = 0; i < l.lightCount; ++i)
            k.lightType[i] = uint8_t(l.lights[i].type);
        k.diffuseSource = uint8_t(l.diffuseSource);
        k.ambientSource = uint8_t(l.ambientSource);
        k.specularSource = uint8_t(l.specularSource);
        k.emissiveSource = uint8_t(l.emissiveSource);
        k.specular = l.specular;
    }
    const FogSetup& f = setup.fog;
    k.fogKind = uint8_t(f.kind);
    if (f.kind == FogKind::Vertex && f.mode != D3DFOG_NONE && !setup.pretransformed) {
        k.vertexFog = uint8_t(f.mode);
        k.fogRange = f.range;
    }
    if (f.kind == FogKind::Table) k.tableW = f.wDistance;
    if (!setup.pretransformed) {
        // As the software device clips: in clip space, where the planes (given in world space)
        // can be taken there at all.
        Viewport vp{};
        SetUserClipPlanes(st, false, &vp);
        k.clipPlanes = uint8_t(vp.userPlanes);
    }
    k.flatColors = st.rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
    k.diffuseOut = (setup.outputs & kOutDiffuse) != 0;
    k.specularOut = (setup.outputs & kOutSpecular) != 0;
    for (int s = 0; s < 8; ++s) {
        FfVertexKey::Stage& ks = k.stage[s];
        if (!((stagesRead >> s) & 1)) continue;
        if (setup.perStageCoords) {
            if (!(setup.outputs & (kOutTex0 << s))) continue;
            const VertexSetup::StageCoords& sc = setup.stageCoords[s];
            ks.gen = sc.gen ? GenOf(sc.gen) : FfCoordGen::Set;
            ks.set = ks.gen == FfCoordGen::Set ? uint8_t(sc.set) : 0;
            ks.in = ks.gen == FfCoordGen::Set ? uint8_t(setup.sourceComponents[sc.set]) : 3;
            ks.transform = sc.transform ? uint8_t(sc.count) : 0;
            ks.count = uint8_t(setup.texComponents[s]);
        } else {
            const int set = CoordinateSetOfStage(setup, st, s);
            if (!(setup.outputs & (kOutTex0 << set))) continue;
            ks.gen = FfCoordGen::Set;
            ks.set = uint8_t(set);
            ks.in = ks.count = uint8_t(setup.texComponents[set]);
        }
    }
    // The camera-space vertex, for what reads it here: lighting, vertex fog, generated
    // coordinates of the stages kept.
    bool generated = false;
    for (const FfVertexKey::Stage& ks : k.stage)
        generated |= ks.gen != FfCoordGen::None && ks.gen != FfCoordGen::Set;
    k.eyeSpace = setup.eyeSpace && (k.lighting || k.vertexFog || generated);
    if (!k.eyeSpace) k.hasNormal = 0;
    if (k.eyeSpace) {
        k.localViewer = l.localViewer;
        k.normalize = l.normalize;
    }
    return k;
}

uint32_t CascadeStagesRead(const Cascade& c, const DeviceState& st) {
    uint32_t read = 0;
    for (int s = 0; s < c.count; ++s)
        if (((c.stagesSampled >> s) & 1) && st.textures[s]) read |= 1u << s;
    return read;
}

CascadeKey MakeCascadeKey(const Cascade& c, const DeviceState& st, uint32_t programOutputs) {
    CascadeKey k;
    k.count = uint8_t(c.count);
    for (int s = 0; s < c.count; ++s) {
        const StageOp& op = c.ops[s];
        CascadeKey::Stage& ks = k.stage[s];
        ks.colorOp = uint8_t(op.colorOp);
        ks.alphaOp = uint8_t(op.alphaOp);
        for (int a = 0; a < 3; ++a) {
            ks.colorArg[a] = uint8_t(op.colorArg[a] & 0xff);
            ks.alphaArg[a] = uint8_t(op.alphaArg[a] & 0xff);
        }
        ks.temp = op.result == D3DTA_TEMP;
        // What only a sampled stage (or a bump stage) reads stays out of the others' keys, so
        // that a texture left bound on an unread stage costs no program of its own.
        ks.sampled = (c.stagesSampled >> s) & 1;
        ks.textured = ks.sampled && st.textures[s] != nullptr;
        ks.projected = ks.sampled && ((c.projected >> s) & 1);
        ks.coords = ks.projected ? uint8_t(c.coordComponents[s]) : 2;
        const bool bump =
            op.colorOp == D3DTOP_BUMPENVMAP || op.colorOp == D3DTOP_BUMPENVMAPLUMINANCE;
        ks.signedBump = bump && ((c.signedBump >> s) & 1);
        ks.cube = ks.textured && ((c.cubeStages >> s) & 1);
    }
    k.specularAdd = c.specularAdd;
    k.flatColors = st.rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
    k.fogKind = uint8_t(c.fog.kind);
    if (c.fog.kind == FogKind::Table) k.fogMode = uint8_t(c.fog.mode);
    if (programOutputs != kFixedFunctionOutputs) {
        // A factor of 1 leaves the saturated colour as it is: no fog.
        if (c.fog.kind == FogKind::Vertex && !(programOutputs & kOutFog))
            k.fogKind = uint8_t(FogKind::None);
        if (c.fog.kind == FogKind::Table) k.fogFromPosition = c.fog.wDistance ? 1 : 2;
    }
    const DWORD func = st.rs[D3DRS_ALPHAFUNC];
    // Functions outside NEVER..ALWAYS pass every pixel, as ALWAYS does.
    if (st.rs[D3DRS_ALPHATESTENABLE] && func >= D3DCMP_NEVER && func < D3DCMP_ALWAYS)
        k.alphaFunc = uint8_t(func);
    return k;
}

bool CascadeNeedsShapes(const Cascade& c) {
    const uint32_t used = (1u << c.count) - 1u;
    return (c.volumeStages & c.stagesSampled & used) != 0;
}

size_t FfKeyHash::operator()(const FfVertexKey& k) const {
    return HashBytes(k);
}

size_t FfKeyHash::operator()(const CascadeKey& k) const {
    return HashBytes(k);
}

const std::string& FfSourceCache::Vertex(const FfVertexKey& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = vertex_.find(key);
    if (it == vertex_.end()) it = vertex_.emplace(key, GenerateFixedFunctionVertexGlsl(key)).first;
    return it->second;
}

const std::string& FfSourceCache::Cascade(const CascadeKey& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = cascade_.find(key);
    if (it == cascade_.end()) it = cascade_.emplace(key, GenerateCascadeGlsl(key)).first;
    return it->second;
}

size_t FfSourceCache::VertexCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return vertex_.size();
}

size_t FfSourceCache::CascadeCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cascade_.size();
}

} // namespace bwd3d::gl
