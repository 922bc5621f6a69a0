/*
 * Answers what a program asks about the software device before creating one, then creates it. The
 * answers are fixed: one adapter, numbered 0, with one display mode, and format checks that go
 * through a few shared predicates. Most queries first turn away bad arguments with
 * D3DERR_INVALIDCALL and then answer well-formed but unsupported requests with
 * D3DERR_NOTAVAILABLE. A program enters through Direct3DCreate8, queries the object it gets and
 * calls CreateDevice, which hands over a Device only once that device reports itself valid.
 */
#include "direct3d8.h"

#include "dxt.h"
#include "clip.h"
#include "lighting.h"
#include "point.h"

#include "device.h"
#include "format.h"

#include <cstdio>
#include <cstring>

namespace bwd3d {

// Tests the enum value alone. The Check methods stop here, while GetDeviceCaps and CreateDevice
// also ask DeviceTypeOffered whether the type can be had.
static bool KnownDeviceType(D3DDEVTYPE type) {
    return type == D3DDEVTYPE_HAL || type == D3DDEVTYPE_REF;
}

// Shared by CheckDeviceFormat and CheckDepthStencilMatch, so that both accept the same depth
// formats, with or without stencil bits.
static bool DepthStencilFormat(D3DFORMAT f) {
    return f == D3DFMT_D24S8 || f == D3DFMT_D16 || f == D3DFMT_D24X8 || f == D3DFMT_D16_LOCKABLE;
}

// Fixed values, not read from the screen. EnumAdapterModes and GetAdapterDisplayMode both use
// them, so the listed mode and the current mode agree.
D3DDISPLAYMODE DesktopMode() {
    D3DDISPLAYMODE mode;
    mode.Width = 1024;
    mode.Height = 768;
    mode.RefreshRate = 60;
    mode.Format = D3DFMT_X8R8G8B8;
    return mode;
}

HRESULT Direct3D8::QueryInterface(REFIID, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // The interface id is not looked at: no request succeeds, the caller's pointer is cleared, and
    // no reference is added.
    return E_NOINTERFACE;
}

ULONG Direct3D8::Release() {
    // The count goes into a local because m_refs is gone after the delete.
    ULONG n = m_refs.ReleaseImpl();
    if (n == 0) delete this;
    return n;
}

HRESULT Direct3D8::GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER8* id) {
    if (adapter != 0 || !id) return D3DERR_INVALIDCALL;
    // Clearing first makes the fields not set below read as zero instead of whatever the caller's
    // memory held.
    std::memset(id, 0, sizeof *id);
    std::snprintf(id->Driver, sizeof id->Driver, "bwd3d8");
    std::snprintf(id->Description, sizeof id->Description, "Brandwake software Direct3D 8 device");
    id->DriverVersion = 0x0008000100000000LL;
    return D3D_OK;
}

// The result is a count, not an HRESULT, so an unknown adapter is reported as having 0 modes. The
// 1 must match the mode indices that EnumAdapterModes accepts.
UINT Direct3D8::GetAdapterModeCount(UINT adapter) {
    return adapter == 0 ? 1 : 0;
}

HRESULT Direct3D8::EnumAdapterModes(UINT adapter, UINT mode, D3DDISPLAYMODE* out) {
    if (adapter != 0 || mode != 0 || !out) return D3DERR_INVALIDCALL;
    *out = DesktopMode();
    return D3D_OK;
}

HRESULT Direct3D8::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) {
    if (adapter != 0 || !mode) return D3DERR_INVALIDCALL;
    *mode = DesktopMode();
    return D3D_OK;
}

HRESULT Direct3D8::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat,
                                   D3DFORMAT backBufferFormat, BOOL) {
    if (adapter != 0 || !KnownDeviceType(type)) return D3DERR_INVALIDCALL;
    // The two formats are tested separately and never compared with each other; the windowed flag
    // has no influence.
    if (!IsRenderTargetFormat(displayFormat) || !IsRenderTargetFormat(backBufferFormat))
        return D3DERR_NOTAVAILABLE;
    return D3D_OK;
}

