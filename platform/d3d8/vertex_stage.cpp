#include "vertex_stage.h"

#include "clip.h"
#include "device.h"
#include "pipeline.h"
#include "vertex_declaration.h"
#include "vs_program.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace bwd3d {

// The registers of Direct3D 8's fixed-function declaration (D3DVSDE_*).
constexpr int kRegPosition = D3DVSDE_POSITION;
constexpr int kRegDiffuse = D3DVSDE_DIFFUSE;
constexpr int kRegSpecular = D3DVSDE_SPECULAR;
constexpr int kRegTex0 = D3DVSDE_TEXCOORD0;

bool ElementsForFvf(DWORD fvf, std::vector<VertexElement>* out, int texComponents[8],
                    UINT* stride) {
    out->clear();
    int offset = 0;
    DWORD pos = fvf & D3DFVF_POSITION_MASK;
    switch (pos) {
    case 0:
        break;
    case D3DFVF_XYZ:
        out->push_back({0, kRegPosition, D3DVSDT_FLOAT3, offset});
        offset += 12;
        break;
    case D3DFVF_XYZRHW:
        out->push_back({0, kRegPosition, D3DVSDT_FLOAT4, offset});
        offset += 16;
        break;
    default: {
        // XYZB1..XYZB5: the blend weights follow the position; vertex blending is not done.
        int betas = int((pos - D3DFVF_XYZB1) / 2) + 1;
        out->push_back({0, kRegPosition, D3DVSDT_FLOAT3, offset});
        offset += 12 + 4 * betas;
        break;
    }
    }
    if (fvf & D3DFVF_NORMAL) {
        out->push_back({0, D3DVSDE_NORMAL, D3DVSDT_FLOAT3, offset});
        offset += 12;
    }
    if (fvf & D3DFVF_PSIZE) {
        out->push_back({0, D3DVSDE_PSIZE, D3DVSDT_FLOAT1, offset});
        offset += 4;
    }
    if (fvf & D3DFVF_DIFFUSE) {
        out->push_back({0, kRegDiffuse, D3DVSDT_D3DCOLOR, offset});
        offset += 4;
    }
    if (fvf & D3DFVF_SPECULAR) {
        out->push_back({0, kRegSpecular, D3DVSDT_D3DCOLOR, offset});
        offset += 4;
    }
    int sets = int((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
    if (sets > 8) return false;
    for (int i = 0; i < 8; ++i)
        texComponents[i] = 0;
    for (int i = 0; i < sets; ++i) {
        int code = int((fvf >> (16 + 2 * i)) & 3);
        static const int kComponents[4] = {2, 3, 4, 1};
        int n = kComponents[code];
        texComponents[i] = n;
        out->push_back({0, kRegTex0 + i, D3DVSDT_FLOAT1 + (n - 1), offset});
        offset += 4 * n;
    }
    if (fvf & (D3DFVF_RESERVED0 | D3DFVF_RESERVED2)) return false;
    *stride = UINT(offset);
    return true;
}

static void Multiply(const D3DMATRIX& a, const D3DMATRIX& b, float out[4][4]) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += a.m[i][k] * b.m[k][j];
            out[i][j] = s;
        }
}

