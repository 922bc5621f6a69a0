#include "surface.h"

#include "format.h"
#include "device.h"
#include "pipeline.h"

#include <algorithm>

namespace bwd3d {

Surface::Surface(DeviceLinkPtr link, UINT width, UINT height, D3DFORMAT format, DWORD usage,
                 D3DPOOL pool, IDirect3DBaseTexture8* container)
    : m_link(std::move(link)), m_container(container), m_width(width), m_height(height),
      m_format(format), m_usage(usage), m_pool(pool), m_bpp(FormatBytes(format)) {
    // Rows are padded to 16 bytes so that block writes of a row never straddle two rows.
    m_pitch = int((size_t(width) * size_t(m_bpp) + 15) & ~size_t(15));
    m_bits.assign(size_t(m_pitch) * height, 0);
    m_blocksWide = int((width + 3) / 4);
    m_blocksHigh = int((height + 3) / 4);
    m_knownBlocks.assign(size_t(m_blocksWide) * size_t(m_blocksHigh), 0);
}

Surface::~Surface() {
    if (m_link && m_link->device) m_link->device->Exec().Forget(this);
}

void Surface::SetKnown(uint32_t stored) {
    m_hasKnown = true;
    m_known = stored;
    m_touched = {0, 0, 0, 0};
    std::fill(m_knownBlocks.begin(), m_knownBlocks.end(), uint8_t(1));
}

// Whether every pixel of the block at block coordinates (bx, by) holds `stored`.
static bool BlockHolds(const Surface& s, int bx, int by, uint32_t stored) {
    const int x0 = bx * 4, y0 = by * 4;
    const int x1 = std::min(x0 + 4, int(s.Width())), y1 = std::min(y0 + 4, int(s.Height()));
    for (int y = y0; y < y1; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(s.Row(y));
        for (int x = x0; x < x1; ++x)
            if (row[x] != stored) return false;
    }
    return true;
}

void Surface::Adopt(uint32_t stored) {
    if (m_bpp != 4) return;
    m_hasKnown = true;
    m_known = stored;
    m_touched = {0, 0, 0, 0};
    for (int by = 0; by < m_blocksHigh; ++by)
        for (int bx = 0; bx < m_blocksWide; ++bx) {
            bool blockKnown = BlockHolds(*this, bx, by, stored);
            m_knownBlocks[size_t(by) * size_t(m_blocksWide) + size_t(bx)] = blockKnown;
            if (!blockKnown) Widen(bx * 4, by * 4, bx * 4 + 4, by * 4 + 4);
        }
}

void Surface::Widen(int x0, int y0, int x1, int y1) {
    if (!m_hasKnown || x0 >= x1 || y0 >= y1) return;
    if (m_touched.x0 >= m_touched.x1) {
        m_touched = {x0, y0, x1, y1};
        return;
    }
    m_touched = {std::min(m_touched.x0, x0), std::min(m_touched.y0, y0), std::max(m_touched.x1, x1),
                 std::max(m_touched.y1, y1)};
}

void Surface::Touch(int x0, int y0, int x1, int y1) {
    if (!m_hasKnown) return;
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, int(m_width));
    y1 = std::min(y1, int(m_height));
    if (x0 >= x1 || y0 >= y1) return;
    Widen(x0, y0, x1, y1);
    for (int by = y0 >> 2; by <= (y1 - 1) >> 2; ++by)
        for (int bx = x0 >> 2; bx <= (x1 - 1) >> 2; ++bx)
            m_knownBlocks[size_t(by) * size_t(m_blocksWide) + size_t(bx)] = 0;
}

bool Surface::KnownOver(int x0, int y0, int x1, int y1, uint32_t* stored) const {
    if (!m_hasKnown || m_locked) return false;
    const Rect& t = m_touched;
    bool apart = t.x0 >= t.x1 || x1 < t.x0 || x0 >= t.x1 || y1 < t.y0 || y0 >= t.y1;
    if (!apart) {
        if (x0 < 0 || y0 < 0 || x1 >= int(m_width) || y1 >= int(m_height)) return false;
        const int bx0 = x0 >> 2, bx1 = x1 >> 2, by0 = y0 >> 2, by1 = y1 >> 2;
        // Wide footprints (a minified texture) are not worth the walk; a run of four blocks
        // of the rasteriser reads up to six by six.
        if ((bx1 - bx0 + 1) * (by1 - by0 + 1) > 64) return false;
        for (int by = by0; by <= by1; ++by) {
            const uint8_t* row = m_knownBlocks.data() + size_t(by) * size_t(m_blocksWide);
            for (int bx = bx0; bx <= bx1; ++bx)
                if (!row[bx]) return false;
        }
    }
    *stored = m_known;
    return true;
}

