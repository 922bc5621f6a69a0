// IDirect3DCubeTexture8: six square faces per level, kept as one Texture whose levels stack
// the faces (see TextureKind::Cube), which the stages sample through a direction.
#pragma once

#include "texture.h"

#include <memory>
#include <vector>

namespace bwd3d {

class CubeTexture;

// One face of one level, as GetCubeMapSurface gives it: its references are the cube's, and it
// locks through the cube, so that faces of a level may be locked at the same time. It is not
// a Surface: the device's calls that need one (CopyRects, SetRenderTarget, GetFrontBuffer)
// refuse it.
class CubeFace final : public IDirect3DSurface8 {
  public:
    CubeFace(CubeTexture* cube, D3DCUBEMAP_FACES face, UINT level)
        : m_cube(cube), m_face(face), m_level(level) {}

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetDevice(IDirect3DDevice8** device) override;
    HRESULT SetPrivateData(REFGUID guid, const void* data, DWORD size, DWORD flags) override {
        return m_private.Set(guid, data, size, flags);
    }
    HRESULT GetPrivateData(REFGUID guid, void* data, DWORD* size) override {
        return m_private.Get(guid, data, size);
    }
    HRESULT FreePrivateData(REFGUID guid) override { return m_private.Free(guid); }
    HRESULT GetContainer(REFIID riid, void** container) override;
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect() override;

  private:
    CubeTexture* m_cube;
    D3DCUBEMAP_FACES m_face;
    UINT m_level;
    PrivateData m_private;
};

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
    std::vector<std::unique_ptr<CubeFace>> m_faceObjects; // level * 6 + face
    // Faces lock their level's stacked surface once, while any of them is locked.
    std::vector<uint8_t> m_lockedFaces; // per level, a bit per face
    std::vector<D3DLOCKED_RECT> m_levelLock;
};

} // namespace bwd3d