HRESULT Direct3D8::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT, DWORD usage,
                                     D3DRESOURCETYPE resourceType, D3DFORMAT format) {
    if (adapter != 0 || !KnownDeviceType(type)) return D3DERR_INVALIDCALL;
    // Usage is decided before the resource type, and depth-stencil before render target: with
    // either bit set the switch below is not reached, and with both set only the depth test
    // counts.
    if (usage & D3DUSAGE_DEPTHSTENCIL)
        return DepthStencilFormat(format) ? D3D_OK : D3DERR_NOTAVAILABLE;
    if (usage & D3DUSAGE_RENDERTARGET)
        return IsRenderTargetFormat(format) ? D3D_OK : D3DERR_NOTAVAILABLE;
    switch (resourceType) {
    case D3DRTYPE_SURFACE:
        return IsColorFormat(format) ? D3D_OK : D3DERR_NOTAVAILABLE;
    case D3DRTYPE_TEXTURE:
        // Plain 2D textures are the one resource that may be compressed: DXT1 passes here but
        // gives D3DERR_NOTAVAILABLE for a cube or volume texture.
        return IsColorFormat(format) || IsDxtFormat(format) ? D3D_OK : D3DERR_NOTAVAILABLE;
    case D3DRTYPE_CUBETEXTURE:
    case D3DRTYPE_VOLUMETEXTURE:
        return IsColorFormat(format) ? D3D_OK : D3DERR_NOTAVAILABLE;
    case D3DRTYPE_VERTEXBUFFER:
        return format == D3DFMT_VERTEXDATA ? D3D_OK : D3DERR_NOTAVAILABLE;
    case D3DRTYPE_INDEXBUFFER:
        return format == D3DFMT_INDEX16 || format == D3DFMT_INDEX32 ? D3D_OK : D3DERR_NOTAVAILABLE;
    default:
        return D3DERR_NOTAVAILABLE;
    }
}

HRESULT Direct3D8::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT, BOOL,
                                              D3DMULTISAMPLE_TYPE samples) {
    if (adapter != 0 || !KnownDeviceType(type)) return D3DERR_INVALIDCALL;
    return samples == D3DMULTISAMPLE_NONE ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D8::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT,
                                          D3DFORMAT targetFormat, D3DFORMAT depthFormat) {
    if (adapter != 0 || !KnownDeviceType(type)) return D3DERR_INVALIDCALL;
    // Each format is judged alone, so an accepted target goes with every accepted depth format,
    // whatever their bit depths.
    return IsRenderTargetFormat(targetFormat) && DepthStencilFormat(depthFormat)
               ? D3D_OK
               : D3DERR_NOTAVAILABLE;
}

void FillCaps(D3DDEVTYPE type, D3DCAPS8* caps) {
    // Must come before the assignments: a capability not named below stays zero, which tells the
    // program it is not supported.
    std::memset(caps, 0, sizeof *caps);
    caps->DeviceType = type;
    caps->AdapterOrdinal = 0;
    caps->PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE;
    caps->DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
    caps->PrimitiveMiscCaps = D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_CULLNONE |
                              D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW | D3DPMISCCAPS_BLENDOP |
                              D3DPMISCCAPS_TSSARGTEMP;
    caps->RasterCaps = D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE |
                       D3DPRASTERCAPS_FOGRANGE | D3DPRASTERCAPS_WFOG | D3DPRASTERCAPS_ZFOG;
    caps->ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB |
                      D3DPSHADECAPS_ALPHAGOURAUDBLEND | D3DPSHADECAPS_FOGGOURAUD;
    caps->ZCmpCaps = 0xff;
    caps->SrcBlendCaps = 0x1fff;
    caps->DestBlendCaps = 0x1fff;
    caps->AlphaCmpCaps = 0xff;
    // Some bits in this field are restrictions. Leaving out D3DPTEXTURECAPS_POW2 and
    // D3DPTEXTURECAPS_SQUAREONLY tells programs that textures need be neither power-of-two sized
    // nor square.
    caps->TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA |
                        D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_PROJECTED |
                        D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_MIPCUBEMAP |
                        D3DPTEXTURECAPS_VOLUMEMAP;
    caps->TextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                              D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR |
                              D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
    // Copies the field set just above, so the order matters; a filter added there is also promised
    // for cube textures.
    caps->CubeTextureFilterCaps = caps->TextureFilterCaps;
    // No mip filters here, in step with TextureCaps, which names D3DPTEXTURECAPS_VOLUMEMAP but not
    // D3DPTEXTURECAPS_MIPVOLUMEMAP.
    caps->VolumeTextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                                    D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
    caps->VolumeTextureAddressCaps =
        D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP;
    caps->MaxVolumeExtent = 512;
    caps->TextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR |
                               D3DPTADDRESSCAPS_CLAMP | D3DPTADDRESSCAPS_BORDER;
    caps->MaxTextureWidth = 4096;
    caps->MaxTextureHeight = 4096;
    caps->MaxTextureRepeat = 8192;
    caps->MaxTextureAspectRatio = 4096;
    // One means no anisotropic filtering, which agrees with the filter bits above.
    caps->MaxAnisotropy = 1;
    caps->MaxVertexW = 1e10f;
    // x and y are not clipped inside this band; the rasteriser's fixed point covers it.
    caps->GuardBandLeft = -8192.f;
    caps->GuardBandTop = -8192.f;
    caps->GuardBandRight = 8192.f;
    caps->GuardBandBottom = 8192.f;
    caps->StencilCaps = 0xff;
    caps->FVFCaps = 8 | D3DFVFCAPS_PSIZE;
    caps->TextureOpCaps = 0x03ffffff;
    caps->MaxTextureBlendStages = 8;
    caps->MaxSimultaneousTextures = 8;
    caps->VertexProcessingCaps = D3DVTXPCAPS_TEXGEN | D3DVTXPCAPS_MATERIALSOURCE7 |
                                 D3DVTXPCAPS_DIRECTIONALLIGHTS | D3DVTXPCAPS_POSITIONALLIGHTS |
                                 D3DVTXPCAPS_LOCALVIEWER;
    // These limits come from the shared constants, so the reported value follows when a constant
    // changes. Limits written as plain numbers have to be kept in step by hand.
    caps->MaxActiveLights = kMaxActiveLights;
    caps->MaxUserClipPlanes = kMaxUserClipPlanes;
    caps->MaxPointSize = kMaxPointSize;
    caps->MaxPrimitiveCount = 0xfffff;
    caps->MaxVertexIndex = 0xffffff;
    caps->MaxStreams = kMaxStreams;
    caps->MaxStreamStride = 255;
    caps->VertexShaderVersion = D3DVS_VERSION(1, 1);
    caps->MaxVertexShaderConst = kMaxVsConst;
    caps->PixelShaderVersion = D3DPS_VERSION(1, 1);
    caps->MaxPixelShaderValue = 1.f;
}

