// IDirect3DCubeTexture8: six square faces per level, kept as one Texture whose levels stack
// the faces (see TextureKind::Cube), which the stages sample through a direction.
#pragma once

#include "texture.h"

namespace bwd3d {

class CubeTexture final : public IDirect3DCubeTexture8 {
  public:
    CubeTexture(DeviceLinkPtr link, UINT size, UINT levels, DWORD usage, D3DFORMAT format,
                D3DPOOL pool);
    ~CubeTexture() override;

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
    DWORD SetPriority(DWORD priority) override { return m_faces->SetPriority(priority); }
    DWORD GetPriority() override { return m_faces->GetPriority(); }
    void PreLoad() override {}
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_CUBETEXTURE; }
    DWORD SetLOD(DWORD lod) override { return m_faces->SetLOD(lod); }
    DWORD GetLOD() override { return m_faces->GetLOD(); }
    DWORD GetLevelCount() override { return m_faces->GetLevelCount(); }

    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level,
                              IDirect3DSurface8** surface) override;
    HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                     DWORD flags) override;
    HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) override;
    HRESULT AddDirtyRect(D3DCUBEMAP_FACES, const RECT*) override { return D3D_OK; }

    Texture* Faces() const { return m_faces; }

  private:
    RefCounted m_refs;
    DeviceLinkPtr m_link;
    Texture* m_faces; // owned; its references are ours
    PrivateData m_private;
};

} // namespace bwd3d
