/*
 * Presents a volume texture as one Texture whose levels hold the slices stacked vertically, so
 * most calls go straight to m_slices. LockBox turns a box into a row range of that stack and locks
 * it as a rectangle; GetLevelDesc puts the height of one slice and the depth into the description.
 * The VolumeLevel objects are thin views: they share the volume texture's reference count and pass
 * their locks and descriptions back to it.
 */
#include "volume_texture.h"

#include "device.h"

namespace bwd3d {

// m_link copies link before m_slices moves from it. That order follows the member declarations,
// not this list, so m_link has to stay declared ahead of m_slices.
VolumeTexture::VolumeTexture(DeviceLinkPtr link, UINT width, UINT height, UINT depth, UINT levels,
                             DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : m_link(link), m_slices(new Texture(std::move(link), width, height, levels, usage, format,
                                         pool, TextureKind::Volume, this, depth)) {
    for (UINT l = 0; l < m_slices->GetLevelCount(); ++l)
        m_levelObjects.push_back(std::make_unique<VolumeLevel>(this, l));
}

// Deletes the stack in the body, while m_link and the level objects still exist; members are
// destroyed after it.
VolumeTexture::~VolumeTexture() {
    delete m_slices;
}

HRESULT VolumeTexture::QueryInterface(REFIID, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG VolumeTexture::Release() {
    // The new count is kept in a local because m_refs is gone once the object deletes itself.
    ULONG n = m_refs.ReleaseImpl();
    if (n == 0) delete this;
    return n;
}

HRESULT VolumeTexture::GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) {
    if (!desc || level >= m_slices->GetLevelCount()) return D3DERR_INVALIDCALL;
    D3DSURFACE_DESC s;
    HRESULT hr = m_slices->GetLevelDesc(level, &s);
    if (hr != D3D_OK) return hr;
    desc->Format = s.Format;
    desc->Type = D3DRTYPE_VOLUME;
    desc->Usage = s.Usage;
    desc->Pool = s.Pool;
    desc->Size = s.Size;
    desc->Width = s.Width;
    desc->Depth = m_slices->Depth(int(level));
    // The surface's rows run through all the slices, so its own height would be wrong here.
    desc->Height = m_slices->SliceHeight(int(level));
    return D3D_OK;
}

HRESULT VolumeTexture::GetVolumeLevel(UINT level, IDirect3DVolume8** volume) {
    if (!volume) return D3DERR_INVALIDCALL;
    *volume = nullptr;
    if (level >= m_slices->GetLevelCount()) return D3DERR_INVALIDCALL;
    // The reference is taken on the volume texture, since levels have no count of their own; the
    // caller's Release on the level gives it back.
    AddRef();
    *volume = m_levelObjects[level].get();
    return D3D_OK;
}

// Worked example: for a level 8 wide, 4 high and 4 deep, a box with Top 1, Bottom 3, Front 2, Back
// 4 locks rows 2*4+1 = 9 up to, not including, 3*4+3 = 15. The range also spans the rows between
// the two slices' parts.
HRESULT VolumeTexture::LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) {
    if (!locked || level >= m_slices->GetLevelCount()) return D3DERR_INVALIDCALL;
    const UINT w = m_slices->Level(int(level))->Width();
    const UINT h = m_slices->SliceHeight(int(level)), d = m_slices->Depth(int(level));
    D3DBOX b = box ? *box : D3DBOX{0, 0, w, h, 0, d};
    // Boxes are half open and unsigned: with Left < Right <= w, Left needs no bound of its own.
    // Empty boxes are refused.
    if (b.Left >= b.Right || b.Top >= b.Bottom || b.Front >= b.Back || b.Right > w ||
        b.Bottom > h || b.Back > d)
        return D3DERR_INVALIDCALL;
    // The slices are rows of one surface: the box's first row of its first slice, with a
    // slice pitch of a slice's rows.
    const RECT r = {LONG(b.Left), LONG(b.Front * h + b.Top), LONG(b.Right),
                    LONG((b.Back - 1) * h + b.Bottom)};
    D3DLOCKED_RECT lr;
    HRESULT hr = m_slices->LockRect(level, &lr, &r, flags);
    if (hr != D3D_OK) return hr;
    locked->pBits = lr.pBits;
    locked->RowPitch = lr.Pitch;
    locked->SlicePitch = lr.Pitch * INT(h);
    return D3D_OK;
}

HRESULT VolumeTexture::UnlockBox(UINT level) {
    return m_slices->UnlockRect(level);
}

HRESULT VolumeLevel::QueryInterface(REFIID, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG VolumeLevel::AddRef() {
    return m_volume->AddRef();
}

// The last reference deletes the volume texture and this level with it, so nothing may touch a
// member after the call.
ULONG VolumeLevel::Release() {
    return m_volume->Release();
}

HRESULT VolumeLevel::GetDevice(IDirect3DDevice8** device) {
    return m_volume->GetDevice(device);
}

HRESULT VolumeLevel::GetContainer(REFIID, void** container) {
    if (!container) return D3DERR_INVALIDCALL;
    // The caller receives a counted pointer and must release it. The cast to the interface comes
    // first because void* would lose the type.
    m_volume->AddRef();
    *container = static_cast<IDirect3DVolumeTexture8*>(m_volume);
    return D3D_OK;
}

HRESULT VolumeLevel::GetDesc(D3DVOLUME_DESC* desc) {
    return m_volume->GetLevelDesc(m_level, desc);
}

HRESULT VolumeLevel::LockBox(D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) {
    return m_volume->LockBox(m_level, locked, box, flags);
}

HRESULT VolumeLevel::UnlockBox() {
    return m_volume->UnlockBox(m_level);
}

} // namespace bwd3d
