/*
 * Holds a texture's mip chain as a list of Surface objects and answers the level calls from them.
 * Volume slices and cube faces are stacked vertically in one surface per level, so sampling can
 * treat them as tall 2D images. A block-compressed texture keeps each level twice: the blocks the
 * program locks, and an A8R8G8B8 surface that is sampled, which UnlockRect refreshes by decoding
 * the blocks. Both the lock and the unlock of such a level flush the device's queued draws first.
 */
#include "texture.h"

#include "device.h"
#include "dxt.h"
#include "pipeline.h"

#include <algorithm>

namespace bwd3d {

// Halves the larger side until it reaches 1, so 256 by 64 gives 9 levels. A size of 0 or 1 gives 1
// level.
UINT FullChainLevels(UINT width, UINT height) {
    UINT n = 1;
    UINT size = std::max(width, height);
    while (size > 1) {
        size >>= 1;
        ++n;
    }
    return n;
}

Texture::Texture(DeviceLinkPtr link, UINT width, UINT height, UINT levels, DWORD usage,
                 D3DFORMAT format, D3DPOOL pool, TextureKind kind, IDirect3DBaseTexture8* owner,
                 UINT depth)
    : m_link(std::move(link)), m_kind(kind), m_owner(owner), m_usage(usage), m_format(format) {
    // Depth counts as a side here, so a volume's chain runs on until its largest side is 1.
    UINT full = FullChainLevels(std::max(width, depth), height);
    if (levels == 0 || levels > full) levels = full;
    if (kind == TextureKind::Volume) {
        UINT w = width, h = height, d = depth;
        // Each side halves on its own and stops at 1: an 8 by 4 by 2 volume gets surfaces of 8 by
        // 8, 4 by 2, 2 by 1 and 1 by 1.
        for (UINT i = 0; i < levels; ++i) {
            m_levels.push_back(new Surface(m_link, w, h * d, format, usage, pool, this));
            m_depths.push_back(d);
            w = std::max(1u, w / 2);
            h = std::max(1u, h / 2);
            d = std::max(1u, d / 2);
        }
        return;
    }
    if (kind == TextureKind::Cube) {
        for (UINT i = 0, size = width; i < levels; ++i, size = std::max(1u, size / 2))
            m_levels.push_back(new Surface(m_link, size, size * 6, format, usage, pool, this));
        return;
    }
    UINT w = width, h = height;
    const bool compressed = IsDxtFormat(format);
    for (UINT i = 0; i < levels; ++i) {
        m_levels.push_back(
            new Surface(m_link, w, h, compressed ? D3DFMT_A8R8G8B8 : format, usage, pool, this));
        // Partial blocks count whole: 2 rows of texels need (2 + 3) / 4 = 1 row of blocks. For
        // other formats m_blocks stays empty, which is how the other methods tell the two cases
        // apart.
        if (compressed) m_blocks.emplace_back(DxtRowBytes(format, w) * ((h + 3) / 4), uint8_t(0));
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
}

Texture::~Texture() {
    for (Surface* s : m_levels)
        delete s;
}

HRESULT Texture::QueryInterface(REFIID riid, void** object) {
    (void)riid;
    if (!object) return E_POINTER;
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG Texture::Release() {
    // With an owner the count is the owner's, and this object is not deleted here.
    if (m_owner) return m_owner->Release();
    ULONG n = m_refs.ReleaseImpl();
    if (n == 0) {
        if (m_link->device) m_link->device->ForgetTexture(this);
        delete this;
    }
    return n;
}

DWORD Texture::SetPriority(DWORD priority) {
    DWORD old = m_priority;
    m_priority = priority;
    return old;
}

DWORD Texture::SetLOD(DWORD lod) {
    DWORD old = m_lod;
    // Held to the last level: 20 on a chain of 9 levels is stored as 8.
    m_lod = std::min<DWORD>(lod, DWORD(m_levels.size() - 1));
    return old;
}

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
    if (level >= m_levels.size()) return D3DERR_INVALIDCALL;
    HRESULT hr = m_levels[level]->GetDesc(desc);
    // The surface describes its decoded pixels, so the format and size are replaced by those of
    // the blocks.
    if (hr == D3D_OK && !m_blocks.empty()) {
        desc->Format = m_format;
        desc->Size = UINT(m_blocks[level].size());
    }
    return hr;
}

HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface8** surface) {
    if (!surface || level >= m_levels.size()) return D3DERR_INVALIDCALL;
    AddRef();
    *surface = m_levels[level];
    return D3D_OK;
}

HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    if (level >= m_levels.size()) return D3DERR_INVALIDCALL;
    if (m_blocks.empty()) return m_levels[level]->LockRect(locked, rect, flags);
    // The blocks themselves: a rectangle starts on a block and is given in texels.
    if (!locked || m_lockedLevel >= 0) return D3DERR_INVALIDCALL;
    const Surface* s = m_levels[level];
    const size_t rowBytes = DxtRowBytes(m_format, s->Width());
    size_t offset = 0;
    if (rect) {
        if (rect->left < 0 || rect->top < 0 || rect->right <= rect->left ||
            rect->bottom <= rect->top || UINT(rect->right) > s->Width() ||
            UINT(rect->bottom) > s->Height() || (rect->left & 3) || (rect->top & 3))
            return D3DERR_INVALIDCALL;
        // With 8 bytes a block, (8, 4) on a level 64 wide is one block row and two blocks in: 128
        // + 16 = 144 bytes.
        offset =
            size_t(rect->top / 4) * rowBytes + size_t(rect->left / 4) * DxtBlockBytes(m_format);
    }
    if (m_link->device) FlushDraws(*m_link->device);
    locked->pBits = m_blocks[level].data() + offset;
    locked->Pitch = INT(rowBytes);
    // Only one compressed level of a texture can be locked at a time.
    m_lockedLevel = int(level);
    return D3D_OK;
}

HRESULT Texture::UnlockRect(UINT level) {
    if (level >= m_levels.size()) return D3DERR_INVALIDCALL;
    if (m_blocks.empty()) return m_levels[level]->UnlockRect();
    if (m_lockedLevel != int(level)) return D3DERR_INVALIDCALL;
    m_lockedLevel = -1;
    // Draws queued while the blocks were locked read the level as it was decoded before.
    if (m_link->device) FlushDraws(*m_link->device);
    Surface* s = m_levels[level];
    // The decode writes the pixels without locking the surface, so its known value must be dropped
    // and its generation moved on here.
    s->ForgetKnown();
    const std::vector<uint8_t>& b = m_blocks[level];
    // The whole level is decoded whatever rectangle was locked, as the rectangle is not kept.
    DecodeDxt(m_format, b.data(), b.size(), DxtRowBytes(m_format, s->Width()), s->Width(),
              s->Height(), s->Bits(), size_t(s->Pitch()));
    return D3D_OK;
}

} // namespace bwd3d