bool BuildVertexSetup(const Device& device, const DrawCall& call, UINT firstVertex,
                      UINT vertexCount, VertexSetup* out, std::string* error) {
    const DeviceState& st = device.State();
    DWORD vs = st.vertexShader;
    if (vs & 1) {
        const VertexShaderObject* shader = device.VertexShaderFor(vs);
        if (!shader) {
            *error = "no vertex shader";
            return false;
        }
        out->elements = shader->elements;
        out->program = shader->program.get();
        for (int i = 0; i < 8; ++i)
            out->texComponents[i] = 0;
        for (const VertexElement& e : shader->elements) {
            if (e.reg >= kRegTex0 && e.reg < kRegTex0 + 8) {
                static const int kComponents[8] = {1, 2, 3, 4, 4, 4, 2, 4};
                out->texComponents[e.reg - kRegTex0] = kComponents[e.type];
            }
        }
    } else {
        UINT stride = 0;
        if (!ElementsForFvf(vs, &out->elements, out->texComponents, &stride)) {
            *error = "unreadable vertex format";
            return false;
        }
        out->pretransformed = (vs & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW;
    }
    out->points = MakePointSizing(st, call.type, out->pretransformed, out->program != nullptr);
    if (out->program) {
        out->outputs = out->program->WrittenOutputs();
        out->fog = MakeFogSetup(st);
        if (out->fog.kind != FogKind::None) out->outputs |= kOutSpecular;
    } else {
        uint32_t o = kOutPos;
        for (const VertexElement& e : out->elements) {
            if (e.reg == kRegDiffuse) o |= kOutDiffuse;
            if (e.reg == kRegSpecular) o |= kOutSpecular;
            if (e.reg >= kRegTex0 && e.reg < kRegTex0 + 8) o |= kOutTex0 << (e.reg - kRegTex0);
        }
        out->lighting.enabled = false;
        out->eyeSpace = false;
        if (!out->pretransformed) {
            BuildLighting(device, (o & kOutDiffuse) != 0, (o & kOutSpecular) != 0, &out->lighting);
            // Lit vertices get both colours from the lighting equations.
            if (out->lighting.enabled) o |= kOutDiffuse | kOutSpecular;
            out->eyeSpace = out->lighting.enabled;
        }
        out->fog = MakeFogSetup(st);
        if (out->fog.kind != FogKind::None) {
            o |= kOutSpecular;
            if (out->fog.kind == FogKind::Vertex && out->fog.mode != D3DFOG_NONE &&
                !out->pretransformed)
                out->eyeSpace = true;
        }
        out->perStageCoords = false;
        if (!out->pretransformed) {
            for (int s = 0; s < 8; ++s) {
                const DWORD tci = st.tss[s][D3DTSS_TEXCOORDINDEX];
                const DWORD ttf = st.tss[s][D3DTSS_TEXTURETRANSFORMFLAGS];
                if ((tci & 0xffff0000u) != 0 || (ttf & 0xff) != 0) out->perStageCoords = true;
            }
        }
        if (out->perStageCoords) {
            // Each stage's coordinates are worked out on their own: what it generates or reads,
            // through its texture transform.
            int* components = out->sourceComponents;
            std::copy(out->texComponents, out->texComponents + 8, components);
            const uint32_t sets = o;
            o &= ~(0xffu * kOutTex0);
            for (int s = 0; s < 8; ++s) {
                VertexSetup::StageCoords& sc = out->stageCoords[s];
                const DWORD tci = st.tss[s][D3DTSS_TEXCOORDINDEX];
                const DWORD ttf = st.tss[s][D3DTSS_TEXTURETRANSFORMFLAGS] & 0xff;
                sc.set = int(tci & 7);
                sc.gen = tci & 0xffff0000u;
                const bool generated = sc.gen == D3DTSS_TCI_CAMERASPACENORMAL ||
                                       sc.gen == D3DTSS_TCI_CAMERASPACEPOSITION ||
                                       sc.gen == D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR;
                if (!generated) sc.gen = 0;
                const bool has = generated || (sets & (kOutTex0 << sc.set));
                if (!has) {
                    out->texComponents[s] = 0;
                    continue;
                }
                const int in = generated ? 3 : components[sc.set];
                sc.transform = ttf >= 1 && ttf <= 4;
                sc.count = sc.transform ? int(ttf) : in;
                std::memcpy(sc.m, st.textureTransform[s].m, sizeof sc.m);
                out->texComponents[s] = sc.count;
                o |= kOutTex0 << s;
                if (generated) out->eyeSpace = true;
            }
        }
        if (out->points.scale && out->points.enabled) out->eyeSpace = true;
        out->outputs = o;
        Multiply(st.world, st.view, out->wvp);
        D3DMATRIX wv;
        std::memcpy(wv.m, out->wvp, sizeof wv.m);
        Multiply(wv, st.projection, out->wvp);
    }
    if (out->points.enabled && st.rs[D3DRS_POINTSPRITEENABLE]) {
        // Sprites make coordinates for every stage, whatever the vertices carry.
        out->outputs |= 0xffu * kOutTex0;
        for (int& n : out->texComponents)
            n = std::max(n, 2);
    }
    out->constants = st.vsConst;
    for (int s = 0; s < kMaxStreams; ++s) {
        StreamSource& src = out->streams[s];
        if (s == 0 && call.upData) {
            src.data = call.upData;
            src.bytes = call.upBytes;
            src.stride = call.upStride;
        } else if (st.streams[s]) {
            src.data = st.streams[s]->Data();
            src.bytes = st.streams[s]->Size();
            src.stride = st.strides[s];
        }
    }
    if (vertexCount == 0) return true;
    uint64_t last = uint64_t(firstVertex) + vertexCount - 1;
    for (const VertexElement& e : out->elements) {
        const StreamSource& src = out->streams[e.stream];
        if (!src.data) {
            *error = "a stream the declaration reads is not set";
            return false;
        }
        uint64_t end = last * src.stride + uint64_t(e.offset) + uint64_t(DeclTypeBytes(e.type));
        if (end > src.bytes) {
            *error = "the draw reads past the end of a vertex stream";
            return false;
        }
    }
    return true;
}

// Decodes one element into v, after the defaults (0, 0, 0, 1) for what the type lacks.
static inline void Decode(int type, const uint8_t* p, float v[4]) {
    v[0] = 0.f;
    v[1] = 0.f;
    v[2] = 0.f;
    v[3] = 1.f;
    switch (type) {
    case D3DVSDT_FLOAT4:
        std::memcpy(v, p, 16);
        break;
    case D3DVSDT_FLOAT3:
        std::memcpy(v, p, 12);
        break;
    case D3DVSDT_FLOAT2:
        std::memcpy(v, p, 8);
        break;
    case D3DVSDT_FLOAT1:
        std::memcpy(v, p, 4);
        break;
    case D3DVSDT_D3DCOLOR: {
        // Stored as B, G, R, A bytes; x takes red.
        v[0] = float(p[2]) * (1.f / 255.f);
        v[1] = float(p[1]) * (1.f / 255.f);
        v[2] = float(p[0]) * (1.f / 255.f);
        v[3] = float(p[3]) * (1.f / 255.f);
        break;
    }
    case D3DVSDT_UBYTE4:
        for (int i = 0; i < 4; ++i)
            v[i] = float(p[i]);
        break;
    case D3DVSDT_SHORT2:
    case D3DVSDT_SHORT4: {
        int n = type == D3DVSDT_SHORT2 ? 2 : 4;
        for (int i = 0; i < n; ++i) {
            int16_t s;
            std::memcpy(&s, p + 2 * i, 2);
            v[i] = float(s);
        }
        break;
    }
    default:
        break;
    }
}

static inline float Sat(float x) {
    // NaN becomes 0 so that a broken colour cannot reach the integer conversions. Written as
    // two selects (minss, then a mask) rather than nested branches.
    const float upper = x < 1.f ? x : 1.f;
    return x > 0.f ? upper : 0.f;
}

namespace {

// Where a shaded vertex's values come from. A register is decoded from the last element that
// names it (each element's decode starts from the defaults), or holds (0, 0, 0, 1).
struct Fetch {
    const uint8_t* data; // the element's first byte in the draw's first vertex
    size_t stride;
    int type;
    int slot; // the register (or value) it fills
};

// One float of a ClipVertex: pos[0..3] then var[0..]; taken from component `from` of the
// shaded values, or the constant `value` when from < 0.
struct Put {
    int to;
    int from;
    float value;
    bool saturate;
};

// What a slice of vertices copies into its ClipVertex records, in the order Pack did.
struct PutList {
    Put items[4 + kMaxVaryings];
    int count = 0;
    void Add(int to, int from, float value, bool saturate) {
        items[count++] = Put{to, from, value, saturate};
    }
};

// The puts for a vertex whose position, colours and coordinate sets come out of `component`:
// it returns the source of component c of an output (0 pos, 1 diffuse, 2 specular, 3 + n
// texture set n, kPutPointSize the size), or -1 when that output keeps its default.
constexpr int kPutPointSize = 11;

template <class F> void BuildPuts(const VaryingLayout& layout, F component, PutList* puts) {
    static const float kDefaults[3][4] = {{0, 0, 0, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}};
    auto add = [&](int to, int output, int c, bool saturate) {
        int from = component(output, c);
        float value = output < 3                ? kDefaults[output][c]
                      : output == kPutPointSize ? 1.f
                                                : (c == 3 ? 1.f : 0.f);
        puts->Add(to, from, value, saturate);
    };
    for (int c = 0; c < 4; ++c)
        add(c, 0, c, false);
    if (layout.diffuse >= 0)
        for (int c = 0; c < 4; ++c)
            add(4 + layout.diffuse + c, 1, c, true);
    if (layout.specular >= 0)
        for (int c = 0; c < 4; ++c)
            add(4 + layout.specular + c, 2, c, true);
    for (int t = 0; t < 8; ++t) {
        if (layout.tex[t] < 0) continue;
        // A set sharing an earlier one's varying (the same values) is put there once.
        bool shared = false;
        for (int u = 0; u < t; ++u)
            shared |= layout.tex[u] == layout.tex[t];
        if (shared) continue;
        for (int c = 0; c < layout.texComponents[t]; ++c)
            add(4 + layout.tex[t] + c, 3 + t, c, false);
    }
    if (layout.pointSize >= 0) add(4 + layout.pointSize, kPutPointSize, 0, false);
}

inline void Store(const PutList& puts, const float* values, ClipVertex* cv, int from = 0) {
    for (int i = from; i < puts.count; ++i) {
        const Put& p = puts.items[i];
        float v = p.from >= 0 ? values[p.from] : p.value;
        if (p.saturate) v = Sat(v);
        if (p.to < 4)
            cv->pos[p.to] = v;
        else
            cv->var[p.to - 4] = v;
    }
}

// All but the position, which the first four puts describe.
inline void StoreVaryings(const PutList& puts, const float* values, ClipVertex* cv) {
    Store(puts, values, cv, 4);
}

// An element as x, y, z, w, the values Decode gives, loaded lane by lane so that no wide load
// waits on narrow stores.
inline __m128 DecodePosition(int type, const uint8_t* p) {
    float x, y, z, w;
    switch (type) {
    case D3DVSDT_FLOAT3:
        std::memcpy(&x, p, 4);
        std::memcpy(&y, p + 4, 4);
        std::memcpy(&z, p + 8, 4);
        return _mm_setr_ps(x, y, z, 1.f);
    case D3DVSDT_FLOAT4:
        return _mm_loadu_ps(reinterpret_cast<const float*>(p));
    case D3DVSDT_FLOAT2:
        std::memcpy(&x, p, 4);
        std::memcpy(&y, p + 4, 4);
        return _mm_setr_ps(x, y, 0.f, 1.f);
    default: {
        float v[4];
        Decode(type, p, v);
        x = v[0], y = v[1], z = v[2], w = v[3];
        return _mm_setr_ps(x, y, z, w);
    }
    }
}

// Values of the fixed-function path: 0 position, 1 diffuse, 2 specular, 3 + n texture set n,
// then the normal.
constexpr int kNormalValue = 11;
constexpr int kStageValue0 = 12; // then the coordinates each stage reads, when per stage
constexpr int kPointSizeValue = 20;
constexpr int kFixedValues = 21;

// The coordinates each stage reads (values[kStageValue0 + stage]): generated in camera space
// or taken from the vertex's set, through the stage's texture transform. A vector shorter than
// four goes through the 4 by 4 matrix with a 1 after its last component and 0s beyond, so a
// two-component set is translated by the third row, as Direct3D does.
void StageCoordinates(const VertexSetup& setup, const EyeVertex& eye, float (*values)[4]) {
    for (int s = 0; s < 8; ++s) {
        if (!(setup.outputs & (kOutTex0 << s))) continue;
        const VertexSetup::StageCoords& sc = setup.stageCoords[s];
        float in[4] = {0.f, 0.f, 0.f, 0.f};
        int n = 3;
        const float* nrm = eye.normal;
        switch (sc.gen) {
        case D3DTSS_TCI_CAMERASPACENORMAL:
            std::memcpy(in, nrm, 12);
            break;
        case D3DTSS_TCI_CAMERASPACEPOSITION:
            std::memcpy(in, eye.position, 12);
            break;
        case D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR: {
            // The view ray off the surface: R = I - 2 (N . I) N, I from the eye to the vertex.
            float i[3] = {0.f, 0.f, 1.f};
            if (setup.lighting.localViewer) {
                const float* e = eye.position;
                const float len = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
                if (len > 0.f)
                    for (int k = 0; k < 3; ++k)
                        i[k] = e[k] / len;
            }
            const float d = nrm[0] * i[0] + nrm[1] * i[1] + nrm[2] * i[2];
            for (int k = 0; k < 3; ++k)
                in[k] = i[k] - 2.f * d * nrm[k];
            break;
        }
        default:
            // The vertex's own components, as many as its declaration gives.
            std::memcpy(in, values[3 + sc.set], 16);
            n = setup.sourceComponents[sc.set];
            for (int k = n; k < 4; ++k)
                in[k] = 0.f;
            break;
        }
        float* out = values[kStageValue0 + s];
        if (!sc.transform) {
            std::memcpy(out, in, 16);
            continue;
        }
        if (n < 4) in[n] = 1.f;
        for (int k = 0; k < 4; ++k)
            out[k] =
                in[0] * sc.m[0][k] + in[1] * sc.m[1][k] + in[2] * sc.m[2][k] + in[3] * sc.m[3][k];
    }
}

// Table fog carries its distance unsaturated in the specular alpha.
void KeepFogDistance(const FogSetup& fog, const VaryingLayout& layout, PutList* puts) {
    if (fog.kind != FogKind::Table || layout.specular < 0) return;
    for (int i = 0; i < puts->count; ++i)
        if (puts->items[i].to == 4 + layout.specular + 3) puts->items[i].saturate = false;
}

// The table-fog distance of a vertex from its clip-space position (or, pretransformed, its
// screen z and 1/w).
inline float TableFogDistance(const FogSetup& fog, const float p[4], bool pretransformed) {
    if (pretransformed) return fog.wDistance && p[3] != 0.f ? 1.f / p[3] / fog.distanceScale : p[2];
    if (fog.wDistance) return p[3] / fog.distanceScale;
    return p[3] != 0.f ? p[2] / p[3] : p[2];
}

// The fixed-function transform: the position through world * view * projection (or as it
// is, pretransformed), the colours and coordinate sets straight from their registers.
void ShadeFixed(const VertexSetup& setup, const VaryingLayout& layout, UINT first, UINT count,
                ClipVertex* out) {
    // Values: 0 position, 1 diffuse, 2 specular, 3 + n texture set n.
    auto valueOf = [](int reg) {
        if (reg == kRegPosition) return 0;
        if (reg == kRegDiffuse) return 1;
        if (reg == kRegSpecular) return 2;
        if (reg >= kRegTex0 && reg < kRegTex0 + 8) return 3 + reg - kRegTex0;
        if (reg == D3DVSDE_NORMAL) return kNormalValue;
        if (reg == D3DVSDE_PSIZE) return kPointSizeValue;
        return -1; // read by nothing in the fixed-function pipeline
    };
    const bool lit = setup.lighting.enabled;
    const FogSetup& fog = setup.fog;
    const bool vertexFog =
        fog.kind == FogKind::Vertex && fog.mode != D3DFOG_NONE && !setup.pretransformed;
    const bool tableFog = fog.kind == FogKind::Table;
    auto carried = [&](int value) {
        switch (value) {
        case 0:
            return true;
        case 1:
            return (setup.outputs & kOutDiffuse) != 0;
        case 2:
            return (setup.outputs & kOutSpecular) != 0;
        case kNormalValue:
            return setup.eyeSpace;
        case kPointSizeValue:
            return layout.pointSize >= 0;
        default:
            // Per stage, every coordinate set the vertex has may feed a stage.
            if (setup.perStageCoords) return value < kNormalValue;
            return (setup.outputs & (kOutTex0 << (value - 3))) != 0;
        }
    };
    // Only the last element naming a value counts: each decode starts from the defaults.
    int lastFetch[kFixedValues];
    for (int& f : lastFetch)
        f = -1;
    const int nelements = int(setup.elements.size());
    for (int i = 0; i < nelements; ++i) {
        int value = valueOf(setup.elements[size_t(i)].reg);
        if (value >= 0) lastFetch[value] = i;
    }
    Fetch fetches[kFixedValues];
    int nfetch = 0;
    Fetch position{nullptr, 0, 0, 0};
    for (int value = 0; value < kFixedValues; ++value) {
        if (lastFetch[value] < 0) continue;
        const VertexElement& e = setup.elements[size_t(lastFetch[value])];
        const StreamSource& s = setup.streams[e.stream];
        Fetch f{s.data + size_t(first) * s.stride + size_t(e.offset), s.stride, e.type, value};
        if (value == 0)
            position = f;
        else if (carried(value))
            fetches[nfetch++] = f;
    }
    // The position goes straight into ClipVertex::pos; the puts after it take the rest.
    PutList puts;
    BuildPuts(
        layout,
        [&](int value, int c) {
            if (value == kPutPointSize) return kPointSizeValue * 4;
            if (value >= 3 && setup.perStageCoords)
                return (setup.outputs & (kOutTex0 << (value - 3)))
                           ? (kStageValue0 + value - 3) * 4 + c
                           : -1;
            return carried(value) ? value * 4 + c : -1;
        },
        &puts);
    KeepFogDistance(fog, layout, &puts);
    float values[kFixedValues][4];
    for (int value = 1; value < kFixedValues; ++value)
        if (lastFetch[value] < 0) {
            values[value][0] = values[value][1] = values[value][2] = 0.f;
            values[value][3] = 1.f;
        }
    const __m128 row0 = _mm_loadu_ps(setup.wvp[0]), row1 = _mm_loadu_ps(setup.wvp[1]);
    const __m128 row2 = _mm_loadu_ps(setup.wvp[2]), row3 = _mm_loadu_ps(setup.wvp[3]);
    const bool transform = !setup.pretransformed;
    const bool hasDiffuse = lastFetch[1] >= 0, hasSpecular = lastFetch[2] >= 0;
    const bool pointSize = layout.pointSize >= 0;
    const bool ownFogFactor = fog.kind == FogKind::Vertex && fog.mode == D3DFOG_NONE;
    for (UINT k = 0; k < count; ++k) {
        ClipVertex& cv = out[k];
        __m128 p = position.data
                       ? DecodePosition(position.type, position.data + size_t(k) * position.stride)
                       : _mm_setr_ps(0.f, 0.f, 0.f, 1.f);
        const __m128 p0 = p;
        if (transform) {
            // ((x * row0 + y * row1) + z * row2) + w * row3, lane by lane as the scalar sum.
            __m128 x = _mm_shuffle_ps(p, p, 0x00), y = _mm_shuffle_ps(p, p, 0x55);
            __m128 z = _mm_shuffle_ps(p, p, 0xaa), w = _mm_shuffle_ps(p, p, 0xff);
            p = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, row0), _mm_mul_ps(y, row1)),
                                      _mm_mul_ps(z, row2)),
                           _mm_mul_ps(w, row3));
        }
        for (int i = 0; i < nfetch; ++i) {
            const Fetch& f = fetches[i];
            Decode(f.type, f.data + size_t(k) * f.stride, values[f.slot]);
        }
        if (pointSize)
            values[kPointSizeValue][0] =
                lastFetch[kPointSizeValue] >= 0 ? values[kPointSizeValue][0] : setup.points.size;
        if (setup.eyeSpace) {
            float object[4];
            _mm_storeu_ps(object, p0);
            EyeVertex eye;
            ToEye(setup.lighting, object, values[kNormalValue], &eye);
            if (pointSize && setup.points.scale)
                values[kPointSizeValue][0] =
                    ScaledPointSize(setup.points, values[kPointSizeValue][0], eye.position);
            if (lit) {
                float diffuse[4], specular[4];
                LightVertex(setup.lighting, eye, hasDiffuse ? values[1] : nullptr,
                            hasSpecular ? values[2] : nullptr, diffuse, specular);
                // Fog without a vertex mode weighs by the vertex's own specular alpha, lit or
                // not: lighting makes the colours, not the fog factor.
                if (ownFogFactor) specular[3] = hasSpecular ? values[2][3] : 1.f;
                std::memcpy(values[1], diffuse, sizeof diffuse);
                std::memcpy(values[2], specular, sizeof specular);
            }
            if (setup.perStageCoords) StageCoordinates(setup, eye, values);
            if (vertexFog) {
                const float* e = eye.position;
                const float d =
                    fog.range ? std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]) : e[2];
                values[2][3] = FogFactor(fog.mode, d, fog.start, fog.end, fog.density);
            }
        }
        if (setup.perStageCoords && !setup.eyeSpace) StageCoordinates(setup, EyeVertex{}, values);
        _mm_storeu_ps(cv.pos, p);
        if (tableFog) {
            float clip[4];
            _mm_storeu_ps(clip, p);
            values[2][3] = TableFogDistance(fog, clip, setup.pretransformed);
        }
        StoreVaryings(puts, &values[0][0], &cv);
    }
}

