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

// What a device keeps from draw to draw: the buffers of its draws, so that a draw does not
// allocate (and fault in) fresh memory for its vertices and triangles every time, and the
// opaque draws whose shading waits (see pipeline.cpp).
struct DrawQueue;
struct DrawQueueDeleter {
    void operator()(DrawQueue* q) const;
};
using DrawQueuePtr = std::unique_ptr<DrawQueue, DrawQueueDeleter>;
DrawQueuePtr MakeDrawQueue();

// Executes every recorded draw, so that every pixel holds what the draws so far give it.
void FlushDraws(Device& device);

// Executes the recorded draws that write `surface` or read it, before something else reads or
// writes its pixels.
class Surface;
void FlushSurface(Device& device, const Surface* surface);

} // namespace bwd3d
