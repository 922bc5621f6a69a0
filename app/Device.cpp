#include <cstring>

#include "app/App.h"

IDirect3D8* g_d3d = nullptr;
IDirect3DDevice8* g_device = nullptr;
D3DPRESENT_PARAMETERS g_presentParams;

namespace {

// The search lists, each ending with 0. A device type is tried with every vertex-processing
// flag from the start entry on before the next device type is tried.
const D3DDEVTYPE kDeviceTypes[] = {D3DDEVTYPE_HAL, D3DDEVTYPE_REF, D3DDEVTYPE(0)};
const DWORD kVertexProcessing[] = {D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                   D3DCREATE_MIXED_VERTEXPROCESSING,
                                   D3DCREATE_SOFTWARE_VERTEXPROCESSING, 0};

} // namespace

HRESULT InitDevice(HWND window) {
    g_d3d = Direct3DCreate8(D3D_SDK_VERSION);
    if (!g_d3d) {
        // "Direct3D の作成に失敗しました。" in code page 932.
        MessageBoxA(nullptr,
                    "Direct3D \x82\xcc\x8d\xec\x90\xac\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc"
                    "\x82\xb5\x82\xbd\x81\x42",
                    "Brandwake", MB_ICONERROR);
        return E_FAIL;
    }

    D3DDISPLAYMODE mode;
    if (FAILED(g_d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode))) return E_FAIL;

    // When the capabilities cannot be read they stay zero apart from the adapter and device type
    // the format test needs: no shader versions, so the search starts with the reference device
    // and mixed vertex processing, the combination most likely to run the demo's shaders.
    D3DCAPS8 caps;
    std::memset(&caps, 0, sizeof caps);
    if (FAILED(g_d3d->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps))) {
        std::memset(&caps, 0, sizeof caps);
        caps.AdapterOrdinal = D3DADAPTER_DEFAULT;
        caps.DeviceType = D3DDEVTYPE_HAL;
    }

    std::memset(&g_presentParams, 0, sizeof g_presentParams);
    g_presentParams.BackBufferWidth = kClientWidth;
    g_presentParams.BackBufferHeight = kClientHeight;
    g_presentParams.BackBufferFormat = mode.Format;
    g_presentParams.BackBufferCount = 1;
    g_presentParams.MultiSampleType = D3DMULTISAMPLE_NONE;
    g_presentParams.SwapEffect = D3DSWAPEFFECT_DISCARD;
    g_presentParams.hDeviceWindow = window;
    g_presentParams.Windowed = TRUE;
    g_presentParams.EnableAutoDepthStencil = TRUE;
    g_presentParams.AutoDepthStencilFormat =
        FAILED(g_d3d->CheckDeviceFormat(caps.AdapterOrdinal, caps.DeviceType, mode.Format,
                                        D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8))
            ? D3DFMT_D16
            : D3DFMT_D24S8;

    // The version tokens compare as unsigned 32-bit numbers: 0xFFFE0100 is vs.1.0 and
    // 0xFFFF0100 is ps.1.0.
    int vertexStart = DWORD(caps.VertexShaderVersion) < 0xFFFE0100u ? 1 : 0;
    int typeStart = DWORD(caps.PixelShaderVersion) < 0xFFFF0100u ? 1 : 0;

    for (int t = typeStart; kDeviceTypes[t] != 0; ++t) {
        for (int v = vertexStart; kVertexProcessing[v] != 0; ++v) {
            if (SUCCEEDED(g_d3d->CreateDevice(D3DADAPTER_DEFAULT, kDeviceTypes[t], window,
                                              kVertexProcessing[v], &g_presentParams, &g_device)))
                return S_OK;
        }
    }
    return E_FAIL;
}