// Where put `to` lands in a vertex: the position's four floats, then the varyings.
inline float* Field(ClipVertex& cv, int to) {
    return to < 4 ? cv.pos + to : cv.var + (to - 4);
}

// Sat over four lanes, as the scalar selects make it: min(x, 1) keeps x only when x < 1, and
// the mask of x > 0 is false for NaN.
inline __m128 Sat4(__m128 x) {
    const __m128 upper = _mm_min_ps(x, _mm_set1_ps(1.f));
    return _mm_and_ps(_mm_cmpgt_ps(x, _mm_setzero_ps()), upper);
}

// Copies the outputs of n lanes of a batch (component c of slot s at regs[(s * 4 + c) *
// kBatch + lane]) into their vertices. Four puts by four lanes are taken at a time and turned
// round in registers, so that each vertex gets its values in whole vectors, in the order of
// its fields, rather than one scattered float per put and lane.
void PackBatch(const PutList& puts, const float* regs, int n, ClipVertex* cv) {
    int l = 0;
    for (; l + 4 <= n; l += 4) {
        int i = 0;
        for (; i < puts.count; i += 4) {
            const int k = std::min(4, puts.count - i);
            __m128 r[4];
            for (int j = 0; j < 4; ++j) {
                if (j >= k) {
                    r[j] = _mm_setzero_ps();
                    continue;
                }
                const Put& p = puts.items[i + j];
                if (p.from < 0) {
                    r[j] = _mm_set1_ps(p.saturate ? Sat(p.value) : p.value);
                } else {
                    r[j] = _mm_loadu_ps(regs + p.from + l);
                    if (p.saturate) r[j] = Sat4(r[j]);
                }
            }
            _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
            const int to = puts.items[i].to;
            // Four fields side by side, all in the position or all among the varyings.
            const bool run = k == 4 && puts.items[i + 1].to == to + 1 &&
                             puts.items[i + 2].to == to + 2 && puts.items[i + 3].to == to + 3 &&
                             (to >= 4 || to == 0);
            for (int m = 0; m < 4; ++m) {
                if (run) {
                    _mm_storeu_ps(Field(cv[l + m], to), r[m]);
                    continue;
                }
                alignas(16) float lane[4];
                _mm_store_ps(lane, r[m]);
                for (int j = 0; j < k; ++j)
                    *Field(cv[l + m], puts.items[i + j].to) = lane[j];
            }
        }
    }
    for (; l < n; ++l)
        for (int i = 0; i < puts.count; ++i) {
            const Put& p = puts.items[i];
            const float v = p.from < 0 ? p.value : regs[p.from + l];
            *Field(cv[l], p.to) = p.saturate ? Sat(v) : v;
        }
}

