// Integer fast paths for the fixed-function passes that only move and add texels: point
// samples of 32-bit textures through SELECTARG, ADD and SUBTRACT stages (MODULATE in the last
// stage when nothing blends), blended with the common factors. Every value in these passes
// is a whole number of 1/255ths, so integer arithmetic gives exactly the float path's image.
// An interpolated diffuse colour is not, but where it is only selected, never combined nor
// blended, its one rounding is the write's, made here in the same way.
#pragma once

#include "raster.h"

namespace bwd3d {

struct IntStage {
    DWORD colorOp, alphaOp;
    DWORD colorArg1, colorArg2, alphaArg1, alphaArg2;
    bool samples;
    int uVar, vVar; // varyings of the stage's texture coordinates; -1 = constant 0
    float uConst, vConst;
};

struct IntPlan {
    bool valid = false;
    int count = 0;
    IntStage stages[D3D_MAX_TEXTURESTAGES];
    uint32_t factor = 0;
    bool diffuse = false;      // some stage reads the diffuse colour
    int diffuseVar[4] = {};    // varyings of its r g b a; -1 = the constant byte below
    uint32_t diffuseConst = 0; // 0xAARRGGBB of the constant channels
    // The Gouraud pass: one stage selecting the diffuse colour, with its own alpha or with
    // that of an unbound stage (or-ed in as diffuseAlphaOr); no stage then runs.
    bool diffuseOnly = false;
    uint32_t diffuseAlphaOr = 0;
    // The channels of the target a write keeps, and what reading it ors in (X8 targets read
    // back with opaque alpha, as the float path reads them).
    uint32_t writeKeep = 0;
    uint32_t readOr = 0;
};

// Element offsets (y * pitch / 4 + x) of the point samples at (u[i], v[i]) in a 32-bit
// level, for WRAP or CLAMP addressing; the same texels as the float path's point sampling.
void PointTexelOffsets(const StageSampler& s, const SampleLevel& l, const float* u, const float* v,
                       uint32_t* offsets);

// Decides whether the draw's state fits the integer path and prepares it.
IntPlan BuildIntPlan(const RasterContext& ctx, int texSlotBase);

// Shades the block into out[] (0xAARRGGBB) and returns the lanes of `mask` that pass the
// alpha test.
uint32_t IntShadeBlock(const RasterContext& ctx, const TriSetup& t, const float* planes,
                       uint32_t mask, float fx, float fy, uint32_t* out);

// Whether the draw's blocks may go through DiffuseWriteBlock: a diffuse-only plan, no alpha
// test and no blend, every channel written, on a processor with AVX2.
bool DiffuseWrites(const RasterContext& ctx);

// IntShadeBlock and IntWriteBlock at once for such a draw.
void DiffuseWriteBlock(const RasterContext& ctx, const TriSetup& t, const float* planes, int bx,
                       int by, uint32_t mask);

// Blends and writes the lanes of `mask` of a shaded block into the 32-bit target.
void IntWriteBlock(const RasterContext& ctx, int bx, int by, uint32_t mask, const uint32_t* out);

} // namespace bwd3d
