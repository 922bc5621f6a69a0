// The fixed-function pixel path: Direct3D 8's cascade of up to eight texture stages, each
// combining its arguments by a colour and an alpha operation, saturated per stage.
#pragma once

#include "fog.h"
#include "shader_engine.h"
#include "state.h"

namespace bwd3d {

struct StageOp {
    DWORD colorOp, colorArg[3]; // arg0 (MULTIPLYADD, LERP), arg1, arg2
    DWORD alphaOp, alphaArg[3];
    DWORD result; // D3DTA_CURRENT or D3DTA_TEMP
};

struct CascadeExec;
struct CascadeStep;
using CascadeKernel = void (*)(const CascadeStep&, CascadeExec&);

// One step of a cascade's plan: a sample, an argument modifier, or an operation over channels
// [first, last], with its registers resolved when the draw begins (see texture_stages.cpp).
struct CascadeStep {
    CascadeKernel run = nullptr;
    uint8_t arg[3] = {}; // registers of arg0, arg1, arg2
    uint8_t alpha = 0;   // the register whose alpha a BLEND*ALPHA operation weighs by
    uint8_t dst = 0;
    uint8_t first = 0, last = 3;
    uint8_t stage = 0;
    uint8_t flags = 0; // a modifier's D3DTA_COMPLEMENT / D3DTA_ALPHAREPLICATE bits
};

// Sampling, both operations of every stage (each with up to three modified arguments), the
// copy of an untouched CURRENT, the specular add and fog.
constexpr int kMaxCascadeSteps = D3D_MAX_TEXTURESTAGES * 9 + 3;

struct Cascade {
    int count = 0; // stages before the first disabled colour operation
    StageOp ops[D3D_MAX_TEXTURESTAGES];
    float factor[4]; // D3DRS_TEXTUREFACTOR as r g b a
    bool specularAdd = false;
    // Coordinate components each stage's sampling reads (u and v, or more to divide by), and
    // the stages whose coordinates are divided by their last one (D3DTTFF_PROJECTED).
    int coordComponents[D3D_MAX_TEXTURESTAGES] = {2, 2, 2, 2, 2, 2, 2, 2};
    uint32_t projected = 0;
    uint32_t signedBump = 0; // bump stages whose texture holds signed du, dv (V8U8)
    uint32_t cubeStages = 0; // stages sampling a cube map by the direction (u, v, w)
    float cubeSize[D3D_MAX_TEXTURESTAGES] = {};
    // Stages sampling a volume by (u, v, w): its first level's slices, their height, and the
    // stage's V and W address modes and whether w is filtered linearly.
    uint32_t volumeStages = 0;
    struct VolumeStage {
        int depth = 1;
        float height = 1.f;
        DWORD addressV = D3DTADDRESS_WRAP, addressW = D3DTADDRESS_WRAP;
        bool linear = false;
    } volume[D3D_MAX_TEXTURESTAGES];
    // Fog after the stages and the specular add, its factor or distance in the specular alpha.
    FogSetup fog;
    float fogColor[3];
    uint32_t stagesSampled = 0; // stages whose texture is read
    bool usesSpecular = false;
    bool usesDiffuse = false;
    bool usesTemp = false;
    bool usesFactor = false;
    // The plan RunCascade follows; `general` when the cascade needs the stage-by-stage path
    // (bump mapping, or an alpha DOTPRODUCT3 under another colour operation).
    bool general = true;
    int stepCount = 0;
    CascadeStep steps[kMaxCascadeSteps];
    alignas(16) float factorLanes[4][kLanes]; // D3DRS_TEXTUREFACTOR in every lane
};

Cascade BuildCascade(const DeviceState& state);

// Which of arg0, arg1, arg2 a D3DTOP_* operation reads (bit n: argn).
int OpArgsRead(DWORD op);

// The cube and volume stages among the first `stages` (their layouts and coordinate counts),
// for the cascade or, alone, for a pixel program's draw.
void DescribeTextureShapes(const DeviceState& state, int stages, Cascade* out);

// What a pixel program's draw needs of the stages: their shapes (above) and the fog that
// follows the program.
void DescribeProgramStages(const DeviceState& state, Cascade* out);

// Runs a pixel program; with cube or volume stages described in `shapes`, its plain samples of
// them read by direction or slice; then the fog `shapes` describes.
void RunPixelProgram(const PixelProgram& program, const float (*c)[4], const Cascade& shapes,
                     PixelBlock& block, const TextureSampler& sampler);

// The coordinates in a cube map's stacked faces (see TextureKind::Cube) of the directions
// (x[i], y[i], z[i]), kept half a texel of a `size`-texel face inside their face, so that no
// filter reads another face.
void CubeCoordinates(const float* x, const float* y, const float* z, float size, float* u,
                     float* v);

// Runs the cascade over a block: block.color and block.tex in, block.out out.
void RunCascade(const Cascade& cascade, PixelBlock& block, const TextureSampler& sampler);

// The same, stage by stage without the plan: what the plan's kernels are checked against.
void RunCascadeGeneral(const Cascade& cascade, PixelBlock& block, const TextureSampler& sampler);

} // namespace bwd3d