// A vertex program over batches of vs::kBatch vertices, decoded from the streams straight into
// the batch's registers and packed straight out of them.
void ShadeProgram(const VertexSetup& setup, const vs::Program& program, const VaryingLayout& layout,
                  UINT first, UINT count, ClipVertex* out) {
    using vs::kBatch;
    // The last element naming each register the program reads.
    Fetch fetches[16];
    int nfetch = 0;
    uint32_t fetched = 0;
    for (int r = 0; r < D3DVS_INPUTREG_MAX_V1_1; ++r) {
        if (!(program.inputsRead & (1u << r))) continue;
        const VertexElement* last = nullptr;
        for (const VertexElement& e : setup.elements)
            if (e.reg == r) last = &e;
        if (!last) continue;
        const StreamSource& s = setup.streams[last->stream];
        fetches[nfetch++] = Fetch{s.data + size_t(first) * s.stride + size_t(last->offset),
                                  s.stride, last->type, vs::kInput0 + r};
        fetched |= 1u << r;
    }
    // Outputs the program does not write keep their defaults.
    uint8_t written[11] = {};
    for (const vs::Program::Output& o : program.outputs) {
        if (o.slot == vs::kOutPos) written[0] = o.mask;
        if (o.slot == vs::kOutColor0) written[1] = o.mask;
        if (o.slot == vs::kOutColor0 + 1) written[2] = o.mask;
        if (o.slot >= vs::kOutTex0 && o.slot < vs::kOutTex0 + 8)
            written[3 + o.slot - vs::kOutTex0] = o.mask;
    }
    static const int kSlotOf[3] = {vs::kOutPos, vs::kOutColor0, vs::kOutColor0 + 1};
    bool fogWritten = false, pointSizeWritten = false;
    for (const vs::Program::Output& o : program.outputs) {
        fogWritten |= o.slot == vs::kOutFog && (o.mask & 1);
        pointSizeWritten |= o.slot == vs::kOutPointSize && (o.mask & 1);
    }
    const FogSetup& fog = setup.fog;
    PutList puts;
    BuildPuts(
        layout,
        [&](int value, int c) {
            // With fog on, the specular alpha carries oFog.x (vertex fog; 1, no fog, when the
            // program does not write it) or the table-fog distance, put in oFog.y below.
            if (value == 2 && c == 3 && fog.kind == FogKind::Vertex)
                return fogWritten ? vs::kOutFog * 4 * kBatch : -2;
            if (value == 2 && c == 3 && fog.kind == FogKind::Table)
                return (vs::kOutFog * 4 + 1) * kBatch;
            if (value == kPutPointSize)
                return pointSizeWritten ? vs::kOutPointSize * 4 * kBatch : -3;
            if (!(written[value] & (1 << c))) return -1;
            int slot = value < 3 ? kSlotOf[value] : vs::kOutTex0 + value - 3;
            return (slot * 4 + c) * kBatch;
        },
        &puts);
    for (int i = 0; i < puts.count; ++i) {
        if (puts.items[i].from == -2) puts.items[i] = Put{puts.items[i].to, -1, 1.f, false};
        // Without oPts a point takes D3DRS_POINTSIZE.
        if (puts.items[i].from == -3)
            puts.items[i] = Put{puts.items[i].to, -1, setup.points.size, false};
    }
    KeepFogDistance(fog, layout, &puts);

    float merged[vs::kConstCount][4];
    const float(*consts)[4] = program.Constants(setup.constants, merged);
    vs::Batch b;
    // Spread once for the slice's batches; a program reading more constants than the table
    // holds splats them instruction by instruction instead.
    constexpr size_t kSpread = 16;
    alignas(64) float spread[kSpread][4][kBatch];
    if (program.spreadRegs.size() <= kSpread) {
        program.SpreadConstants(consts, spread);
        b.spread = spread;
    }
    for (UINT base = 0; base < count; base += kBatch) {
        const int n = int(std::min<UINT>(kBatch, count - base));
        for (int r = 0; r < D3DVS_INPUTREG_MAX_V1_1; ++r) {
            if ((program.inputsRead & ~fetched) & (1u << r)) {
                float(*dst)[kBatch] = b.reg[vs::kInput0 + r];
                for (int l = 0; l < kBatch; ++l) {
                    dst[0][l] = dst[1][l] = dst[2][l] = 0.f;
                    dst[3][l] = l < n ? 1.f : 0.f;
                }
            }
        }
        for (int i = 0; i < nfetch; ++i) {
            const Fetch& f = fetches[i];
            float(*dst)[kBatch] = b.reg[f.slot];
            const uint8_t* p = f.data + size_t(base) * f.stride;
            int l = 0;
            // Four vertices at a time, turned round into the register's four component rows.
            for (; l + 4 <= n; l += 4, p += 4 * size_t(f.stride)) {
                __m128 r0 = DecodePosition(f.type, p);
                __m128 r1 = DecodePosition(f.type, p + f.stride);
                __m128 r2 = DecodePosition(f.type, p + 2 * size_t(f.stride));
                __m128 r3 = DecodePosition(f.type, p + 3 * size_t(f.stride));
                _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
                _mm_storeu_ps(&dst[0][l], r0);
                _mm_storeu_ps(&dst[1][l], r1);
                _mm_storeu_ps(&dst[2][l], r2);
                _mm_storeu_ps(&dst[3][l], r3);
            }
            for (; l < n; ++l, p += f.stride) {
                float v[4];
                Decode(f.type, p, v);
                dst[0][l] = v[0];
                dst[1][l] = v[1];
                dst[2][l] = v[2];
                dst[3][l] = v[3];
            }
            for (; l < kBatch; ++l)
                dst[0][l] = dst[1][l] = dst[2][l] = dst[3][l] = 0.f;
        }
        program.RunBatch(consts, b);
        if (fog.kind == FogKind::Table)
            for (int l = 0; l < n; ++l) {
                const float clip[4] = {b.reg[vs::kOutPos][0][l], b.reg[vs::kOutPos][1][l],
                                       b.reg[vs::kOutPos][2][l], b.reg[vs::kOutPos][3][l]};
                b.reg[vs::kOutFog][1][l] = TableFogDistance(fog, clip, false);
            }
        PackBatch(puts, reinterpret_cast<const float*>(b.reg), n, out + base);
    }
}

} // namespace

