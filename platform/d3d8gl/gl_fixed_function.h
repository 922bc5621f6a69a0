// GLSL programs standing in for Direct3D's fixed-function vertex path and its texture-stage
// cascade, keyed by the state they depend on. They cover what the demo's fixed-function draws
// use: pretransformed (XYZRHW) and transformed vertices without lighting, texture coordinates
// routed by D3DTSS_TEXCOORDINDEX, and the arithmetic colour and alpha operations on up to four
// sampled stages. What they do not cover is reported, so that the draw is refused rather than
// drawn wrongly.
#pragma once

#include <cstdint>
#include <string>

namespace bwd3d::gl {

struct FixedVertexKey {
    bool pretransformed = false; // D3DFVF_XYZRHW: screen x, y, z and 1/w
    bool diffuse = false;        // the vertex carries a diffuse colour (else opaque white)
    bool specular = false;       // ... a specular colour (else zero)
    // Per stage: the vertex coordinate set it reads (D3DTSS_TEXCOORDINDEX), -1 for none.
    int8_t set[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    std::string Bytes() const;
};

// Uniforms of the fixed-function vertex program besides the clip hooks: bw_Wvp, world * view *
// projection as Direct3D stores it (rows), and bw_ScreenToClip (x scale, y scale, x offset,
// y offset) mapping pretransformed screen positions to clip space.
constexpr const char* kWvp = "bw_Wvp";
constexpr const char* kScreenToClip = "bw_ScreenToClip";
// The pixel side: bw_TextureFactor (D3DRS_TEXTUREFACTOR as r, g, b, a).
constexpr const char* kTextureFactor = "bw_TextureFactor";

std::string FixedVertexSource(const FixedVertexKey& key);

struct StageKey {
    uint8_t colorOp = 1, alphaOp = 1;           // D3DTOP_*, 1 = DISABLE
    uint8_t colorArg[3] = {}, alphaArg[3] = {}; // ARG1, ARG2, ARG0
    uint8_t resultTemp = 0;
};

struct CascadeKey {
    StageKey stage[8];
    int stages = 0; // stages before the first disabled colour operation
    bool specularAdd = false;
    std::string Bytes() const;
};

// The pixel program of the cascade, or an empty string with the reason in *unsupported.
std::string StageCascadeSource(const CascadeKey& key, std::string* unsupported);

} // namespace bwd3d::gl
