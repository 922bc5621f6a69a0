/*
 * Presents a cube map as one Texture whose levels hold the six faces stacked in a column. Each
 * CubeFace is a thin handle that passes its calls, reference counts included, to the cube, so a
 * reference to a face keeps the whole cube alive. Face locks on one level share a single lock of
 * the whole level: the first takes it, the last to be released gives it back, and a bit mask per
 * level records which faces are held.
 */
#include "cube_texture.h"

#include "device.h"
#include "dxt.h"
#include "volume_texture.h"

namespace bwd3d {

// m_link copies link before std::move passes it on to the Texture, which needs m_link declared
// ahead of m_faces. The face objects are stored level by level, six at a time, the order
// GetCubeMapSurface indexes by.
CubeTexture::CubeTexture(DeviceLinkPtr link, UINT size, UINT levels, DWORD usage, D3DFORMAT format,
                         D3DPOOL pool)
    : m_link(link), m_faces(new Texture(std::move(link), size, size, levels, usage, format, pool,
                                        TextureKind::Cube, this)) {
    const UINT n = m_faces->GetLevelCount();
    for (UINT l = 0; l < n; ++l)
        for (int f = 0; f < 6; ++f)
            m_faceObjects.push_back(std::make_unique<CubeFace>(this, D3DCUBEMAP_FACES(f), l));
    m_lockedFaces.assign(n, 0);
    m_levelLock.resize(n);
}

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
    // The Texture describes the whole column, so its figures are cut to one square face: a Size of
    // 98304 becomes 16384.
    desc->Height = desc->Width;
    desc->Size /= 6;
    return D3D_OK;
}

HRESULT CubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level,
                                       IDirect3DSurface8** surface) {
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    // The cast to unsigned turns a negative face into a large number, so one comparison covers
    // both ends.
    if (UINT(face) > 5 || level >= m_faces->GetLevelCount()) return D3DERR_INVALIDCALL;
    AddRef();
    *surface = m_faceObjects[size_t(level) * 6 + size_t(face)].get();
    return D3D_OK;
}

HRESULT CubeTexture::LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked,
                              const RECT* rect, DWORD flags) {
    if (UINT(face) > 5 || level >= m_faces->GetLevelCount() || !locked) return D3DERR_INVALIDCALL;
    const uint8_t bit = uint8_t(1u << face);
    if (m_lockedFaces[level] & bit) return D3DERR_INVALIDCALL;
    const LONG size = LONG(m_faces->Level(int(level))->Width());
    RECT r = rect ? *rect : RECT{0, 0, size, size};
    if (r.left < 0 || r.top < 0 || r.right > size || r.bottom > size || r.left >= r.right ||
        r.top >= r.bottom)
        return D3DERR_INVALIDCALL;
    const D3DFORMAT format = m_faces->ApiFormat();
    const bool blocks = IsDxtFormat(format);
    // Compressed faces are locked by whole blocks.
    if (blocks && ((r.left & 3) || (r.top & 3) || ((LONG(face) * size) & 3)))
        return D3DERR_INVALIDCALL;
    // Only the first face locked on a level passes its flags to the Texture; later ones reuse the
    // stored result. The bit is set after this succeeds, so a failed lock leaves the mask as it
    // was.
    if (m_lockedFaces[level] == 0) {
        const HRESULT hr = m_faces->LockRect(level, &m_levelLock[level], nullptr, flags);
        if (hr != D3D_OK) return hr;
    }
    m_lockedFaces[level] |= bit;
    const D3DLOCKED_RECT& whole = m_levelLock[level];
    // Counts rows from the top of the column: face 2 of size 64 with top 8 gives 2 * 64 + 8 = 136,
    // which is block row 34 in a compressed format.
    const size_t row = size_t(LONG(face) * size + r.top);
    size_t offset;
    if (blocks)
        offset = row / 4 * size_t(whole.Pitch) + size_t(r.left / 4) * size_t(DxtBlockBytes(format));
    else
        offset = row * size_t(whole.Pitch) + size_t(r.left) * size_t(m_faces->Level(0)->Bpp());
    locked->pBits = static_cast<uint8_t*>(whole.pBits) + offset;
    locked->Pitch = whole.Pitch;
    return D3D_OK;
}

HRESULT CubeTexture::UnlockRect(D3DCUBEMAP_FACES face, UINT level) {
    if (UINT(face) > 5 || level >= m_faces->GetLevelCount()) return D3DERR_INVALIDCALL;
    const uint8_t bit = uint8_t(1u << face);
    if (!(m_lockedFaces[level] & bit)) return D3DERR_INVALIDCALL;
    m_lockedFaces[level] &= uint8_t(~bit);
    return m_lockedFaces[level] == 0 ? m_faces->UnlockRect(level) : D3D_OK;
}

HRESULT CubeFace::QueryInterface(REFIID, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CubeFace::AddRef() {
    return m_cube->AddRef();
}

ULONG CubeFace::Release() {
    return m_cube->Release();
}

HRESULT CubeFace::GetDevice(IDirect3DDevice8** device) {
    return m_cube->GetDevice(device);
}

HRESULT CubeFace::GetContainer(REFIID, void** container) {
    if (!container) return D3DERR_INVALIDCALL;
    // The caller gets a reference of its own to release; the requested interface id is ignored.
    m_cube->AddRef();
    *container = static_cast<IDirect3DCubeTexture8*>(m_cube);
    return D3D_OK;
}

HRESULT CubeFace::GetDesc(D3DSURFACE_DESC* desc) {
    return m_cube->GetLevelDesc(m_level, desc);
}

HRESULT CubeFace::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    return m_cube->LockRect(m_face, m_level, locked, rect, flags);
}

HRESULT CubeFace::UnlockRect() {
    return m_cube->UnlockRect(m_face, m_level);
}

Texture* AsTexture(IDirect3DBaseTexture8* t) {
    if (!t) return nullptr;
    // The reported type decides the cast, so each object must be of this namespace's own class for
    // that type; no reference is added.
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