int CoordinateSetOfStage(const VertexSetup& setup, const DeviceState& st, int stage) {
    return setup.perStageCoords ? stage : int(st.tss[stage][D3DTSS_TEXCOORDINDEX] & 7);
}

void ShadeVertices(const VertexSetup& setup, const VaryingLayout& layout, UINT first, UINT count,
                   ClipVertex* out) {
    if (count == 0) return;
    if (!setup.program) {
        ShadeFixed(setup, layout, first, count, out);
        return;
    }
    if (const auto* program = dynamic_cast<const vs::Program*>(setup.program)) {
        ShadeProgram(setup, *program, layout, first, count, out);
        return;
    }
    // Another engine: through its own entry point, with every register and output laid out.
    constexpr UINT kSlice = 32;
    VertexInput in[kSlice];
    VertexOutput res[kSlice];
    for (UINT base = 0; base < count; base += kSlice) {
        UINT n = std::min(kSlice, count - base);
        for (UINT k = 0; k < n; ++k) {
            VertexInput& vi = in[k];
            for (auto& r : vi.v) {
                r[0] = r[1] = r[2] = 0.f;
                r[3] = 1.f;
            }
            size_t vertex = size_t(first) + base + k;
            for (const VertexElement& e : setup.elements) {
                const StreamSource& s = setup.streams[e.stream];
                Decode(e.type, s.data + vertex * s.stride + size_t(e.offset), vi.v[e.reg]);
            }
            VertexOutput& o = res[k];
            for (int i = 0; i < 4; ++i) {
                o.pos[i] = i == 3 ? 1.f : 0.f;
                o.diffuse[i] = 1.f;
                o.specular[i] = 0.f;
            }
            for (auto& t : o.tex) {
                t[0] = t[1] = t[2] = 0.f;
                t[3] = 1.f;
            }
            o.fog = 0.f;
            o.pointSize = setup.points.size;
        }
        setup.program->Run(setup.constants, in, res, int(n));
        PutList puts;
        BuildPuts(
            layout, [](int value, int c) { return value * 4 + c; }, &puts);
        for (UINT k = 0; k < n; ++k) {
            float values[12][4] = {};
            values[kPutPointSize][0] = res[k].pointSize;
            std::memcpy(values[0], res[k].pos, 16);
            std::memcpy(values[1], res[k].diffuse, 16);
            std::memcpy(values[2], res[k].specular, 16);
            std::memcpy(values[3], res[k].tex, sizeof res[k].tex);
            Store(puts, &values[0][0], &out[base + k]);
        }
    }
}

