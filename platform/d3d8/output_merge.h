// The per-pixel tests and the write: alpha test, depth and stencil, blending, the colour
// write mask, on A8R8G8B8, X8R8G8B8 and R5G6B5 targets and D16 or D24S8 depth.
#pragma once

#include "shader_engine.h"
#include "state.h"

#include <cstdint>

namespace bwd3d {

class Surface;

struct MergeState {
    Surface* target = nullptr;
    Surface* depth = nullptr;
    bool zTest = false; // ZENABLE with a depth buffer
    bool zWrite = false;
    DWORD zFunc = D3DCMP_LESSEQUAL;
    uint32_t zMax = 0xffffff;
    bool d16 = false;
    bool stencil = false; // STENCILENABLE with a stencil buffer
    DWORD sFunc = D3DCMP_ALWAYS, sFail = D3DSTENCILOP_KEEP, sZFail = D3DSTENCILOP_KEEP,
          sPass = D3DSTENCILOP_KEEP;
    uint32_t sRef = 0, sMask = 0xff, sWriteMask = 0xff;
    bool alphaTest = false;
    DWORD alphaFunc = D3DCMP_ALWAYS;
    uint32_t alphaRef = 0;
    bool blend = false;
    DWORD srcBlend = D3DBLEND_ONE, dstBlend = D3DBLEND_ZERO, blendOp = D3DBLENDOP_ADD;
    DWORD writeMask = 0xf;
    // Worked out once per draw by BuildMergeState, so that WriteColor chooses nothing per
    // block: a state changed afterwards must be built again.
    uint32_t keep = 0;                                         // 0xAARRGGBB bits kept
    DWORD srcFactor = D3DBLEND_ONE, dstFactor = D3DBLEND_ZERO; // the BOTH* blends resolved
    void (*write)(const MergeState&, int, int, const float (*)[kLanes], uint32_t) = nullptr;
    // TestDepthPlane's form for the depth function and format, from the plane's first lane
    // and its two steps; null in a state filled in by hand, where each block chooses it.
    uint32_t (*planeTest)(const MergeState&, float, float, float, int, int, uint32_t,
                          uint32_t*) = nullptr;
    // TestWriteDepthPlane's form, the same way; null also where there is none but the two
    // calls it stands for.
    uint32_t (*planeTestWrite)(const MergeState&, float, float, float, int, int,
                               uint32_t) = nullptr;
};

MergeState BuildMergeState(const DeviceState& st, Surface* target, Surface* depth);

// Blocks are 4x4 lanes at (bx, by), both multiples of four, as the rasteriser walks them.

// Depth of each lane in the buffer's fixed point.
void QuantiseDepth(const MergeState& m, const float* z, uint32_t* zi);

// The depth test alone, without writing; for culling lanes before they are shaded. With a
// stencil test the answer is only known after it, so every lane passes here.
uint32_t EarlyDepthTest(const MergeState& m, int bx, int by, const uint32_t* zi, uint32_t mask);

// The depths of the block at (bx, by) from the plane z0 + zdx * x + zdy * y, with (fx, fy) the
// block's first lane from the plane's origin, quantised into zi; returns the lanes of `mask`
// that pass EarlyDepthTest. Lane i lies at (i % 4, i / 4) from the first, and its depth is
// (z0 + zdx * fx + zdy * fy) + zdx * (i % 4) + zdy * (i / 4), each step rounded as written.
uint32_t TestDepthPlane(const MergeState& m, float z0, float zdx, float zdy, float fx, float fy,
                        int bx, int by, uint32_t mask, uint32_t* zi);

// TestDepthPlane followed by DepthStencil on the lanes that pass, for blocks whose colour does
// not decide which lanes are written (no alpha test or discard): the depths the stored rows
// were tested against are written back without being read again. Returns the lanes written.
uint32_t TestWriteDepthPlane(const MergeState& m, float z0, float zdx, float zdy, float fx,
                             float fy, int bx, int by, uint32_t mask);

// The alpha test on block.out; returns the lanes that pass.
uint32_t AlphaTest(const MergeState& m, const float (*out)[kLanes], uint32_t mask);

// Depth and stencil tests with their writes; returns the lanes whose colour is written.
uint32_t DepthStencil(const MergeState& m, int bx, int by, const uint32_t* zi, uint32_t mask);

// Blends and writes the lanes of `mask` (block at bx, by; lanes outside the target are never
// in the mask).
void WriteColor(const MergeState& m, int bx, int by, const float (*out)[kLanes], uint32_t mask);

} // namespace bwd3d
