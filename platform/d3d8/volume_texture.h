// IDirect3DVolumeTexture8: levels of width x height x depth texels, kept as one Texture whose
// levels stack the slices (see TextureKind::Volume), which the stages sample by (u, v, w).
#pragma once

#include "texture.h"

#include <memory>
#include <vector>

namespace bwd3d {

// Declared ahead because the two classes need each other: a level points back to its texture, and
// the texture owns its levels.
class VolumeTexture;

// One level, as GetVolumeLevel gives it: its references are the volume texture's, and it
// locks through it.
class VolumeLevel final : public IDirect3DVolume8 {
  public:
    // Called from the VolumeTexture constructor, so it may store the pointer but must not call
    // through it.
    VolumeLevel(VolumeTexture* volume, UINT level) : m_volume(volume), m_level(level) {}

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetDevice(IDirect3DDevice8** device) override;
    // Private data belongs to this level alone; the same GUID set on the texture or on another
    // level is a separate entry.
    HRESULT SetPrivateData(REFGUID guid, const void* data, DWORD size, DWORD flags) override {
        return m_private.Set(guid, data, size, flags);
    }
    HRESULT GetPrivateData(REFGUID guid, void* data, DWORD* size) override {
        return m_private.Get(guid, data, size);
    }
    HRESULT FreePrivateData(REFGUID guid) override { return m_private.Free(guid); }
    HRESULT GetContainer(REFIID riid, void** container) override;
    HRESULT GetDesc(D3DVOLUME_DESC* desc) override;
    HRESULT LockBox(D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) override;
    HRESULT UnlockBox() override;

  private:
    // Not counted: the texture owns this level, and a counted pointer back would keep both alive
    // forever.
    VolumeTexture* m_volume;
    // Fixed for life and below the texture's level count, as the constructor loop creates one
    // object per level.
    UINT m_level;
    PrivateData m_private;
};

// Owns the stacked Texture and one VolumeLevel per level. References taken on a level land in
// m_refs here, so an application that holds just a level keeps the whole texture alive.
class VolumeTexture final : public IDirect3DVolumeTexture8 {
  public:
    VolumeTexture(DeviceLinkPtr link, UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                  D3DFORMAT format, D3DPOOL pool);
    ~VolumeTexture() override;

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override { return m_refs.AddRefImpl(); }
    ULONG Release() override;
    HRESULT GetDevice(IDirect3DDevice8** device) override { return LinkGetDevice(m_link, device); }
    HRESULT SetPrivateData(REFGUID guid, const void* data, DWORD size, DWORD flags) override {
        return m_private.Set(guid, data, size, flags);
    }
    HRESULT GetPrivateData(REFGUID guid, void* data, DWORD* size) override {
        return m_private.Get(guid, data, size);
    }
    HRESULT FreePrivateData(REFGUID guid) override { return m_private.Free(guid); }
    // Priority and level of detail are kept by the stacked Texture, so there is a single copy of
    // each.
    DWORD SetPriority(DWORD priority) override { return m_slices->SetPriority(priority); }
    DWORD GetPriority() override { return m_slices->GetPriority(); }
    void PreLoad() override {}
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_VOLUMETEXTURE; }
    DWORD SetLOD(DWORD lod) override { return m_slices->SetLOD(lod); }
    DWORD GetLOD() override { return m_slices->GetLOD(); }
    DWORD GetLevelCount() override { return m_slices->GetLevelCount(); }

    HRESULT GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) override;
    HRESULT GetVolumeLevel(UINT level, IDirect3DVolume8** volume) override;
    HRESULT LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) override;
    HRESULT UnlockBox(UINT level) override;
    // Accepts the box and records nothing.
    HRESULT AddDirtyBox(const D3DBOX*) override { return D3D_OK; }

    // Borrowed pointer, valid as long as this object lives; callers must not delete it.
    Texture* Slices() const { return m_slices; }

  private:
    RefCounted m_refs;
    // Must stay declared before m_slices: the constructor copies the link here and then moves it
    // into the Texture.
    DeviceLinkPtr m_link;
    Texture* m_slices; // owned; its references are ours
    PrivateData m_private;
    // Indexed by level number. Each object sits behind its own unique_ptr, so the raw pointers
    // GetVolumeLevel hands out stay valid while the vector grows.
    std::vector<std::unique_ptr<VolumeLevel>> m_levelObjects;
};

} // namespace bwd3d