void OutcodeAndProject(const ClipVertex* verts, UINT count, const Viewport& vp, int varyings,
                       uint32_t* outcodes, ScreenVertex* screen) {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.f), negZero = _mm_set1_ps(-0.f);
    const __m128 guardX = _mm_set1_ps(vp.guardX), guardY = _mm_set1_ps(vp.guardY);
    const __m128 minW = _mm_set1_ps(kClipMinW);
    const __m128 vx = _mm_set1_ps(vp.x), vy = _mm_set1_ps(vp.y), halfW = _mm_set1_ps(vp.halfW);
    const __m128 halfH = _mm_set1_ps(vp.halfH), minZ = _mm_set1_ps(vp.minZ);
    const __m128 rangeZ = _mm_set1_ps(vp.rangeZ);
    // Outcode bit n of each of four vertices: the lane's distance to plane n is not >= 0.
    auto bit = [&](__m128 distance, int n) {
        return _mm_and_si128(_mm_castps_si128(_mm_cmpnge_ps(distance, zero)),
                             _mm_set1_epi32(1 << n));
    };
    UINT i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128 x = _mm_loadu_ps(verts[i].pos), y = _mm_loadu_ps(verts[i + 1].pos);
        __m128 z = _mm_loadu_ps(verts[i + 2].pos), w = _mm_loadu_ps(verts[i + 3].pos);
        _MM_TRANSPOSE4_PS(x, y, z, w);
        // The distances Outcode works out, each the same subtraction: a sum a + b is a - (-b).
        const __m128 gx = _mm_mul_ps(guardX, w), gy = _mm_mul_ps(guardY, w);
        __m128i code = bit(_mm_sub_ps(w, minW), 0);
        code = _mm_or_si128(code, bit(_mm_sub_ps(z, zero), 1));
        code = _mm_or_si128(code, bit(_mm_sub_ps(w, z), 2));
        code = _mm_or_si128(code, bit(_mm_sub_ps(x, _mm_xor_ps(gx, negZero)), 3));
        code = _mm_or_si128(code, bit(_mm_sub_ps(gx, x), 4));
        code = _mm_or_si128(code, bit(_mm_sub_ps(y, _mm_xor_ps(gy, negZero)), 5));
        code = _mm_or_si128(code, bit(_mm_sub_ps(gy, y), 6));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outcodes + i), code);
        const int front = _mm_movemask_ps(_mm_cmpgt_ps(w, zero));
        if (!front) continue;
        // Project's figures for four vertices at once.
        const __m128 q = _mm_div_ps(one, w);
        __m128 sx = _mm_add_ps(vx, _mm_mul_ps(_mm_add_ps(_mm_mul_ps(x, q), one), halfW));
        __m128 sy = _mm_add_ps(vy, _mm_mul_ps(_mm_sub_ps(one, _mm_mul_ps(y, q)), halfH));
        __m128 sz = _mm_add_ps(minZ, _mm_mul_ps(_mm_mul_ps(z, q), rangeZ));
        __m128 sq = q;
        _MM_TRANSPOSE4_PS(sx, sy, sz, sq);
        const __m128 rows[4] = {sx, sy, sz, sq};
        alignas(16) float qs[4];
        _mm_store_ps(qs, q);
        for (int m = 0; m < 4; ++m) {
            if (!(front & (1 << m))) continue;
            ScreenVertex& out = screen[i + m];
            _mm_storeu_ps(&out.x, rows[m]);
            const __m128 q4 = _mm_set1_ps(qs[m]);
            const float* in = verts[i + m].var;
            int k = 0;
            for (; k + 4 <= varyings; k += 4)
                _mm_storeu_ps(out.var + k, _mm_mul_ps(_mm_loadu_ps(in + k), q4));
            for (; k < varyings; ++k)
                out.var[k] = in[k] * qs[m];
        }
    }
    for (; i < count; ++i) {
        outcodes[i] = Outcode(verts[i].pos, vp);
        if (verts[i].pos[3] > 0.f) Project(verts[i], vp, varyings, &screen[i]);
    }
    for (int k = 0; k < vp.userPlanes; ++k) {
        const float* u = vp.user[k];
        for (UINT v = 0; v < count; ++v) {
            const float* p = verts[v].pos;
            const float d = u[0] * p[0] + u[1] * p[1] + u[2] * p[2] + u[3] * p[3];
            if (!(d >= 0.f)) outcodes[v] |= 1u << (7 + k);
        }
    }
}

