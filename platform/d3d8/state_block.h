// A state block: a set of device states (which ones, and their values) that Apply puts back
// on the device and Capture refreshes from it.
#pragma once

#include "state.h"

#include <bitset>
#include <map>

namespace bwd3d {

struct StateBlock {
    StateBlock();
    ~StateBlock();
    StateBlock(const StateBlock&) = delete;
    StateBlock& operator=(const StateBlock&) = delete;

    // What the block holds.
    std::bitset<D3D_MAX_RENDERSTATES> rs;
    std::bitset<D3D_MAX_TEXTURESTAGESTATES> tss[D3D_MAX_TEXTURESTAGES];
    uint32_t textures = 0;   // bit per stage
    uint32_t streams = 0;    // bit per stream
    bool indices = false;    // index buffer and base vertex
    uint32_t transforms = 0; // kWorldBit, kViewBit, kProjectionBit, kTexture0Bit << n
    bool viewport = false;
    bool material = false;
    uint32_t clipPlanes = 0; // bit per plane
    bool vertexShader = false;
    bool pixelShader = false;
    std::bitset<kMaxVsConst> vsConst;
    std::bitset<kMaxPsConst> psConst;
    struct LightRecord {
        bool hasLight = false;
        D3DLIGHT8 light{};
        bool hasEnable = false;
        BOOL enable = FALSE;
    };
    std::map<DWORD, LightRecord> lights;
    bool allLights = false; // capture every light the device has (ALL and VERTEXSTATE blocks)

    // Their values; the textures, buffers and index buffer are referenced while held.
    DeviceState v;

    static constexpr uint32_t kWorldBit = 1u << 0, kViewBit = 1u << 1, kProjectionBit = 1u << 2,
                              kTexture0Bit = 1u << 3;

    void SetTexture(int stage, Texture* t);
    void SetStream(int stream, VertexBuffer* b, UINT stride);
    void SetIndices(IndexBuffer* b, UINT base);
};

// The states a block of a type holds (D3DSBT_ALL, PIXELSTATE, VERTEXSTATE); false for an
// unknown type.
bool SelectStates(D3DSTATEBLOCKTYPE type, StateBlock* block);

} // namespace bwd3d
