// The draw calls: they check the call against the bound state and hand it to the execution.
#include "device.h"

#include "pipeline.h"

namespace bwd3d {

// Turns the four primitive draw calls into a DrawCall and runs it through m_exec. Each call works
// out how many vertices or indices its primitives need, rejects bad arguments, marks the start of
// the frame and only then fills in the call. The plain variants draw from the buffers bound in
// m_state, while the UP variants pass the caller's memory and afterwards clear the bindings that
// Direct3D 8 says they use up.
HRESULT Device::CheckDrawable() const {
    if (!m_state.renderTarget) return D3DERR_INVALIDCALL;
    return D3D_OK;
}

// For indexed draws the result counts indices. Ten triangles take 30 as a list but 12 as a strip
// or fan, where each triangle after the first adds one. An unknown type gives 0, which the callers
// treat as an error.
static UINT VerticesFor(D3DPRIMITIVETYPE type, UINT prims) {
    switch (type) {
    case D3DPT_POINTLIST:
        return prims;
    case D3DPT_LINELIST:
        return prims * 2;
    case D3DPT_LINESTRIP:
        return prims + 1;
    case D3DPT_TRIANGLELIST:
        return prims * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
        return prims + 2;
    default:
        return 0;
    }
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primCount) {
    UINT count = VerticesFor(type, primCount);
    // The limit of 1,048,575 primitives also covers the multiplication above: the largest accepted
    // list needs 3,145,725 vertices, and a product that wrapped comes from a count rejected here.
    if (count == 0 || primCount > 0xfffff || CheckDrawable() != D3D_OK) return D3DERR_INVALIDCALL;
    MarkFrameStart();
    DrawCall call;
    call.type = type;
    call.primCount = primCount;
    call.vertexStart = startVertex;
    call.vertexCount = count;
    return m_exec->Draw(*this, call);
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices,
                                     UINT startIndex, UINT primCount) {
    UINT count = VerticesFor(type, primCount);
    IndexBuffer* ib = m_state.indices;
    if (count == 0 || primCount > 0xfffff || !ib || CheckDrawable() != D3D_OK)
        return D3DERR_INVALIDCALL;
    size_t indexBytes = ib->Format() == D3DFMT_INDEX32 ? 4 : 2;
    // Checks the index range, not the index values. Four listed triangles from index 6 need (6 +
    // 12) * 2 = 36 bytes of 16-bit indices, so a 36-byte buffer just passes.
    if ((size_t(startIndex) + count) * indexBytes > ib->Size()) return D3DERR_INVALIDCALL;
    MarkFrameStart();
    DrawCall call;
    call.type = type;
    call.primCount = primCount;
    call.indices = ib->Data() + size_t(startIndex) * indexBytes;
    call.index32 = indexBytes == 4;
    call.indexCount = count;
    // Only this variant passes the base vertex on; the UP variant draws from the caller's array
    // and leaves the field at its default.
    call.baseVertex = m_state.baseVertexIndex;
    call.vertexStart = minIndex;
    call.vertexCount = numVertices;
    return m_exec->Draw(*this, call);
}

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primCount, const void* data,
                                UINT stride) {
    UINT count = VerticesFor(type, primCount);
    if (count == 0 || primCount > 0xfffff || !data || stride == 0 || CheckDrawable() != D3D_OK)
        return D3DERR_INVALIDCALL;
    MarkFrameStart();
    DrawCall call;
    call.type = type;
    call.primCount = primCount;
    call.upData = static_cast<const uint8_t*>(data);
    call.upStride = stride;
    // Twelve vertices with a stride of 32 make 384 bytes, the extent of the caller's array.
    call.upBytes = size_t(count) * stride;
    call.vertexStart = 0;
    call.vertexCount = count;
    HRESULT hr = m_exec->Draw(*this, call);
    // Direct3D 8 leaves stream 0 unbound after a UP draw.
    if (m_state.streams[0]) {
        // Gives up the reference held by the binding. This runs after Draw and whatever its
        // result, but a call rejected by the checks above leaves the binding alone.
        m_state.streams[0]->Release();
        m_state.streams[0] = nullptr;
    }
    m_state.strides[0] = 0;
    return hr;
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices,
                                       UINT primCount, const void* indices, D3DFORMAT indexFormat,
                                       const void* data, UINT stride) {
    UINT count = VerticesFor(type, primCount);
    if (count == 0 || primCount > 0xfffff || !data || !indices || stride == 0 ||
        (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32) ||
        CheckDrawable() != D3D_OK)
        return D3DERR_INVALIDCALL;
    MarkFrameStart();
    DrawCall call;
    call.type = type;
    call.primCount = primCount;
    call.indices = static_cast<const uint8_t*>(indices);
    call.index32 = indexFormat == D3DFMT_INDEX32;
    call.indexCount = count;
    call.upData = static_cast<const uint8_t*>(data);
    call.upStride = stride;
    // The data pointer stands for vertex 0 and not for minIndex, so the skipped vertices count
    // too: minIndex 10 with 20 vertices of 32 bytes gives 960 bytes.
    call.upBytes = size_t(minIndex + numVertices) * stride;
    call.vertexStart = minIndex;
    call.vertexCount = numVertices;
    HRESULT hr = m_exec->Draw(*this, call);
    if (m_state.streams[0]) {
        m_state.streams[0]->Release();
        m_state.streams[0] = nullptr;
    }
    m_state.strides[0] = 0;
    // ... and the index buffer as well.
    if (m_state.indices) m_state.indices->Release();
    // Only the buffer is unbound; baseVertexIndex keeps its value.
    m_state.indices = nullptr;
    return hr;
}

} // namespace bwd3d