// Inverse of a 4 by 4 matrix by Gauss-Jordan elimination with partial pivoting; false when
// it is singular.
static bool Invert(const float m[4][4], double out[4][4]) {
    double a[4][8];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j)
            a[i][j] = j < 4 ? double(m[i][j]) : (j - 4 == i ? 1.0 : 0.0);
    for (int c = 0; c < 4; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        if (!(std::fabs(a[pivot][c]) > 1e-30)) return false;
        for (int j = 0; j < 8; ++j)
            std::swap(a[c][j], a[pivot][j]);
        const double inv = 1.0 / a[c][c];
        for (int j = 0; j < 8; ++j)
            a[c][j] *= inv;
        for (int r = 0; r < 4; ++r) {
            if (r == c) continue;
            const double f = a[r][c];
            for (int j = 0; j < 8; ++j)
                a[r][j] -= f * a[c][j];
        }
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out[i][j] = a[i][j + 4];
    return true;
}

void SetUserClipPlanes(const DeviceState& st, bool programmable, Viewport* vp) {
    vp->userPlanes = 0;
    const DWORD enabled = st.rs[D3DRS_CLIPPLANEENABLE];
    if (!enabled || !st.rs[D3DRS_CLIPPING]) return;
    // Fixed-function planes are given in world space: a world point p is kept where
    // P . p >= 0, and p = c * inverse(view * projection) for its clip-space c, so the plane in
    // clip space is inverse(view * projection) * P.
    double inv[4][4];
    bool world = !programmable;
    if (world) {
        float vpm[4][4];
        Multiply(st.view, st.projection, vpm);
        if (!Invert(vpm, inv)) return;
    }
    for (int k = 0; k < kMaxUserClipPlanes; ++k) {
        if (!(enabled & (1u << k))) continue;
        const float* p = st.clipPlanes[k];
        float* out = vp->user[vp->userPlanes++];
        for (int i = 0; i < 4; ++i)
            out[i] = world ? float(inv[i][0] * p[0] + inv[i][1] * p[1] + inv[i][2] * p[2] +
                                   inv[i][3] * p[3])
                           : p[i];
    }
}

} // namespace bwd3d
