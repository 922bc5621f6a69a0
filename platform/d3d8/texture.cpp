#include "texture.h"

#include "device.h"

#include <algorithm>

namespace bwd3d {

UINT FullChainLevels(UINT width, UINT height) {
    UINT n = 1;
    UINT size = std::max(width, height);
    while (size > 1) {
        size >>= 1;
        ++n;
    }
    return n;
}

Texture::Texture(DeviceLinkPtr link, UINT width, UINT height, UINT levels, DWORD usage,
                 D3DFORMAT format, D3DPOOL pool)
    : m_link(std::move(link)), m_usage(usage), m_format(format) {
    UINT full = FullChainLevels(width, height);
    if (levels == 0 || levels > full) levels = full;
    UINT w = width, h = height;
    for (UINT i = 0; i < levels; ++i) {
        m_levels.push_back(new Surface(m_link, w, h, format, usage, pool, this));
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
}

Texture::~Texture() {
    for (Surface* s : m_levels)
        delete s;
}

HRESULT Texture::QueryInterface(REFIID riid, void** object) {
    (void)riid;
    if (!object) return E_POINTER;
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG Texture::Release() {
    ULONG n = m_refs.ReleaseImpl();
    if (n == 0) {
        if (m_link->device) m_link->device->ForgetTexture(this);
        delete this;
    }
    return n;
}

DWORD Texture::SetPriority(DWORD priority) {
    DWORD old = m_priority;
    m_priority = priority;
    return old;
}

DWORD Texture::SetLOD(DWORD lod) {
    DWORD old = m_lod;
    m_lod = std::min<DWORD>(lod, DWORD(m_levels.size() - 1));
    return old;
}

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
    if (level >= m_levels.size()) return D3DERR_INVALIDCALL;
    return m_levels[level]->GetDesc(desc);
}

HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface8** surface) {
    if (!surface || level >= m_levels.size()) return D3DERR_INVALIDCALL;
    AddRef();
    *surface = m_levels[level];
    return D3D_OK;
}

HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    if (level >= m_levels.size()) return D3DERR_INVALIDCALL;
    return m_levels[level]->LockRect(locked, rect, flags);
}

HRESULT Texture::UnlockRect(UINT level) {
    if (level >= m_levels.size()) return D3DERR_INVALIDCALL;
    return m_levels[level]->UnlockRect();
}

} // namespace bwd3d
