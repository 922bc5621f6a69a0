#include "cube_texture.h"

#include "device.h"
#include "volume_texture.h"

namespace bwd3d {

CubeTexture::CubeTexture(DeviceLinkPtr link, UINT size, UINT levels, DWORD usage, D3DFORMAT format,
                         D3DPOOL pool)
    : m_link(link), m_faces(new Texture(std::move(link), size, size, levels, usage, format, pool,
                                        TextureKind::Cube, this)) {}

CubeTexture::~CubeTexture() {
    delete m_faces;
}

HRESULT CubeTexture::QueryInterface(REFIID, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CubeTexture::Release() {
    ULONG n = m_refs.ReleaseImpl();
    if (n == 0) delete this;
    return n;
}

HRESULT CubeTexture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
    if (!desc || level >= m_faces->GetLevelCount()) return D3DERR_INVALIDCALL;
    HRESULT hr = m_faces->GetLevelDesc(level, desc);
    if (hr != D3D_OK) return hr;
    desc->Height = desc->Width;
    desc->Size /= 6;
    return D3D_OK;
}

HRESULT CubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES, UINT, IDirect3DSurface8** surface) {
    // A face is a part of its level's surface here, not a surface of its own.
    if (surface) *surface = nullptr;
    return D3DERR_INVALIDCALL;
}

HRESULT CubeTexture::LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked,
                              const RECT* rect, DWORD flags) {
    if (UINT(face) > 5 || level >= m_faces->GetLevelCount() || !locked) return D3DERR_INVALIDCALL;
    const LONG size = LONG(m_faces->Level(int(level))->Width());
    RECT r = rect ? *rect : RECT{0, 0, size, size};
    if (r.left < 0 || r.top < 0 || r.right > size || r.bottom > size || r.left >= r.right ||
        r.top >= r.bottom)
        return D3DERR_INVALIDCALL;
    const LONG top = LONG(face) * size;
    r.top += top;
    r.bottom += top;
    return m_faces->LockRect(level, locked, &r, flags);
}

HRESULT CubeTexture::UnlockRect(D3DCUBEMAP_FACES face, UINT level) {
    if (UINT(face) > 5) return D3DERR_INVALIDCALL;
    return m_faces->UnlockRect(level);
}

Texture* AsTexture(IDirect3DBaseTexture8* t) {
    if (!t) return nullptr;
    switch (t->GetType()) {
    case D3DRTYPE_TEXTURE:
        return static_cast<Texture*>(t);
    case D3DRTYPE_CUBETEXTURE:
        return static_cast<CubeTexture*>(t)->Faces();
    case D3DRTYPE_VOLUMETEXTURE:
        return static_cast<VolumeTexture*>(t)->Slices();
    default:
        return nullptr;
    }
}

} // namespace bwd3d
