// IDirect3DTexture8: a chain of mip levels, each a Surface whose references are the texture's.
#pragma once

#include "resource.h"
#include "state.h"
#include "surface.h"

#include <vector>

namespace bwd3d {

// How a texture's levels are laid out: a plain 2D chain, the six faces of a cube map stacked
// top to bottom in each level (face f at rows [f * size, (f + 1) * size)), or the slices of a
// volume stacked the same way (slice z at rows [z * height, (z + 1) * height)).
enum class TextureKind { Plain, Cube, Volume };

class Texture final : public IDirect3DTexture8 {
  public:
    // `levels` 0 builds the full chain down to 1 by 1. A cube map's levels are `width` wide and
    // six faces high, and `owner` is the cube texture whose references they share.
    Texture(DeviceLinkPtr link, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
            D3DPOOL pool, TextureKind kind = TextureKind::Plain,
            IDirect3DBaseTexture8* owner = nullptr, UINT depth = 1);
    ~Texture() override;

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override { return m_owner ? m_owner->AddRef() : m_refs.AddRefImpl(); }
    ULONG Release() override;
    // The interface the program knows this texture by.
    IDirect3DBaseTexture8* Api() { return m_owner ? m_owner : this; }
    TextureKind Kind() const { return m_kind; }
    // A volume level's slices, and the height of one.
    UINT Depth(int level) const { return m_depths.empty() ? 1 : m_depths[size_t(level)]; }
    UINT SliceHeight(int level) const { return Level(level)->Height() / Depth(level); }
    BoundTexture Bound() const {
        return BoundTexture{Format(), int(m_kind), float(Level(0)->Width()), int(Depth(0)),
                            float(SliceHeight(0))};
    }

    HRESULT GetDevice(IDirect3DDevice8** device) override { return LinkGetDevice(m_link, device); }
    HRESULT SetPrivateData(REFGUID guid, const void* data, DWORD size, DWORD flags) override {
        return m_private.Set(guid, data, size, flags);
    }
    HRESULT GetPrivateData(REFGUID guid, void* data, DWORD* size) override {
        return m_private.Get(guid, data, size);
    }
    HRESULT FreePrivateData(REFGUID guid) override { return m_private.Free(guid); }
    DWORD SetPriority(DWORD priority) override;
    DWORD GetPriority() override { return m_priority; }
    void PreLoad() override {}
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }

    DWORD SetLOD(DWORD lod) override;
    DWORD GetLOD() override { return m_lod; }
    DWORD GetLevelCount() override { return DWORD(m_levels.size()); }

    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface8** surface) override;
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect(UINT level) override;
    HRESULT AddDirtyRect(const RECT*) override { return D3D_OK; }

    // For the pipeline: the levels as they are sampled, in Format(). A block-compressed
    // texture keeps its blocks as the program wrote them (ApiFormat) and its levels decoded
    // to A8R8G8B8 at each unlock.
    int Levels() const { return int(m_levels.size()); }
    Surface* Level(int i) const { return m_levels[size_t(i)]; }
    D3DFORMAT Format() const { return m_blocks.empty() ? m_format : D3DFMT_A8R8G8B8; }
    D3DFORMAT ApiFormat() const { return m_format; }
    DWORD Usage() const { return m_usage; }

  private:
    RefCounted m_refs;
    DeviceLinkPtr m_link;
    TextureKind m_kind;
    IDirect3DBaseTexture8* m_owner;
    DWORD m_usage;
    D3DFORMAT m_format;
    DWORD m_priority = 0;
    DWORD m_lod = 0;
    std::vector<Surface*> m_levels;
    std::vector<UINT> m_depths;                 // per level, for a volume
    std::vector<std::vector<uint8_t>> m_blocks; // per level, when compressed
    int m_lockedLevel = -1;                     // the compressed level locked
    PrivateData m_private;
};

// Number of levels of a full chain for a width and height.
UINT FullChainLevels(UINT width, UINT height);

// The levels behind a texture interface: a 2D texture's own, or a cube map's stacked faces.
Texture* AsTexture(IDirect3DBaseTexture8* t);

} // namespace bwd3d
