// One draw through the pipeline: vertex fetch, vertex shading, primitive assembly, clipping,
// setup, rasterisation, the pixel stages and the output merge.
#pragma once

#include <d3d8.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace bwd3d {

class Device;

struct DrawCall {
    D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST;
    UINT primCount = 0;
    // Indexed draws: `indexCount` indices; vertex = index + baseVertex.
    const uint8_t* indices = nullptr;
    bool index32 = false;
    UINT indexCount = 0;
    UINT baseVertex = 0;
    // The range of vertices the draw may use (from DrawPrimitive's start, or the indexed
    // draw's minimum index and count).
    UINT vertexStart = 0;
    UINT vertexCount = 0;
    // DrawPrimitiveUP: stream 0 comes from the caller's memory.
    const uint8_t* upData = nullptr;
    UINT upStride = 0;
    size_t upBytes = 0;
};

// How many draws so far took each band walk and block shading (indexed by BandWalk and
// BlockShade), and the pixel stages over known levels: what tests check a scene exercises.
struct PathUse {
    uint64_t walk[5] = {};
    uint64_t shade[6] = {};
    uint64_t knownLevels = 0;
};
const PathUse& DrawPathUse(Device& device);

// Executes every recorded draw, so that every pixel holds what the draws so far give it.
void FlushDraws(Device& device);

// Executes the recorded draws that write `surface` or read it, before something else reads or
// writes its pixels.
class Surface;
void FlushSurface(Device& device, const Surface* surface);

} // namespace bwd3d
