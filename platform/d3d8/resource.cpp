/*
 * Stores caller-supplied bytes under GUID keys in a small list searched linearly; Set copies the
 * bytes in, Get copies them out, and Free drops the entry.
 */
#include "resource.h"

namespace bwd3d {

HRESULT PrivateData::Set(REFGUID guid, const void* data, DWORD size, DWORD flags) {
    (void)flags;
    if (!data && size) return D3DERR_INVALIDCALL;
    // Removing any earlier entry first keeps one per GUID, so Get and Free can stop at the first
    // match.
    Free(guid);
    Entry e{guid, {}};
    if (size)
        e.bytes.assign(static_cast<const unsigned char*>(data),
                       static_cast<const unsigned char*>(data) + size);
    m_entries.push_back(std::move(e));
    return D3D_OK;
}

HRESULT PrivateData::Get(REFGUID guid, void* data, DWORD* size) const {
    if (!size) return D3DERR_INVALIDCALL;
    for (const Entry& e : m_entries) {
        if (!SameGuid(e.guid, guid)) continue;
        // With 16 bytes stored, a null buffer or a *size of 8 copies nothing and sets *size to 16.
        if (!data || *size < e.bytes.size()) {
            *size = DWORD(e.bytes.size());
            return data ? D3DERR_MOREDATA : D3D_OK;
        }
        if (!e.bytes.empty()) std::memcpy(data, e.bytes.data(), e.bytes.size());
        *size = DWORD(e.bytes.size());
        return D3D_OK;
    }
    return D3DERR_NOTFOUND;
}

HRESULT PrivateData::Free(REFGUID guid) {
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (SameGuid(m_entries[i].guid, guid)) {
            m_entries.erase(m_entries.begin() + long(i));
            return D3D_OK;
        }
    }
    return D3DERR_NOTFOUND;
}

} // namespace bwd3d
