// IDirect3DSurface8: a 2D array of pixels in one format. A surface is either a level of a
// texture (its references are the texture's) or stands alone (back buffer, depth-stencil,
// render target, image surface).
#pragma once

#include "resource.h"

#include <cstdint>
#include <vector>

namespace bwd3d {

class Surface final : public IDirect3DSurface8 {
  public:
    // `container` is the texture owning this level, or null for a standalone surface.
    Surface(DeviceLinkPtr link, UINT width, UINT height, D3DFORMAT format, DWORD usage,
            D3DPOOL pool, IDirect3DBaseTexture8* container);
    ~Surface() override = default;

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

    // For the pipeline.
    UINT Width() const { return m_width; }
    UINT Height() const { return m_height; }
    D3DFORMAT Format() const { return m_format; }
    DWORD Usage() const { return m_usage; }
    int Pitch() const { return m_pitch; }
    int Bpp() const { return m_bpp; }
    uint8_t* Bits() { return m_bits.data(); }
    const uint8_t* Bits() const { return m_bits.data(); }
    uint8_t* Row(int y) { return m_bits.data() + size_t(y) * size_t(m_pitch); }
    const uint8_t* Row(int y) const { return m_bits.data() + size_t(y) * size_t(m_pitch); }
    bool Locked() const { return m_locked; }

  private:
    RefCounted m_refs;
    DeviceLinkPtr m_link;
    IDirect3DBaseTexture8* m_container;
    UINT m_width, m_height;
    D3DFORMAT m_format;
    DWORD m_usage;
    D3DPOOL m_pool;
    int m_bpp;
    int m_pitch;
    bool m_locked = false;
    std::vector<uint8_t> m_bits;
    PrivateData m_private;
};

inline Surface* AsSurface(IDirect3DSurface8* s) {
    return static_cast<Surface*>(s);
}

} // namespace bwd3d
