// The fixed-function pixel path: Direct3D 8's cascade of up to eight texture stages, each
// combining its arguments by a colour and an alpha operation, saturated per stage.
#pragma once

#include "shader_engine.h"
#include "state.h"

namespace bwd3d {

struct StageOp {
    DWORD colorOp, colorArg[3]; // arg0 (MULTIPLYADD, LERP), arg1, arg2
    DWORD alphaOp, alphaArg[3];
    DWORD result; // D3DTA_CURRENT or D3DTA_TEMP
};

struct Cascade {
    int count = 0; // stages before the first disabled colour operation
    StageOp ops[D3D_MAX_TEXTURESTAGES];
    float factor[4]; // D3DRS_TEXTUREFACTOR as r g b a
    bool specularAdd = false;
    uint32_t stagesSampled = 0; // stages whose texture is read
    bool usesSpecular = false;
    bool usesDiffuse = false;
    bool usesTemp = false;
    bool usesFactor = false;
    // The cascade is one stage of SELECTARG1 on the texture for colour and alpha (or colour
    // only, alpha from diffuse white): the result is the texel itself.
    bool plainTexture = false;
};

Cascade BuildCascade(const DeviceState& state);

// Runs the cascade over a block: block.color and block.tex in, block.out out.
void RunCascade(const Cascade& cascade, PixelBlock& block, const TextureSampler& sampler);

} // namespace bwd3d
