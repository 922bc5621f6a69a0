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

HRESULT Draw(Device& device, const DrawCall& call);

// Buffers a device keeps from draw to draw, so that a draw does not allocate (and fault in)
// fresh memory for its vertices and triangles every time.
struct DrawScratch;
struct DrawScratchDeleter {
    void operator()(DrawScratch* s) const;
};
using DrawScratchPtr = std::unique_ptr<DrawScratch, DrawScratchDeleter>;
DrawScratchPtr MakeDrawScratch();

} // namespace bwd3d
