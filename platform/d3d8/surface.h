// IDirect3DSurface8: a 2D array of pixels in one format. A surface is either a level of a
// texture (its references are the texture's) or stands alone (back buffer, depth-stencil,
// render target, image surface).
#pragma once

#include "resource.h"

#include <algorithm>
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

    // What the device knows of the pixels without reading them: after a clear of the whole
    // surface every pixel outside the touched rectangle still holds the cleared value. Draws
    // and clears widen the rectangle; anything else that may write (a lock, a copy) forgets.
    // Only the calling thread changes this, between draws.
    void SetUniform(uint32_t stored) {
        m_uniformKnown = true;
        m_uniform = stored;
        m_touched = {0, 0, 0, 0};
    }
    void ForgetContents() { m_uniformKnown = false; }
    void Touch(int x0, int y0, int x1, int y1) { // [x0, x1) by [y0, y1)
        if (!m_uniformKnown || x0 >= x1 || y0 >= y1) return;
        if (m_touched.x0 >= m_touched.x1) {
            m_touched = {x0, y0, x1, y1};
            return;
        }
        m_touched = {std::min(m_touched.x0, x0), std::min(m_touched.y0, y0),
                     std::max(m_touched.x1, x1), std::max(m_touched.y1, y1)};
    }
    bool UniformValue(uint32_t* stored) const {
        if (!m_uniformKnown || m_locked) return false;
        *stored = m_uniform;
        return true;
    }
    // True, with the stored value, when every pixel of [x0, x1] by [y0, y1] (inclusive) is
    // known to hold the cleared value.
    bool UniformOver(int x0, int y0, int x1, int y1, uint32_t* stored) const {
        if (!m_uniformKnown || m_locked) return false;
        const Rect& t = m_touched;
        bool apart = t.x0 >= t.x1 || x1 < t.x0 || x0 >= t.x1 || y1 < t.y0 || y0 >= t.y1;
        if (apart) *stored = m_uniform;
        return apart;
    }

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
    struct Rect {
        int x0, y0, x1, y1;
    };
    bool m_uniformKnown = false;
    uint32_t m_uniform = 0;
    Rect m_touched = {0, 0, 0, 0};
    std::vector<uint8_t> m_bits;
    PrivateData m_private;
};

inline Surface* AsSurface(IDirect3DSurface8* s) {
    return static_cast<Surface*>(s);
}

} // namespace bwd3d
