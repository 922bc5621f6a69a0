// IDirect3DVertexBuffer8 and IDirect3DIndexBuffer8: plain bytes in system memory, whatever the
// pool, so that a lock always sees the data and draws read it directly.
#pragma once

#include "resource.h"

#include <cstdint>
#include <vector>

namespace bwd3d {

// The storage and lock rules both buffers share.
class BufferStore {
  public:
    // The bytes start at zero and the length never changes afterwards, so pointers handed out by
    // Lock and Data stay valid as long as the buffer lives.
    explicit BufferStore(UINT length) : m_bytes(length) {}
    HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags);
    HRESULT Unlock();
    const uint8_t* Data() const { return m_bytes.data(); }
    UINT Size() const { return UINT(m_bytes.size()); }

  private:
    std::vector<uint8_t> m_bytes;
    // Locks still open. They may nest, and each needs its own Unlock.
    int m_locks = 0;
};

// What both buffer interfaces share: reference count, device link, private data, priority and
// the locked bytes. `Interface` is IDirect3DVertexBuffer8 or IDirect3DIndexBuffer8.
template <class Interface, D3DRESOURCETYPE kType> class BufferObject : public Interface {
  public:
    BufferObject(DeviceLinkPtr link, UINT length, DWORD usage, D3DPOOL pool)
        : m_usage(usage), m_pool(pool), m_link(std::move(link)), m_store(length) {}

    // Answers no interface at all, not even IUnknown; the out pointer is cleared so that callers
    // do not keep a stale value.
    HRESULT QueryInterface(REFIID, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return m_refs.AddRefImpl(); }
    ULONG Release() override {
        // The count is kept in a local because `delete this` destroys m_refs, and the return value
        // is still needed after that.
        ULONG n = m_refs.ReleaseImpl();
        if (n == 0) delete this;
        return n;
    }
    HRESULT GetDevice(IDirect3DDevice8** device) override { return LinkGetDevice(m_link, device); }
    HRESULT SetPrivateData(REFGUID guid, const void* data, DWORD size, DWORD flags) override {
        return m_private.Set(guid, data, size, flags);
    }
    HRESULT GetPrivateData(REFGUID guid, void* data, DWORD* size) override {
        return m_private.Get(guid, data, size);
    }
    HRESULT FreePrivateData(REFGUID guid) override { return m_private.Free(guid); }
    // The priority is only stored and handed back; it has no influence on where the bytes live.
    DWORD SetPriority(DWORD priority) override {
        DWORD old = m_priority;
        m_priority = priority;
        return old;
    }
    DWORD GetPriority() override { return m_priority; }
    // Nothing to do, as the data is in system memory from the start.
    void PreLoad() override {}
    D3DRESOURCETYPE GetType() override { return kType; }
    HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags) override {
        return m_store.Lock(offset, size, data, flags);
    }
    HRESULT Unlock() override { return m_store.Unlock(); }

    const uint8_t* Data() const { return m_store.Data(); }
    UINT Size() const { return m_store.Size(); }

  protected:
    // Protected, so that outside code cannot delete a buffer or put one on the stack as this type;
    // it ends through Release. Being virtual, it lets the `delete this` above destroy the derived
    // class too.
    virtual ~BufferObject() = default;
    DWORD m_usage;
    D3DPOOL m_pool;

  private:
    RefCounted m_refs;
    DeviceLinkPtr m_link;
    BufferStore m_store;
    DWORD m_priority = 0;
    PrivateData m_private;
};

class VertexBuffer final : public BufferObject<IDirect3DVertexBuffer8, D3DRTYPE_VERTEXBUFFER> {
  public:
    VertexBuffer(DeviceLinkPtr link, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool)
        : BufferObject(std::move(link), length, usage, pool), m_fvf(fvf) {}
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override;

  private:
    // Kept for GetDesc alone; this class does not check it against the length or the contents.
    DWORD m_fvf;
};

class IndexBuffer final : public BufferObject<IDirect3DIndexBuffer8, D3DRTYPE_INDEXBUFFER> {
  public:
    IndexBuffer(DeviceLinkPtr link, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool)
        : BufferObject(std::move(link), length, usage, pool), m_format(format) {}
    HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) override;
    D3DFORMAT Format() const { return m_format; }

  private:
    D3DFORMAT m_format;
};

} // namespace bwd3d
