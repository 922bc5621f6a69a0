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
    explicit BufferStore(UINT length) : m_bytes(length) {}
    HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags);
    HRESULT Unlock();
    const uint8_t* Data() const { return m_bytes.data(); }
    UINT Size() const { return UINT(m_bytes.size()); }

  private:
    std::vector<uint8_t> m_bytes;
    int m_locks = 0;
};

class VertexBuffer final : public IDirect3DVertexBuffer8 {
  public:
    VertexBuffer(DeviceLinkPtr link, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool)
        : m_link(std::move(link)), m_store(length), m_usage(usage), m_fvf(fvf), m_pool(pool) {}

    HRESULT QueryInterface(REFIID, void** object) override;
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
    DWORD SetPriority(DWORD priority) override {
        DWORD old = m_priority;
        m_priority = priority;
        return old;
    }
    DWORD GetPriority() override { return m_priority; }
    void PreLoad() override {}
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
    HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags) override {
        return m_store.Lock(offset, size, data, flags);
    }
    HRESULT Unlock() override { return m_store.Unlock(); }
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override;

    const uint8_t* Data() const { return m_store.Data(); }
    UINT Size() const { return m_store.Size(); }

  private:
    RefCounted m_refs;
    DeviceLinkPtr m_link;
    BufferStore m_store;
    DWORD m_usage;
    DWORD m_fvf;
    D3DPOOL m_pool;
    DWORD m_priority = 0;
    PrivateData m_private;
};

class IndexBuffer final : public IDirect3DIndexBuffer8 {
  public:
    IndexBuffer(DeviceLinkPtr link, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool)
        : m_link(std::move(link)), m_store(length), m_usage(usage), m_format(format), m_pool(pool) {
    }

    HRESULT QueryInterface(REFIID, void** object) override;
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
    DWORD SetPriority(DWORD priority) override {
        DWORD old = m_priority;
        m_priority = priority;
        return old;
    }
    DWORD GetPriority() override { return m_priority; }
    void PreLoad() override {}
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_INDEXBUFFER; }
    HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags) override {
        return m_store.Lock(offset, size, data, flags);
    }
    HRESULT Unlock() override { return m_store.Unlock(); }
    HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) override;

    const uint8_t* Data() const { return m_store.Data(); }
    UINT Size() const { return m_store.Size(); }
    D3DFORMAT Format() const { return m_format; }

  private:
    RefCounted m_refs;
    DeviceLinkPtr m_link;
    BufferStore m_store;
    DWORD m_usage;
    D3DFORMAT m_format;
    D3DPOOL m_pool;
    DWORD m_priority = 0;
    PrivateData m_private;
};

} // namespace bwd3d