HRESULT Direct3D8::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS8* caps) {
    // All checks come before FillCaps, so a failed call leaves the caller's structure untouched.
    if (adapter != 0 || !KnownDeviceType(type) || !caps) return D3DERR_INVALIDCALL;
    if (!DeviceTypeOffered(type)) return D3DERR_NOTAVAILABLE;
    FillCaps(type, caps);
    return D3D_OK;
}

HRESULT Direct3D8::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behavior,
                                D3DPRESENT_PARAMETERS* params, IDirect3DDevice8** device) {
    // The out pointer is checked and cleared before anything else, so that each later failure
    // leaves the caller with null, not a stale pointer.
    if (!device) return D3DERR_INVALIDCALL;
    *device = nullptr;
    if (adapter != 0 || !KnownDeviceType(type) || !params) return D3DERR_INVALIDCALL;
    // The mask drops unrelated behaviour flags so that vp can be compared with single flags.
    // Naming no way gives 0 and naming two gives a combined value; neither equals one of the
    // three, so both are refused.
    DWORD vp = behavior & (D3DCREATE_SOFTWARE_VERTEXPROCESSING |
                           D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MIXED_VERTEXPROCESSING);
    // Exactly one way of processing vertices must be named.
    if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING && vp != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
        vp != D3DCREATE_MIXED_VERTEXPROCESSING)
        return D3DERR_INVALIDCALL;
    // One window is enough: either the one in the parameters or the focus window.
    if (!params->hDeviceWindow && !focus) return D3DERR_INVALIDCALL;
    if (!DeviceTypeOffered(type)) return D3DERR_NOTAVAILABLE;
    Device* d = new Device(this, type, focus, behavior, *params);
    // A constructor cannot return an HRESULT, so failure is read from Valid(). The failed device
    // is given up through its reference count, and *device is still null at this point.
    if (!d->Valid()) {
        d->Release();
        return D3DERR_NOTAVAILABLE;
    }
    // Windowed back buffers of size 0 take the window's client size; report what was made.
    *device = d;
    return D3D_OK;
}

} // namespace bwd3d

// A program built against another SDK version gets null. Otherwise each call makes a separate
// object, which the caller gives back with Release.
IDirect3D8* WINAPI Direct3DCreate8(UINT sdkVersion) {
    if (sdkVersion != D3D_SDK_VERSION) return nullptr;
    return new bwd3d::Direct3D8();
}
