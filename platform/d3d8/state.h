// The device's state as plain structs: what the Set* calls store and the pipeline reads.
#pragma once

#include <d3d8.h>

#include "shader_engine.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace bwd3d {

class Surface;
class Texture;
class VertexBuffer;
class IndexBuffer;

constexpr int kMaxStreams = 16;
constexpr int kMaxVsConst = D3DVS_CONSTREG_MAX_V1_1;
constexpr int kMaxPsConst = D3DPS_CONSTREG_MAX_V1_1;

// One register filled from one stream, after the D3DVSD tokens of a declaration.
struct VertexElement {
    int stream;
    int reg;    // v0..v15
    int type;   // D3DVSDT_*
    int offset; // bytes into the stream's vertex
};

struct VertexShaderObject {
    std::vector<DWORD> declaration; // as given, end token included
    std::vector<VertexElement> elements;
    // D3DVSD_CONST blocks: constants loaded when the shader is set.
    std::vector<std::pair<int, std::array<float, 4>>> constants;
    std::unique_ptr<VertexProgram> program; // null: a declaration for fixed-function use
    DWORD usage = 0;
};

struct PixelShaderObject {
    std::unique_ptr<PixelProgram> program;
};

// What the stages need to know of a bound texture, kept when it is bound (textures do not
// change shape): its sampled format, and how a cube map or a volume lays out its first level.
struct BoundTexture {
    D3DFORMAT format;
    int kind;          // TextureKind
    float cubeSize;    // texels along a cube face
    int depth;         // slices of a volume
    float sliceHeight; // rows of a volume slice
};

struct DeviceState {
    DWORD rs[D3D_MAX_RENDERSTATES];
    DWORD tss[D3D_MAX_TEXTURESTAGES][D3D_MAX_TEXTURESTAGESTATES];
    Texture* textures[D3D_MAX_TEXTURESTAGES];
    BoundTexture bound[D3D_MAX_TEXTURESTAGES]; // of textures[n], when set
    VertexBuffer* streams[kMaxStreams];
    UINT strides[kMaxStreams];
    IndexBuffer* indices;
    UINT baseVertexIndex;
    Surface* renderTarget;
    Surface* depthStencil;
    D3DVIEWPORT8 viewport;
    D3DMATRIX world, view, projection;
    D3DMATRIX textureTransform[D3D_MAX_TEXTURESTAGES];
    D3DMATERIAL8 material;
    float clipPlanes[6][4];
    // An FVF code, or a handle from CreateVertexShader (odd: FVF codes never set bit 0).
    DWORD vertexShader;
    DWORD pixelShader; // 0 = the fixed-function stages
    float vsConst[kMaxVsConst][4];
    float psConst[kMaxPsConst][4];
};

inline DWORD FloatBits(float f) {
    DWORD d;
    static_assert(sizeof d == sizeof f);
    __builtin_memcpy(&d, &f, sizeof d);
    return d;
}

inline float BitsFloat(DWORD d) {
    float f;
    __builtin_memcpy(&f, &d, sizeof f);
    return f;
}

} // namespace bwd3d
