#include "surface.h"

#include "format.h"

namespace bwd3d {

Surface::Surface(DeviceLinkPtr link, UINT width, UINT height, D3DFORMAT format, DWORD usage,
                 D3DPOOL pool, IDirect3DBaseTexture8* container)
    : m_link(std::move(link)), m_container(container), m_width(width), m_height(height),
      m_format(format), m_usage(usage), m_pool(pool), m_bpp(FormatBytes(format)) {
    // Rows are padded to 16 bytes so that block writes of a row never straddle two rows.
    m_pitch = int((size_t(width) * size_t(m_bpp) + 15) & ~size_t(15));
    m_bits.assign(size_t(m_pitch) * height, 0);
}

HRESULT Surface::QueryInterface(REFIID riid, void** object) {
    (void)riid;
    if (!object) return E_POINTER;
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG Surface::AddRef() {
    if (m_container) return m_container->AddRef();
    return m_refs.AddRefImpl();
}

ULONG Surface::Release() {
    if (m_container) return m_container->Release();
    ULONG n = m_refs.ReleaseImpl();
    if (n == 0) delete this;
    return n;
}

HRESULT Surface::GetDevice(IDirect3DDevice8** device) {
    return LinkGetDevice(m_link, device);
}

HRESULT Surface::GetContainer(REFIID riid, void** container) {
    (void)riid;
    if (!container) return D3DERR_INVALIDCALL;
    if (m_container) {
        m_container->AddRef();
        *container = m_container;
        return D3D_OK;
    }
    IDirect3DDevice8* device = nullptr;
    if (LinkGetDevice(m_link, &device) == D3D_OK) {
        *container = device;
        return D3D_OK;
    }
    *container = nullptr;
    return E_NOINTERFACE;
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* desc) {
    if (!desc) return D3DERR_INVALIDCALL;
    desc->Format = m_format;
    desc->Type = D3DRTYPE_SURFACE;
    desc->Usage = m_usage;
    desc->Pool = m_pool;
    desc->Size = UINT(size_t(m_width) * m_height * size_t(m_bpp));
    desc->MultiSampleType = D3DMULTISAMPLE_NONE;
    desc->Width = m_width;
    desc->Height = m_height;
    return D3D_OK;
}

HRESULT Surface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    (void)flags;
    if (!locked || m_locked) return D3DERR_INVALIDCALL;
    // Read-only or not, the caller holds a pointer it may write through.
    ForgetContents();
    LONG left = 0, top = 0;
    if (rect) {
        if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right ||
            rect->top >= rect->bottom || UINT(rect->right) > m_width ||
            UINT(rect->bottom) > m_height)
            return D3DERR_INVALIDCALL;
        left = rect->left;
        top = rect->top;
    }
    locked->Pitch = m_pitch;
    locked->pBits = m_bits.data() + size_t(top) * size_t(m_pitch) + size_t(left) * size_t(m_bpp);
    m_locked = true;
    return D3D_OK;
}

HRESULT Surface::UnlockRect() {
    if (!m_locked) return D3DERR_INVALIDCALL;
    m_locked = false;
    return D3D_OK;
}

} // namespace bwd3d
