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
    ~Surface() override;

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

    // What the device knows of the pixels without reading them. A 32-bit surface may have a
    // known value (that of the last whole clear, or one a draw wrote everywhere), and a map of
    // its 4 by 4 blocks telling which still hold that value in every pixel; outside the touched
    // rectangle every block does. Draws keep the map as they write; anything else that may
    // write (a lock, a copy) forgets. The map of a block is changed only by the thread drawing
    // that block, and the rest only by the calling thread between draws.
    void SetKnown(uint32_t stored);
    void ForgetKnown() {
        m_hasKnown = false;
        ++m_generation;
    }
    // Changes whenever the pixels may have been written from the CPU side (a lock, a copy,
    // anything that forgets the known value): an execution holding a copy elsewhere compares
    // it with the one its copy was made from.
    uint64_t Generation() const { return m_generation; }
    // Takes `stored` as the known value and finds the blocks that hold it.
    void Adopt(uint32_t stored);
    // [x0, x1) by [y0, y1) may have been written: every block it reaches.
    void Touch(int x0, int y0, int x1, int y1);
    // A draw will look after the blocks of [x0, x1) by [y0, y1) itself.
    void Widen(int x0, int y0, int x1, int y1);
    bool KnownValue(uint32_t* stored) const {
        if (!m_hasKnown || m_locked) return false;
        *stored = m_known;
        return true;
    }
    // True, with the stored value, when every pixel of [x0, x1] by [y0, y1] (inclusive, inside
    // the surface) is known to hold the known value.
    bool KnownOver(int x0, int y0, int x1, int y1, uint32_t* stored) const;
    // The block of 4 by 4 pixels whose corner is (x, y), a multiple of 4 inside the surface.
    bool BlockKnown(int x, int y) const {
        return m_hasKnown && m_knownBlocks[size_t(y >> 2) * size_t(m_blocksWide) + size_t(x >> 2)];
    }
    // After a draw wrote to the block at (x, y): whether it still holds the known value.
    void NoteBlockWritten(int x, int y);
    // Clears the pixels of every block not known to hold `stored` to it; false, doing
    // nothing, when that value is not the known one. Used by whole-surface clears.
    bool ClearUnknownBlocks(uint32_t stored);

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
    uint64_t m_generation = 0;
    struct Rect {
        int x0, y0, x1, y1;
    };
    bool m_hasKnown = false;
    uint32_t m_known = 0;
    Rect m_touched = {0, 0, 0, 0};
    int m_blocksWide, m_blocksHigh;
    std::vector<uint8_t> m_knownBlocks; // per block: 1 when it holds m_known throughout
    std::vector<uint8_t> m_bits;
    PrivateData m_private;
};

// The device's own surface behind an interface, or null for a surface object that is not
// one (a cube map's face).
inline Surface* AsSurface(IDirect3DSurface8* s) {
    return dynamic_cast<Surface*>(s);
}

} // namespace bwd3d
