// IDirect3D8: the one adapter of the software device. HAL and REF both create the same device.
#pragma once

#include "resource.h"

namespace bwd3d {

// Holds no state but its reference count; the queries work out their answers on each call. Release
// ends in "delete this", so an instance must come from new, as in Direct3DCreate8, and never live
// on the stack or inside another object.
class Direct3D8 final : public IDirect3D8 {
  public:
    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override { return m_refs.AddRefImpl(); }
    ULONG Release() override;

    // Reports success for whatever pointer is passed, without using it: nothing is registered.
    HRESULT RegisterSoftwareDevice(void*) override { return D3D_OK; }
    // With one adapter the only valid ordinal is 0, which the methods taking an ordinal test for.
    // Raising this count means changing those tests too.
    UINT GetAdapterCount() override { return 1; }
    HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER8* id) override;
    UINT GetAdapterModeCount(UINT adapter) override;
    HRESULT EnumAdapterModes(UINT adapter, UINT mode, D3DDISPLAYMODE* out) override;
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override;
    HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat,
                            D3DFORMAT backBufferFormat, BOOL windowed) override;
    HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                              D3DRESOURCETYPE resourceType, D3DFORMAT format) override;
    HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format,
                                       BOOL windowed, D3DMULTISAMPLE_TYPE samples) override;
    HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                   D3DFORMAT targetFormat, D3DFORMAT depthFormat) override;
    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS8* caps) override;
    // Null for every ordinal, so callers get no monitor handle to work with.
    HMONITOR GetAdapterMonitor(UINT) override { return nullptr; }
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behavior,
                         D3DPRESENT_PARAMETERS* params, IDirect3DDevice8** device) override;

  private:
    // Changed only through AddRef and Release.
    RefCounted m_refs;
};

// The capabilities of the software device (the same for HAL and REF).
void FillCaps(D3DDEVTYPE type, D3DCAPS8* caps);
// The desktop mode the adapter reports.
D3DDISPLAYMODE DesktopMode();

} // namespace bwd3d
