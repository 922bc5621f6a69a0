// What every object of the device shares: a COM reference count, the owning device and the
// private-data slots of IDirect3DResource8.
#pragma once

#include <d3d8.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

namespace bwd3d {

class Device;

// Resources reach their device through this link, which the device clears when it goes away
// before they do (a program may release the device first).
struct DeviceLink {
    Device* device;
};
using DeviceLinkPtr = std::shared_ptr<DeviceLink>;

inline bool SameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// Private data attached with SetPrivateData; a pointer-sized store, no interface semantics.
class PrivateData {
  public:
    HRESULT Set(REFGUID guid, const void* data, DWORD size, DWORD flags);
    HRESULT Get(REFGUID guid, void* data, DWORD* size) const;
    HRESULT Free(REFGUID guid);

  private:
    struct Entry {
        GUID guid;
        std::vector<unsigned char> bytes;
    };
    std::vector<Entry> m_entries;
};

// Reference counting shared by the objects. Resources do not count references on the
// device: that avoids the cycle between the device and what it keeps bound.
class RefCounted {
  public:
    ULONG AddRefImpl() { return ++m_refs; }
    ULONG ReleaseImpl() { return --m_refs; }
    ULONG Refs() const { return m_refs; }

  private:
    std::atomic<ULONG> m_refs{1};
};

// GetDevice for any resource.
HRESULT LinkGetDevice(const DeviceLinkPtr& link, IDirect3DDevice8** device);

} // namespace bwd3d
