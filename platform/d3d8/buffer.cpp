/*
 * Implements the lock rules and descriptions of the vertex and index buffers, whose Lock and
 * Unlock forward to BufferStore.
 */
#include "buffer.h"

namespace bwd3d {

// The size is compared with what remains after the offset, avoiding a sum that could wrap: of 100
// bytes, offset 60 allows 40.
HRESULT BufferStore::Lock(UINT offset, UINT size, BYTE** data, DWORD flags) {
    (void)flags;
    if (!data) return D3DERR_INVALIDCALL;
    // Size 0 locks everything from the offset, as Direct3D 8 does.
    if (offset > m_bytes.size() || (size && size > m_bytes.size() - offset)) {
        *data = nullptr;
        return D3DERR_INVALIDCALL;
    }
    *data = m_bytes.data() + offset;
    ++m_locks;
    return D3D_OK;
}

HRESULT BufferStore::Unlock() {
    // An Unlock without a matching Lock is refused, keeping the count from going negative.
    if (m_locks == 0) return D3DERR_INVALIDCALL;
    --m_locks;
    return D3D_OK;
}

HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* desc) {
    if (!desc) return D3DERR_INVALIDCALL;
    desc->Format = D3DFMT_VERTEXDATA;
    desc->Type = D3DRTYPE_VERTEXBUFFER;
    desc->Usage = m_usage;
    desc->Pool = m_pool;
    desc->Size = Size();
    desc->FVF = m_fvf;
    return D3D_OK;
}

HRESULT IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* desc) {
    if (!desc) return D3DERR_INVALIDCALL;
    desc->Format = m_format;
    desc->Type = D3DRTYPE_INDEXBUFFER;
    desc->Usage = m_usage;
    desc->Pool = m_pool;
    desc->Size = Size();
    return D3D_OK;
}

} // namespace bwd3d
