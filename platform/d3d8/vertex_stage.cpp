#include "vertex_stage.h"

#include "device.h"
#include "pipeline.h"
#include "vertex_declaration.h"

#include <algorithm>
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
    if (out->program) {
        out->outputs = out->program->WrittenOutputs();
    } else {
        uint32_t o = kOutPos;
        for (const VertexElement& e : out->elements) {
            if (e.reg == kRegDiffuse) o |= kOutDiffuse;
            if (e.reg == kRegSpecular) o |= kOutSpecular;
            if (e.reg >= kRegTex0 && e.reg < kRegTex0 + 8) o |= kOutTex0 << (e.reg - kRegTex0);
        }
        out->outputs = o;
        Multiply(st.world, st.view, out->wvp);
        D3DMATRIX wv;
        std::memcpy(wv.m, out->wvp, sizeof wv.m);
        Multiply(wv, st.projection, out->wvp);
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

static void Decode(const VertexElement& e, const uint8_t* p, float v[4]) {
    v[0] = 0.f;
    v[1] = 0.f;
    v[2] = 0.f;
    v[3] = 1.f;
    switch (e.type) {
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
        int n = e.type == D3DVSDT_SHORT2 ? 2 : 4;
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

static float Sat(float x) {
    // NaN becomes 0 so that a broken colour cannot reach the integer conversions.
    return x > 0.f ? (x < 1.f ? x : 1.f) : 0.f;
}

static void Pack(const VertexOutput& o, const VaryingLayout& layout, ClipVertex* cv) {
    std::memcpy(cv->pos, o.pos, sizeof cv->pos);
    if (layout.diffuse >= 0)
        for (int i = 0; i < 4; ++i)
            cv->var[layout.diffuse + i] = Sat(o.diffuse[i]);
    if (layout.specular >= 0)
        for (int i = 0; i < 4; ++i)
            cv->var[layout.specular + i] = Sat(o.specular[i]);
    for (int t = 0; t < 8; ++t)
        if (layout.tex[t] >= 0)
            for (int i = 0; i < layout.texComponents[t]; ++i)
                cv->var[layout.tex[t] + i] = o.tex[t][i];
}

static void DefaultOutput(VertexOutput& o) {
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
    o.pointSize = 1.f;
}

void ShadeVertices(const VertexSetup& setup, const VaryingLayout& layout, UINT first, UINT count,
                   ClipVertex* out) {
    constexpr UINT kBatch = 32;
    VertexInput in[kBatch];
    VertexOutput res[kBatch];
    for (UINT base = 0; base < count; base += kBatch) {
        UINT n = std::min(kBatch, count - base);
        for (UINT k = 0; k < n; ++k) {
            VertexInput& vi = in[k];
            for (auto& r : vi.v) {
                r[0] = r[1] = r[2] = 0.f;
                r[3] = 1.f;
            }
            size_t vertex = size_t(first) + base + k;
            for (const VertexElement& e : setup.elements) {
                const StreamSource& s = setup.streams[e.stream];
                Decode(e, s.data + vertex * s.stride + size_t(e.offset), vi.v[e.reg]);
            }
            DefaultOutput(res[k]);
        }
        if (setup.program) {
            setup.program->Run(setup.constants, in, res, int(n));
        } else {
            for (UINT k = 0; k < n; ++k) {
                const float* p = in[k].v[kRegPosition];
                VertexOutput& o = res[k];
                if (setup.pretransformed) {
                    std::memcpy(o.pos, p, sizeof o.pos);
                } else {
                    for (int j = 0; j < 4; ++j)
                        o.pos[j] = p[0] * setup.wvp[0][j] + p[1] * setup.wvp[1][j] +
                                   p[2] * setup.wvp[2][j] + p[3] * setup.wvp[3][j];
                }
                if (setup.outputs & kOutDiffuse)
                    std::memcpy(o.diffuse, in[k].v[kRegDiffuse], sizeof o.diffuse);
                if (setup.outputs & kOutSpecular)
                    std::memcpy(o.specular, in[k].v[kRegSpecular], sizeof o.specular);
                for (int t = 0; t < 8; ++t)
                    if (setup.outputs & (kOutTex0 << t))
                        std::memcpy(o.tex[t], in[k].v[kRegTex0 + t], sizeof o.tex[t]);
            }
        }
        for (UINT k = 0; k < n; ++k)
            Pack(res[k], layout, &out[base + k]);
    }
}

} // namespace bwd3d