void Surface::NoteBlockWritten(int x, int y) {
    if (!m_hasKnown) return;
    const int bx = x >> 2, by = y >> 2;
    m_knownBlocks[size_t(by) * size_t(m_blocksWide) + size_t(bx)] =
        BlockHolds(*this, bx, by, m_known);
}

bool Surface::ClearUnknownBlocks(uint32_t stored) {
    if (!m_hasKnown || m_locked || m_known != stored || m_bpp != 4) return false;
    const Rect t = m_touched;
    // Past a quarter of the surface the caller's clear of whole rows is quicker.
    if (int64_t(t.x1 - t.x0) * (t.y1 - t.y0) * 4 > int64_t(m_width) * m_height) return false;
    if (t.x0 < t.x1) {
        for (int by = std::max(0, t.y0 >> 2); by < std::min(m_blocksHigh, (t.y1 + 3) >> 2); ++by)
            for (int bx = std::max(0, t.x0 >> 2); bx < std::min(m_blocksWide, (t.x1 + 3) >> 2);
                 ++bx) {
                uint8_t& blockKnown = m_knownBlocks[size_t(by) * size_t(m_blocksWide) + size_t(bx)];
                if (blockKnown) continue;
                const int x0 = bx * 4, x1 = std::min(x0 + 4, int(m_width));
                for (int y = by * 4; y < std::min(by * 4 + 4, int(m_height)); ++y) {
                    uint32_t* row = reinterpret_cast<uint32_t*>(Row(y));
                    std::fill(row + x0, row + x1, stored);
                }
                blockKnown = 1;
            }
    }
    m_touched = {0, 0, 0, 0};
    return true;
}

HRESULT Surface::QueryInterface(REFIID riid, void** object) {
    (void)riid;
    if (!object) return E_POINTER;
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG Surface::AddRef() {
    if (m_container) return m_container->AddRef();
    return m_refs.AddRefImpl();
}

ULONG Surface::Release() {
    if (m_container) return m_container->Release();
    ULONG n = m_refs.ReleaseImpl();
    if (n == 0) delete this;
    return n;
}

HRESULT Surface::GetDevice(IDirect3DDevice8** device) {
    return LinkGetDevice(m_link, device);
}

HRESULT Surface::GetContainer(REFIID riid, void** container) {
    (void)riid;
    if (!container) return D3DERR_INVALIDCALL;
    if (m_container) {
        m_container->AddRef();
        *container = m_container;
        return D3D_OK;
    }
    IDirect3DDevice8* device = nullptr;
    if (LinkGetDevice(m_link, &device) == D3D_OK) {
        *container = device;
        return D3D_OK;
    }
    *container = nullptr;
    return E_NOINTERFACE;
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* desc) {
    if (!desc) return D3DERR_INVALIDCALL;
    desc->Format = m_format;
    desc->Type = D3DRTYPE_SURFACE;
    desc->Usage = m_usage;
    desc->Pool = m_pool;
    desc->Size = UINT(size_t(m_width) * m_height * size_t(m_bpp));
    desc->MultiSampleType = D3DMULTISAMPLE_NONE;
    desc->Width = m_width;
    desc->Height = m_height;
    return D3D_OK;
}

HRESULT Surface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    (void)flags;
    if (!locked || m_locked) return D3DERR_INVALIDCALL;
    // The caller reads what every draw so far gives, and may write what a recorded one reads.
    if (m_link && m_link->device) FlushSurface(*m_link->device, this);
    // Read-only or not, the caller holds a pointer it may write through.
    ForgetKnown();
    LONG left = 0, top = 0;
    if (rect) {
        if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right ||
            rect->top >= rect->bottom || UINT(rect->right) > m_width ||
            UINT(rect->bottom) > m_height)
            return D3DERR_INVALIDCALL;
        left = rect->left;
        top = rect->top;
    }
    locked->Pitch = m_pitch;
    locked->pBits = m_bits.data() + size_t(top) * size_t(m_pitch) + size_t(left) * size_t(m_bpp);
    m_locked = true;
    return D3D_OK;
}

HRESULT Surface::UnlockRect() {
    if (!m_locked) return D3DERR_INVALIDCALL;
    m_locked = false;
    ++m_generation;
    return D3D_OK;
}

} // namespace bwd3d
