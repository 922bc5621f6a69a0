// The device's objects and state. Drawing is in device_draw.cpp, shaders in
// device_shaders.cpp.
#include "device.h"

#include "draw_path.h"

#include "clear.h"
#include "cube_texture.h"
#include "volume_texture.h"
#include "direct3d8.h"
#include "dxt.h"
#include "format.h"
#include "pipeline.h"

#include <bw_platform.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace bwd3d {

// Resources reach their device through a shared link, which the device's destructor clears. A
// resource that outlives its device therefore gets an error and a null pointer here instead of a
// dangling one. On success the caller owns one reference.
HRESULT LinkGetDevice(const DeviceLinkPtr& link, IDirect3DDevice8** device) {
    if (!device) return D3DERR_INVALIDCALL;
    *device = nullptr;
    if (!link || !link->device) return D3DERR_INVALIDCALL;
    link->device->AddRef();
    *device = link->device;
    return D3D_OK;
}

// Puts an object in a reference-holding slot. The new object gains its reference before the old
// one loses its own, so binding the object already in the slot cannot drop its count to zero in
// between. A null object empties the slot.
template <class T> static void Rebind(T*& slot, T* object) {
    if (object) object->AddRef();
    if (slot) slot->Release();
    slot = object;
}

static D3DMATRIX Identity() {
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.f;
    return m;
}

// A constructor cannot return an error, so the two early returns leave a device without a back
// buffer, and the caller has to check for that before using it. The destructor copes with such a
// device, since it tests both surfaces for null.
Device::Device(Direct3D8* d3d, D3DDEVTYPE type, HWND focus, DWORD behavior,
               const D3DPRESENT_PARAMETERS& params)
    : m_d3d(d3d), m_link(std::make_shared<DeviceLink>(DeviceLink{this})), m_type(type),
      m_focus(focus), m_behavior(behavior), m_params(params) {
    // This reference keeps the parent object alive for as long as the device; the destructor gives
    // it back as its last step.
    m_d3d->AddRef();
    // The binding slots must be null before ReleaseBindings first runs, because it releases
    // whatever pointer it finds in them. That happens in SetDefaultStates, or in the destructor
    // when creation fails early.
    std::memset(&m_state, 0, sizeof m_state);
    for (int i = 0; i < 256; ++i) {
        // Multiplying by 257 repeats the byte in both halves of the word, so 0 to 255 spreads
        // evenly over the full 16 bits: 128 gives 0x8080 and 255 gives 65535. The result is a ramp
        // that changes nothing.
        WORD v = WORD(i * 257);
        m_gamma.red[i] = m_gamma.green[i] = m_gamma.blue[i] = v;
    }
    // The hardware device draws through OpenGL; the reference device is the software one.
    if (type == D3DDEVTYPE_HAL) m_exec = MakeHalExecution();
    // Remembered before the fallback fills m_exec. A hardware device that got no context still
    // receives the software execution, so the members that call m_exec have an object to call, but
    // it is then left unfinished two lines further on.
    const bool made = m_exec != nullptr;
    if (!made) m_exec = MakeSoftwareExecution(BwRendererThreads());
    m_specialPaths = SpecialPathsFromEnvironment();
    if (!made && type == D3DDEVTYPE_HAL) return; // not Valid(): no context could be made
    if (!CreateSwapChain(params)) return;
    SetDefaultStates();
}

// Recorded draws run first, while the bindings and the swap chain's surfaces are still held. Only
// then are the references dropped, the link cut and the parent released.
Device::~Device() {
    FlushDraws(*this);
    ReleaseBindings();
    // The bindings held references of their own to these two surfaces; this drops the ones from
    // their creation. A surface the program still holds stays alive.
    if (m_backBuffer) m_backBuffer->Release();
    if (m_autoDepth) m_autoDepth->Release();
    // Textures and buffers still held by the program outlive us without a device.
    m_link->device = nullptr;
    m_d3d->Release();
}

// Works on a copy of the parameters and makes every check before it writes a member, so a refusal
// leaves the device as it was. It overwrites m_backBuffer without releasing it and sets
// m_autoDepth only when asked for one, so the caller must put the old surfaces aside and null both
// members first.
bool Device::CreateSwapChain(const D3DPRESENT_PARAMETERS& in) {
    D3DPRESENT_PARAMETERS p = in;
    HWND window = p.hDeviceWindow ? p.hDeviceWindow : m_focus;
    // In a window, a size of zero means the client area, and each side is filled in on its own:
    // 640 by 0 in a client area of 800 by 600 becomes 640 by 600. The minimum of 1 covers a window
    // with an empty client area. Full-screen zeros, or zeros without a window to measure, stay and
    // are refused below.
    if (p.Windowed && (p.BackBufferWidth == 0 || p.BackBufferHeight == 0)) {
        RECT rc{};
        if (window && GetClientRect(window, &rc)) {
            if (p.BackBufferWidth == 0)
                p.BackBufferWidth = UINT(std::max<LONG>(1, rc.right - rc.left));
            if (p.BackBufferHeight == 0)
                p.BackBufferHeight = UINT(std::max<LONG>(1, rc.bottom - rc.top));
        }
    }
    // An unknown format means that of the desktop. It is settled before the checks, so the
    // desktop's format must itself pass as a render target.
    if (p.BackBufferFormat == D3DFMT_UNKNOWN) p.BackBufferFormat = DesktopMode().Format;
    if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0 || p.BackBufferWidth > 8192 ||
        p.BackBufferHeight > 8192 || !IsRenderTargetFormat(p.BackBufferFormat) ||
        p.BackBufferCount > 3 || p.MultiSampleType != D3DMULTISAMPLE_NONE)
        return false;
    // The automatic depth surface takes a fixed list of formats, checked here because nothing
    // after this point can refuse.
    if (p.EnableAutoDepthStencil) {
        D3DFORMAT f = p.AutoDepthStencilFormat;
        if (f != D3DFMT_D24S8 && f != D3DFMT_D16 && f != D3DFMT_D24X8 && f != D3DFMT_D16_LOCKABLE)
            return false;
    }
    // A count of zero means one buffer. GetBackBuffer compares its index with the stored count, so
    // index 0 is valid after this.
    if (p.BackBufferCount == 0) p.BackBufferCount = 1;
    if (p.hDeviceWindow == nullptr) p.hDeviceWindow = m_focus;
    m_params = p;
    // These surfaces come with no parent texture, and the device keeps the reference from their
    // creation separately from the one that binding them adds.
    m_backBuffer = new Surface(m_link, p.BackBufferWidth, p.BackBufferHeight, p.BackBufferFormat,
                               D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, nullptr);
    if (p.EnableAutoDepthStencil) {
        m_autoDepth =
            new Surface(m_link, p.BackBufferWidth, p.BackBufferHeight, p.AutoDepthStencilFormat,
                        D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, nullptr);
    }
    return true;
}

// Empties every slot that holds a reference. Rebind leaves null behind, so a second call does
// nothing, as happens when Reset calls this and then SetDefaultStates does so again. The creation
// references in m_backBuffer and m_autoDepth are not touched.
void Device::ReleaseBindings() {
    for (auto& t : m_state.textures)
        Rebind<Texture>(t, nullptr);
    // These entries are taken from the textures by SetTexture, so they must go together with them.
    for (BoundTexture& b : m_state.bound)
        b = BoundTexture{};
    for (auto& s : m_state.streams)
        Rebind<VertexBuffer>(s, nullptr);
    Rebind<IndexBuffer>(m_state.indices, nullptr);
    Rebind<Surface>(m_state.renderTarget, nullptr);
    Rebind<Surface>(m_state.depthStencil, nullptr);
}

// Brings the state to Direct3D's defaults and binds the swap chain's surfaces. It reads the size
// of m_backBuffer, so it may run only after CreateSwapChain has succeeded.
void Device::SetDefaultStates() {
    DeviceState& s = m_state;
    // Render states not named below start at zero.
    std::memset(s.rs, 0, sizeof s.rs);
    DWORD* rs = s.rs;
    // Depth testing starts enabled only when the swap chain brought its own depth surface.
    rs[D3DRS_ZENABLE] = m_autoDepth ? D3DZB_TRUE : D3DZB_FALSE;
    rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
    rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    rs[D3DRS_ZWRITEENABLE] = TRUE;
    rs[D3DRS_ALPHATESTENABLE] = FALSE;
    rs[D3DRS_LASTPIXEL] = TRUE;
    rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    rs[D3DRS_CULLMODE] = D3DCULL_CCW;
    rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    rs[D3DRS_ALPHAREF] = 0;
    rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_ALPHABLENDENABLE] = FALSE;
    rs[D3DRS_FOGENABLE] = FALSE;
    rs[D3DRS_SPECULARENABLE] = FALSE;
    rs[D3DRS_FOGCOLOR] = 0;
    rs[D3DRS_FOGTABLEMODE] = D3DFOG_NONE;
    // Float-valued states are stored as the bits of the float, since every state is a DWORD: 1.f
    // is kept as 0x3f800000, not as 1.
    rs[D3DRS_FOGSTART] = FloatBits(0.f);
    rs[D3DRS_FOGEND] = FloatBits(1.f);
    rs[D3DRS_FOGDENSITY] = FloatBits(1.f);
    rs[D3DRS_STENCILENABLE] = FALSE;
    rs[D3DRS_STENCILFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILZFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_STENCILREF] = 0;
    rs[D3DRS_STENCILMASK] = 0xffffffff;
    rs[D3DRS_STENCILWRITEMASK] = 0xffffffff;
    rs[D3DRS_TEXTUREFACTOR] = 0xffffffff;
    rs[D3DRS_CLIPPING] = TRUE;
    rs[D3DRS_LIGHTING] = TRUE;
    rs[D3DRS_FOGVERTEXMODE] = D3DFOG_NONE;
    rs[D3DRS_COLORVERTEX] = TRUE;
    rs[D3DRS_LOCALVIEWER] = TRUE;
    rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
    rs[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs[D3DRS_POINTSIZE] = FloatBits(1.f);
    rs[D3DRS_POINTSIZE_MIN] = FloatBits(0.f);
    rs[D3DRS_POINTSIZE_MAX] = FloatBits(64.f);
    rs[D3DRS_POINTSCALE_A] = FloatBits(1.f);
    rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
    rs[D3DRS_MULTISAMPLEMASK] = 0xffffffff;
    rs[D3DRS_PATCHSEGMENTS] = FloatBits(1.f);
    // One bit for each of red, green, blue and alpha, so all four channels are written.
    rs[D3DRS_COLORWRITEENABLE] = 0xf;
    rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
    rs[D3DRS_POSITIONORDER] = 3; // cubic
    rs[D3DRS_NORMALORDER] = 1;   // linear
    for (int i = 0; i < D3D_MAX_TEXTURESTAGES; ++i) {
        DWORD* t = s.tss[i];
        std::memset(t, 0, sizeof s.tss[i]);
        // Only stage 0 works by default, multiplying the texture's colour by the current one. A
        // disabled colour operation ends the chain, so stages from 1 on do nothing until the
        // program sets them.
        t[D3DTSS_COLOROP] = i == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        // Alpha comes from the texture alone in stage 0; unlike the colour, it is not multiplied.
        t[D3DTSS_ALPHAOP] = i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        // Each stage reads the texture coordinate set of its own number.
        t[D3DTSS_TEXCOORDINDEX] = DWORD(i);
        t[D3DTSS_ADDRESSU] = D3DTADDRESS_WRAP;
        t[D3DTSS_ADDRESSV] = D3DTADDRESS_WRAP;
        t[D3DTSS_ADDRESSW] = D3DTADDRESS_WRAP;
        t[D3DTSS_BORDERCOLOR] = 0;
        t[D3DTSS_MAGFILTER] = D3DTEXF_POINT;
        t[D3DTSS_MINFILTER] = D3DTEXF_POINT;
        t[D3DTSS_MIPFILTER] = D3DTEXF_NONE;
        t[D3DTSS_MAXANISOTROPY] = 1;
        t[D3DTSS_COLORARG0] = D3DTA_CURRENT;
        t[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
        t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
        s.textureTransform[i] = Identity();
    }
    s.world = s.view = s.projection = Identity();
    // Textures, streams and indices end up unbound. The target and depth surface are bound right
    // after, each with a reference of its own besides the creation reference.
    ReleaseBindings();
    Rebind<Surface>(s.renderTarget, m_backBuffer);
    // Without an automatic depth surface this binds null, which matches the depth test being off
    // above.
    Rebind<Surface>(s.depthStencil, m_autoDepth);
    s.viewport = D3DVIEWPORT8{0, 0, m_backBuffer->Width(), m_backBuffer->Height(), 0.f, 1.f};
    s.vertexShader = 0;
    s.pixelShader = 0;
    std::memset(s.vsConst, 0, sizeof s.vsConst);
    std::memset(s.psConst, 0, sizeof s.psConst);
    std::memset(&s.material, 0, sizeof s.material);
    std::memset(s.clipPlanes, 0, sizeof s.clipPlanes);
}

HRESULT Device::QueryInterface(REFIID, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    return E_NOINTERFACE;
}

// The count is kept in a local because no member may be read once the object has deleted itself.
ULONG Device::Release() {
    ULONG n = m_refs.ReleaseImpl();
    if (n == 0) delete this;
    return n;
}

void Device::SetThreadCount(int threads) {
    m_exec->SetThreads(threads);
}

// Draws recorded so far are run before the set changes, so the new choice applies to later draws
// only. Bits outside the known paths are dropped.
void Device::SetSpecialPaths(uint32_t paths) {
    FlushDraws(*this);
    m_specialPaths = paths & kAllSpecialPaths;
}

// The list of render-target textures holds plain pointers without references. A texture must
// therefore be taken out before it is destroyed, or Present would pass on a dead pointer. A
// texture that is not listed is ignored.
void Device::ForgetTexture(Texture* texture) {
    auto it = std::find(m_renderTargetTextures.begin(), m_renderTargetTextures.end(), texture);
    if (it != m_renderTargetTextures.end()) m_renderTargetTextures.erase(it);
}

// The caller gets a reference of its own and must release it.
HRESULT Device::GetDirect3D(IDirect3D8** d3d) {
    if (!d3d) return D3DERR_INVALIDCALL;
    m_d3d->AddRef();
    *d3d = m_d3d;
    return D3D_OK;
}

HRESULT Device::GetDeviceCaps(D3DCAPS8* caps) {
    if (!caps) return D3DERR_INVALIDCALL;
    FillCaps(m_type, caps);
    return D3D_OK;
}

HRESULT Device::GetDisplayMode(D3DDISPLAYMODE* mode) {
    if (!mode) return D3DERR_INVALIDCALL;
    *mode = DesktopMode();
    return D3D_OK;
}

HRESULT Device::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* params) {
    if (!params) return D3DERR_INVALIDCALL;
    params->AdapterOrdinal = 0;
    params->DeviceType = m_type;
    params->hFocusWindow = m_focus;
    params->BehaviorFlags = m_behavior;
    return D3D_OK;
}

BOOL Device::ShowCursor(BOOL show) {
    BOOL old = m_cursorShown;
    m_cursorShown = show;
    return old;
}

// Builds the new swap chain before giving up the old one. If the parameters are refused, the old
// surfaces go back in place and the bindings and states have not changed. On success all bindings
// are dropped and every state set by SetDefaultStates returns to its default.
HRESULT Device::Reset(D3DPRESENT_PARAMETERS* params) {
    FlushDraws(*this);
    if (!params) return D3DERR_INVALIDCALL;
    Surface* oldBack = m_backBuffer;
    Surface* oldDepth = m_autoDepth;
    D3DPRESENT_PARAMETERS oldParams = m_params;
    // Both are nulled because CreateSwapChain writes the depth member only when a depth surface is
    // asked for. An old pointer left there would pass for the new one after its reference is
    // released below.
    m_backBuffer = nullptr;
    m_autoDepth = nullptr;
    if (!CreateSwapChain(*params)) {
        m_backBuffer = oldBack;
        m_autoDepth = oldDepth;
        m_params = oldParams;
        return D3DERR_INVALIDCALL;
    }
    // The old surfaces may still be bound as target and depth. Those references go first, then the
    // device's own.
    ReleaseBindings();
    if (oldBack) oldBack->Release();
    if (oldDepth) oldDepth->Release();
    SetDefaultStates();
    // An open scene ends with the reset, so the next BeginScene succeeds.
    m_inScene = false;
    m_frameStartNs = 0;
    return D3D_OK;
}

// Zero stands for no frame begun. The first call after a Present or Reset reads the clock, and
// later calls in the same frame keep that time.
void Device::MarkFrameStart() {
    if (m_frameStartNs == 0) m_frameStartNs = BwNowNs();
}

// Shows the whole back buffer; the rectangles and the region are not used. The execution presents
// first, and the pixels are read only after that. The hook is told of the frame last, also when
// running headless, where only the copy to the window is left out.
HRESULT Device::Present(const RECT*, const RECT*, HWND windowOverride, const RGNDATA*) {
    m_exec->Present(m_backBuffer);
    HWND window = windowOverride ? windowOverride : m_params.hDeviceWindow;
    Surface* bb = m_backBuffer;
    if (!BwHeadless()) {
        // The window takes 32-bit pixels, so a 16-bit back buffer is widened into m_presentPixels,
        // a member whose storage is reused from frame to frame. Its rows are packed: 640 pixels
        // take 2560 bytes. Other formats are passed straight from the surface, with its own pitch.
        if (bb->Format() == D3DFMT_R5G6B5) {
            std::vector<uint32_t>& rgb = m_presentPixels;
            rgb.resize(size_t(bb->Width()) * bb->Height());
            for (UINT y = 0; y < bb->Height(); ++y)
                for (UINT x = 0; x < bb->Width(); ++x)
                    rgb[size_t(y) * bb->Width() + x] =
                        ReadArgb(bb->Format(), bb->Row(int(y)) + x * 2);
            BwPresentToWindow(window, rgb.data(), int(bb->Width()), int(bb->Height()),
                              int(bb->Width() * 4));
        } else {
            BwPresentToWindow(window, reinterpret_cast<const uint32_t*>(bb->Bits()),
                              int(bb->Width()), int(bb->Height()), bb->Pitch());
        }
    }
    // The info structure wants an array of interface pointers, while the list holds Texture
    // pointers, so they are converted into a member vector. The pointers carry no references, and
    // the array is refilled by the next Present.
    std::vector<IDirect3DTexture8*>& targets = m_presentTargets;
    targets.assign(m_renderTargetTextures.begin(), m_renderTargetTextures.end());
    BwPresentInfo info{};
    info.window = window;
    info.device = this;
    info.backBuffer = bb;
    info.renderTargets = targets.data();
    info.renderTargetCount = int(targets.size());
    info.frameStartNs = m_frameStartNs;
    // Cleared before the hook runs, so that a Clear made from within the hook already counts as
    // the start of the next frame.
    m_frameStartNs = 0;
    BwOnPresent(info);
    return D3D_OK;
}

HRESULT Device::GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE, IDirect3DSurface8** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    // The index is still checked against the count the program asked for, although one surface
    // stands behind them all.
    if (index >= m_params.BackBufferCount) return D3DERR_INVALIDCALL;
    // Our swap chain renders into one buffer and copies it at Present; every index names it.
    m_backBuffer->AddRef();
    *out = m_backBuffer;
    return D3D_OK;
}

// Always reports the vertical blank, so a program that polls until it begins goes on at once.
HRESULT Device::GetRasterStatus(D3DRASTER_STATUS* status) {
    if (!status) return D3DERR_INVALIDCALL;
    status->InVBlank = TRUE;
    status->ScanLine = 0;
    return D3D_OK;
}

void Device::SetGammaRamp(DWORD, const D3DGAMMARAMP* ramp) {
    if (ramp) m_gamma = *ramp;
}

void Device::GetGammaRamp(D3DGAMMARAMP* ramp) {
    if (ramp) *ramp = m_gamma;
}

// Checks the request, then hands out the new texture without a further AddRef: its first reference
// is the caller's. A missing output pointer is refused, and otherwise the output is null on every
// failure.
HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                              D3DPOOL pool, IDirect3DTexture8** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (width == 0 || height == 0 || width > 4096 || height > 4096) return D3DERR_INVALIDCALL;
    if (usage & D3DUSAGE_DEPTHSTENCIL) return D3DERR_INVALIDCALL;
    // Compressed formats are accepted for sampling only; with the render-target usage they are
    // refused.
    if (!IsColorFormat(format) && !(IsDxtFormat(format) && !(usage & D3DUSAGE_RENDERTARGET)))
        return D3DERR_INVALIDCALL;
    // A render-target texture must be in the default pool and have a format that can be drawn to.
    if (usage & D3DUSAGE_RENDERTARGET) {
        if (!IsRenderTargetFormat(format) || pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
    }
    if (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_MANAGED && pool != D3DPOOL_SYSTEMMEM)
        return D3DERR_INVALIDCALL;
    Texture* t = new Texture(m_link, width, height, levels, usage, format, pool);
    // Listed without a reference, so that the list does not keep the texture alive. ForgetTexture
    // is the way out of it.
    if (usage & D3DUSAGE_RENDERTARGET) m_renderTargetTextures.push_back(t);
    *out = t;
    return D3D_OK;
}

// Volumes take plain colour formats only, with no compressed ones and no use as target or depth,
// and each side may be at most 512.
HRESULT Device::CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                    D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture8** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (width == 0 || height == 0 || depth == 0 || width > 512 || height > 512 || depth > 512 ||
        (usage & (D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_RENDERTARGET)) || !IsColorFormat(format))
        return D3DERR_INVALIDCALL;
    if (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_MANAGED && pool != D3DPOOL_SYSTEMMEM)
        return D3DERR_INVALIDCALL;
    *out = new VolumeTexture(m_link, width, height, depth, levels, usage, format, pool);
    return D3D_OK;
}

// A cube has one size for all its edges. It cannot be a render target, so it never enters the list
// that Present passes on.
HRESULT Device::CreateCubeTexture(UINT size, UINT levels, DWORD usage, D3DFORMAT format,
                                  D3DPOOL pool, IDirect3DCubeTexture8** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (size == 0 || size > 4096 || (usage & (D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_RENDERTARGET)) ||
        !IsColorFormat(format))
        return D3DERR_INVALIDCALL;
    if (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_MANAGED && pool != D3DPOOL_SYSTEMMEM)
        return D3DERR_INVALIDCALL;
    *out = new CubeTexture(m_link, size, levels, usage, format, pool);
    return D3D_OK;
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                   IDirect3DVertexBuffer8** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    // The limit is 1073741824 bytes, so any offset in the buffer also fits a signed 32-bit
    // integer.
    if (length == 0 || length > (1u << 30)) return D3DERR_INVALIDCALL;
    *out = new VertexBuffer(m_link, length, usage, fvf, pool);
    return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer8** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (length == 0 || length > (1u << 30)) return D3DERR_INVALIDCALL;
    // Indices are 16 or 32 bits wide; the format is fixed here for the buffer's life.
    if (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
    *out = new IndexBuffer(m_link, length, usage, format, pool);
    return D3D_OK;
}

// The unnamed flag, which asks for a lockable surface, makes no difference to what is created. The
// render-target usage given here is what SetRenderTarget looks for.
HRESULT Device::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format,
                                   D3DMULTISAMPLE_TYPE multiSample, BOOL, IDirect3DSurface8** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (width == 0 || height == 0 || width > 8192 || height > 8192 ||
        !IsRenderTargetFormat(format) || multiSample != D3DMULTISAMPLE_NONE)
        return D3DERR_INVALIDCALL;
    *out =
        new Surface(m_link, width, height, format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, nullptr);
    return D3D_OK;
}

HRESULT Device::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                          D3DMULTISAMPLE_TYPE multiSample,
                                          IDirect3DSurface8** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    // D32 is named separately, so it is refused even if IsDepthFormat accepts it.
    if (width == 0 || height == 0 || width > 8192 || height > 8192 || !IsDepthFormat(format) ||
        format == D3DFMT_D32 || multiSample != D3DMULTISAMPLE_NONE)
        return D3DERR_INVALIDCALL;
    *out =
        new Surface(m_link, width, height, format, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, nullptr);
    return D3D_OK;
}

// Image surfaces live in system memory with no usage bits, so SetRenderTarget refuses them as a
// target. They serve for CopyRects and, in a fitting format and size, for GetFrontBuffer.
HRESULT Device::CreateImageSurface(UINT width, UINT height, D3DFORMAT format,
                                   IDirect3DSurface8** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (width == 0 || height == 0 || width > 8192 || height > 8192 || !IsColorFormat(format))
        return D3DERR_INVALIDCALL;
    *out = new Surface(m_link, width, height, format, 0, D3DPOOL_SYSTEMMEM, nullptr);
    return D3D_OK;
}

// Copies rectangles between surfaces of one format, without scaling or conversion. Each rectangle
// is checked just before it is copied, so when a later one is refused, those before it have
// already been written.
HRESULT Device::CopyRects(IDirect3DSurface8* srcI, const RECT* srcRects, UINT count,
                          IDirect3DSurface8* dstI, const POINT* dstPoints) {
    // Recorded draws may still have to write the source or read the destination, so they run
    // before the pixels are touched directly.
    FlushDraws(*this);
    if (!srcI || !dstI) return D3DERR_INVALIDCALL;
    // The result is null for a surface that is not a Surface, such as a face of a cube, and the
    // call is then refused.
    Surface* src = AsSurface(srcI);
    Surface* dst = AsSurface(dstI);
    if (!src || !dst) return D3DERR_INVALIDCALL;
    if (src->Format() != dst->Format() || IsDepthFormat(src->Format())) return D3DERR_INVALIDCALL;
    // Clear may have noted that the target holds one known value everywhere. That no longer holds
    // after a copy, and a later Clear relying on it would skip blocks that need clearing.
    dst->ForgetKnown();
    RECT whole{0, 0, LONG(src->Width()), LONG(src->Height())};
    // Without rectangles the whole source is copied once, whatever the count says.
    UINT n = srcRects ? count : 1;
    for (UINT i = 0; i < n; ++i) {
        RECT r = srcRects ? srcRects[i] : whole;
        // Without points a rectangle lands where it came from: one starting at 10, 20 is written
        // at 10, 20.
        POINT p = dstPoints ? dstPoints[i] : POINT{r.left, r.top};
        // Negative and empty rectangles are refused before the unsigned comparisons, where a
        // negative edge would look like a huge one.
        if (r.left < 0 || r.top < 0 || r.right <= r.left || r.bottom <= r.top ||
            UINT(r.right) > src->Width() || UINT(r.bottom) > src->Height() || p.x < 0 || p.y < 0 ||
            UINT(p.x + (r.right - r.left)) > dst->Width() ||
            UINT(p.y + (r.bottom - r.top)) > dst->Height())
            return D3DERR_INVALIDCALL;
        // Rows are moved one at a time, since the two surfaces may differ in pitch. With a
        // rectangle starting at row 20 and a point at row 5, row 20 goes to row 5, row 21 to row 6
        // and so on.
        size_t bytes = size_t(r.right - r.left) * size_t(src->Bpp());
        for (LONG y = r.top; y < r.bottom; ++y)
            std::memmove(dst->Row(int(p.y + y - r.top)) + size_t(p.x) * size_t(dst->Bpp()),
                         src->Row(int(y)) + size_t(r.left) * size_t(src->Bpp()), bytes);
    }
    return D3D_OK;
}

// Copies whole levels, paired from the largest down, as far as both textures have them: 5 levels
// against 3 copies 3. Changed regions are not tracked. A mismatch in size stops the call, with the
// levels before it already copied.
HRESULT Device::UpdateTexture(IDirect3DBaseTexture8* srcI, IDirect3DBaseTexture8* dstI) {
    FlushDraws(*this);
    Texture* src = AsTexture(srcI);
    Texture* dst = AsTexture(dstI);
    if (!src || !dst || src->ApiFormat() != dst->ApiFormat()) return D3DERR_INVALIDCALL;
    int levels = std::min(src->Levels(), dst->Levels());
    for (int i = 0; i < levels; ++i) {
        Surface* s = src->Level(i);
        Surface* d = dst->Level(i);
        if (s->Width() != d->Width() || s->Height() != d->Height()) return D3DERR_INVALIDCALL;
        d->ForgetKnown();
        // One copy takes the full level, with any padding in its rows. It counts on both levels
        // having the same layout, which is why format and size must agree.
        std::memcpy(d->Bits(), s->Bits(), size_t(s->Pitch()) * s->Height());
    }
    return D3D_OK;
}

// There is only one buffer, so the front buffer is read from the back buffer as it stands after
// all recorded draws. The destination may be larger; its pixels beyond the back buffer's size are
// left alone.
HRESULT Device::GetFrontBuffer(IDirect3DSurface8* dstI) {
    FlushDraws(*this);
    if (!dstI) return D3DERR_INVALIDCALL;
    Surface* dst = AsSurface(dstI);
    if (!dst) return D3DERR_INVALIDCALL;
    if (dst->Format() != D3DFMT_A8R8G8B8 || dst->Width() < m_backBuffer->Width() ||
        dst->Height() < m_backBuffer->Height())
        return D3DERR_INVALIDCALL;
    dst->ForgetKnown();
    for (UINT y = 0; y < m_backBuffer->Height(); ++y)
        for (UINT x = 0; x < m_backBuffer->Width(); ++x) {
            uint32_t c = ReadArgb(m_backBuffer->Format(),
                                  m_backBuffer->Row(int(y)) + size_t(x) * m_backBuffer->Bpp());
            // Alpha is forced to 255, so the picture is opaque whatever the back buffer holds
            // there.
            WriteArgb(D3DFMT_A8R8G8B8, dst->Row(int(y)) + size_t(x) * 4, c | 0xff000000u);
        }
    return D3D_OK;
}

// The two null arguments differ: a null target keeps the current one, while a null depth unbinds
// the depth surface. All checks come before the first Rebind, so a refused call changes nothing.
HRESULT Device::SetRenderTarget(IDirect3DSurface8* targetI, IDirect3DSurface8* depthI) {
    Surface* target = targetI ? AsSurface(targetI) : m_state.renderTarget;
    Surface* depth = depthI ? AsSurface(depthI) : nullptr;
    if (!target || (depthI && !depth)) return D3DERR_INVALIDCALL;
    if (!(target->Usage() & D3DUSAGE_RENDERTARGET) || !IsRenderTargetFormat(target->Format()))
        return D3DERR_INVALIDCALL;
    // The depth surface may be larger than the target but not smaller on either side: 1024 by 512
    // serves a target of 640 by 480.
    if (depth) {
        if (!IsDepthFormat(depth->Format()) || depth->Width() < target->Width() ||
            depth->Height() < target->Height())
            return D3DERR_INVALIDCALL;
    }
    Rebind<Surface>(m_state.renderTarget, target);
    Rebind<Surface>(m_state.depthStencil, depth);
    // Setting a target resets the viewport to the whole of it.
    m_state.viewport = D3DVIEWPORT8{0, 0, target->Width(), target->Height(), 0.f, 1.f};
    return D3D_OK;
}

HRESULT Device::GetRenderTarget(IDirect3DSurface8** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = m_state.renderTarget;
    // The caller receives a reference of its own, here as in the other getters that return
    // objects.
    if (*out) (*out)->AddRef();
    return *out ? D3D_OK : D3DERR_NOTFOUND;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface8** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = m_state.depthStencil;
    if (!*out) return D3DERR_NOTFOUND;
    (*out)->AddRef();
    return D3D_OK;
}

// Scenes cannot be nested. The flag pairs this call with EndScene, which fails without an open
// scene.
HRESULT Device::BeginScene() {
    if (m_inScene) return D3DERR_INVALIDCALL;
    m_inScene = true;
    return D3D_OK;
}

HRESULT Device::EndScene() {
    if (!m_inScene) return D3DERR_INVALIDCALL;
    m_inScene = false;
    return D3D_OK;
}

// Finishes pending draws on the bound surfaces, checks the flags, turns the rectangles into
// regions inside the viewport and passes them to the execution as one job. Afterwards it notes on
// the target what the clear has left there, for later clears to use.
HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                      DWORD stencil) {
    // What the recorded draws of these surfaces write, or read of them, comes first.
    if (m_state.renderTarget) m_exec->FlushForClear(m_state.renderTarget);
    if (m_state.depthStencil) m_exec->FlushForClear(m_state.depthStencil);
    if (flags & ~DWORD(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))
        return D3DERR_INVALIDCALL;
    Surface* depth = m_state.depthStencil;
    // Clearing depth or stencil needs a bound depth surface, and stencil also needs a format that
    // has one. A refusal here also drops the colour clear asked for in the same call.
    if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !depth) return D3DERR_INVALIDCALL;
    if ((flags & D3DCLEAR_STENCIL) && !HasStencil(depth->Format())) return D3DERR_INVALIDCALL;
    // As on Windows: a count without rectangles clears the whole viewport, and rectangles
    // with a count of 0 clear nothing.
    if (count && !rects) count = 0;
    if (count == 0 && rects) return D3D_OK;
    // Placed after the refusals and the empty case, so that a call that clears nothing does not
    // start the frame's clock.
    MarkFrameStart();
    const D3DVIEWPORT8& vp = m_state.viewport;
    // The viewport as edges instead of sizes, in signed numbers so that rectangles with negative
    // corners compare correctly.
    ClearRect view{LONG(vp.X), LONG(vp.Y), LONG(vp.X + vp.Width), LONG(vp.Y + vp.Height)};
    std::vector<ClearRect>& regions = m_clearRegions;
    // The vector is a member so that its storage is reused; it must be emptied before each use.
    regions.clear();
    if (count == 0) {
        regions.push_back(view);
    } else {
        for (DWORD i = 0; i < count; ++i) {
            // Clips the rectangle to the viewport: x from 0 to 100 in a viewport from 50 to 200
            // leaves 50 to 100. One that lies wholly outside ends up with its edges crossed and is
            // dropped.
            ClearRect r{std::max(rects[i].x1, view.x1), std::max(rects[i].y1, view.y1),
                        std::min(rects[i].x2, view.x2), std::min(rects[i].y2, view.y2)};
            if (r.x1 < r.x2 && r.y1 < r.y2) regions.push_back(r);
        }
    }
    ClearJob job;
    job.target = (flags & D3DCLEAR_TARGET) ? m_state.renderTarget : nullptr;
    // Depth and stencil share one surface, so either flag selects it, and the two booleans below
    // tell which part is to be cleared.
    job.depth = (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) ? depth : nullptr;
    job.clearZ = (flags & D3DCLEAR_ZBUFFER) != 0;
    job.clearStencil = (flags & D3DCLEAR_STENCIL) != 0;
    job.color = color;
    // NaN needs its own test: it compares false with both bounds, so clamp would pass it through.
    job.z = std::isnan(z) ? 0.f : std::clamp(z, 0.f, 1.f);
    // Stencil values have 8 bits, so 0x1ff clears to 0xff.
    job.stencil = stencil & 0xff;
    Surface* t = job.target;
    // A clear of the whole of a 32-bit target leaves one known value everywhere; when the
    // target already holds that value outside a few blocks, only those are cleared.
    const bool whole = t && regions.size() == 1 && regions[0].x1 <= 0 && regions[0].y1 <= 0 &&
                       regions[0].x2 >= LONG(t->Width()) && regions[0].y2 >= LONG(t->Height()) &&
                       t->Bpp() == 4;
    // When this returns true, the colour is already done, and the target leaves the job. The
    // execution is then called only if depth or stencil remains, and the notes below are skipped.
    if (whole && t->ClearUnknownBlocks(job.color)) job.target = nullptr;
    if (job.target || job.depth) m_exec->Clear(*this, job, regions);
    // Done after the clear itself. A full clear records the one value; a partial one marks just
    // its regions as touched, so that the surface no longer counts them as known.
    if (job.target) {
        if (whole)
            t->SetKnown(job.color);
        else
            for (const ClearRect& r : regions)
                t->Touch(int(r.x1), int(r.y1), int(r.x2), int(r.y2));
    }
    return D3D_OK;
}

// Finds the matrix for a state in whichever DeviceState it is given, so the same lookup serves the
// live state and a state block being recorded. Texture states are consecutive, so D3DTS_TEXTURE2
// gives textureTransform[2]. 256 is the first world matrix. Null means there is no slot.
static D3DMATRIX* TransformSlot(DeviceState& s, D3DTRANSFORMSTATETYPE state) {
    int t = int(state);
    if (t == D3DTS_VIEW) return &s.view;
    if (t == D3DTS_PROJECTION) return &s.projection;
    if (t >= D3DTS_TEXTURE0 && t <= D3DTS_TEXTURE7) return &s.textureTransform[t - D3DTS_TEXTURE0];
    if (t == 256) return &s.world;
    return nullptr;
}

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* m) {
    D3DMATRIX* slot = TransformSlot(m_state, state);
    if (!m) return D3DERR_INVALIDCALL;
    // While a block is recorded, the matrix goes only into the block, with a bit that says it was
    // set; the live state stays as it is. The other setters follow the same pattern. A state
    // without a slot falls through to the range check below.
    if (m_recording && slot) {
        m_recording->transforms |= TransformBit(state);
        *TransformSlot(m_recording->v, state) = *m;
        return D3D_OK;
    }
    // World matrices beyond the first (vertex blending) are accepted and have no effect.
    if (slot)
        *slot = *m;
    else if (int(state) < 256 || int(state) > 511)
        return D3DERR_INVALIDCALL;
    return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* m) {
    D3DMATRIX* slot = TransformSlot(m_state, state);
    if (!m) return D3DERR_INVALIDCALL;
    // Reads the live state, also during recording. World matrices 257 to 511 are not stored, so
    // they read as identity.
    if (slot)
        *m = *slot;
    else if (int(state) >= 256 && int(state) <= 511)
        *m = Identity();
    else
        return D3DERR_INVALIDCALL;
    return D3D_OK;
}

HRESULT Device::MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* m) {
    D3DMATRIX* slot = TransformSlot(m_state, state);
    if (!m || !slot) return D3DERR_INVALIDCALL;
    // Direct3D puts the given matrix on the left: new = m * current.
    D3DMATRIX r{};
    // The product is built in a separate matrix because the slot's old values are needed until the
    // last element. With row vectors the given matrix acts first: a scale by 2 multiplied onto a
    // move by 10 takes x = 1 to 2 and then to 12.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += m->m[i][k] * slot->m[k][j];
            r.m[i][j] = sum;
        }
    // SetTransform puts the product in the block, and the device's own matrix is left alone.
    if (m_recording) return SetTransform(state, &r);
    *slot = r;
    return D3D_OK;
}

HRESULT Device::SetViewport(const D3DVIEWPORT8* vp) {
    if (!vp) return D3DERR_INVALIDCALL;
    // The limits come from the target bound now, also when the viewport is only being recorded.
    Surface* rt = m_state.renderTarget;
    if (vp->Width == 0 || vp->Height == 0 || vp->X + vp->Width > rt->Width() ||
        vp->Y + vp->Height > rt->Height() || vp->X > rt->Width() || vp->Y > rt->Height() ||
        !std::isfinite(vp->MinZ) || !std::isfinite(vp->MaxZ))
        return D3DERR_INVALIDCALL;
    // A depth range beyond [0, 1] is taken as Windows takes it: the depth of each pixel is
    // clamped to [0, 1] where it is tested and written.
    if (m_recording) {
        m_recording->viewport = true;
        m_recording->v.viewport = *vp;
        return D3D_OK;
    }
    m_state.viewport = *vp;
    return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT8* vp) {
    if (!vp) return D3DERR_INVALIDCALL;
    *vp = m_state.viewport;
    return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL8* material) {
    if (!material) return D3DERR_INVALIDCALL;
    // The flag tells the block that its material was set, since the stored value alone cannot show
    // that.
    if (m_recording) {
        m_recording->material = true;
        m_recording->v.material = *material;
        return D3D_OK;
    }
    m_state.material = *material;
    return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL8* material) {
    if (!material) return D3DERR_INVALIDCALL;
    *material = m_state.material;
    return D3D_OK;
}

// Light numbers go up to 1023. Setting a light does not enable it, and one that is already enabled
// stays so with its new values.
HRESULT Device::SetLight(DWORD index, const D3DLIGHT8* light) {
    if (!light || index > 1023) return D3DERR_INVALIDCALL;
    // A recorded light keeps its values and its switch under separate flags, so a block can hold
    // either without the other.
    if (m_recording) {
        StateBlock::LightRecord& r = m_recording->lights[index];
        r.hasLight = true;
        r.light = *light;
        return D3D_OK;
    }
    // The list grows to reach the index, and the new entries start disabled: setting light 3 on an
    // empty list makes four entries, of which the first three are zeroed.
    if (index >= m_lights.size()) m_lights.resize(index + 1, Light{D3DLIGHT8{}, FALSE});
    m_lights[index].light = *light;
    return D3D_OK;
}

HRESULT Device::GetLight(DWORD index, D3DLIGHT8* light) {
    if (!light || index >= m_lights.size()) return D3DERR_INVALIDCALL;
    *light = m_lights[index].light;
    return D3D_OK;
}

HRESULT Device::LightEnable(DWORD index, BOOL enable) {
    if (index > 1023) return D3DERR_INVALIDCALL;
    if (m_recording) {
        StateBlock::LightRecord& r = m_recording->lights[index];
        r.hasEnable = true;
        r.enable = enable ? TRUE : FALSE;
        return D3D_OK;
    }
    if (index >= m_lights.size()) {
        // Enabling a light never set gives it the default directional light.
        D3DLIGHT8 l{};
        l.Type = D3DLIGHT_DIRECTIONAL;
        l.Diffuse = {1, 1, 1, 0};
        l.Direction = {0, 0, 1};
        m_lights.resize(index + 1, Light{l, FALSE});
    }
    // Any nonzero value is stored as TRUE, so GetLightEnable gives back TRUE or FALSE and not the
    // caller's number.
    m_lights[index].enabled = enable ? TRUE : FALSE;
    return D3D_OK;
}

// Collects the enabled lights in index order and stops writing at max. With lights 0, 2 and 5
// enabled and a max of 2, it gives lights 0 and 2 and returns 2. The array must have room for max
// entries.
int Device::EnabledLights(D3DLIGHT8* out, int max) const {
    int n = 0;
    for (const Light& l : m_lights)
        if (l.enabled && n < max) out[n++] = l.light;
    return n;
}

HRESULT Device::GetLightEnable(DWORD index, BOOL* enable) {
    if (!enable || index >= m_lights.size()) return D3DERR_INVALIDCALL;
    *enable = m_lights[index].enabled;
    return D3D_OK;
}

HRESULT Device::SetClipPlane(DWORD index, const float* plane) {
    if (!plane || index >= 6) return D3DERR_INVALIDCALL;
    if (m_recording) {
        // One bit per plane, so a block holds only the planes set during recording.
        m_recording->clipPlanes |= 1u << index;
        std::memcpy(m_recording->v.clipPlanes[index], plane, sizeof m_state.clipPlanes[index]);
        return D3D_OK;
    }
    std::memcpy(m_state.clipPlanes[index], plane, sizeof m_state.clipPlanes[index]);
    return D3D_OK;
}

HRESULT Device::GetClipPlane(DWORD index, float* plane) {
    if (!plane || index >= 6) return D3DERR_INVALIDCALL;
    std::memcpy(plane, m_state.clipPlanes[index], sizeof m_state.clipPlanes[index]);
    return D3D_OK;
}

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    // Only the number of the state is checked, which keeps the array access in range; the value is
    // stored as given. The cast to an unsigned type also turns a negative number into one that is
    // refused.
    if (DWORD(state) >= D3D_MAX_RENDERSTATES) return D3DERR_INVALIDCALL;
    if (m_recording) {
        m_recording->rs.set(size_t(state));
        m_recording->v.rs[state] = value;
        return D3D_OK;
    }
    m_state.rs[state] = value;
    return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
    if (!value || DWORD(state) >= D3D_MAX_RENDERSTATES) return D3DERR_INVALIDCALL;
    *value = m_state.rs[state];
    return D3D_OK;
}

HRESULT Device::SetClipStatus(const D3DCLIPSTATUS8* status) {
    if (!status) return D3DERR_INVALIDCALL;
    m_clipStatus = *status;
    return D3D_OK;
}

HRESULT Device::GetClipStatus(D3DCLIPSTATUS8* status) {
    if (!status) return D3DERR_INVALIDCALL;
    *status = m_clipStatus;
    return D3D_OK;
}

// An empty stage is not an error: the call succeeds with a null pointer, unlike GetRenderTarget,
// which reports that nothing was found.
HRESULT Device::GetTexture(DWORD stage, IDirect3DBaseTexture8** out) {
    if (!out || stage >= D3D_MAX_TEXTURESTAGES) return D3DERR_INVALIDCALL;
    *out = m_state.textures[stage] ? m_state.textures[stage]->Api() : nullptr;
    if (*out) (*out)->AddRef();
    return D3D_OK;
}

// Cube and volume textures have interfaces of their own, so AsTexture finds the Texture behind the
// one given, and GetTexture goes back the other way through Api(). An interface it does not know
// is refused before anything changes. Null empties the stage.
HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture8* texture) {
    if (stage >= D3D_MAX_TEXTURESTAGES) return D3DERR_INVALIDCALL;
    Texture* t = nullptr;
    if (texture) {
        t = AsTexture(texture);
        if (!t) return D3DERR_INVALIDCALL;
    }
    if (m_recording) {
        m_recording->textures |= 1u << stage;
        m_recording->SetTexture(int(stage), t);
        return D3D_OK;
    }
    Rebind<Texture>(m_state.textures[stage], t);
    // Must change together with the slot above, or the stage would keep describing the texture
    // bound before.
    m_state.bound[stage] = t ? t->Bound() : BoundTexture{};
    return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
    if (!value || stage >= D3D_MAX_TEXTURESTAGES || DWORD(type) >= D3D_MAX_TEXTURESTAGESTATES)
        return D3DERR_INVALIDCALL;
    *value = m_state.tss[stage][type];
    return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    // Both indices are checked before recording as well, since the block's arrays are indexed in
    // the same way.
    if (stage >= D3D_MAX_TEXTURESTAGES || DWORD(type) >= D3D_MAX_TEXTURESTAGESTATES)
        return D3DERR_INVALIDCALL;
    if (m_recording) {
        m_recording->tss[stage].set(size_t(type));
        m_recording->v.tss[stage][type] = value;
        return D3D_OK;
    }
    m_state.tss[stage][type] = value;
    return D3D_OK;
}

HRESULT Device::ValidateDevice(DWORD* passes) {
    if (!passes) return D3DERR_INVALIDCALL;
    *passes = 1;
    return D3D_OK;
}

// The cast is not checked at run time, so the buffer has to be a VertexBuffer, as
// CreateVertexBuffer makes them. A null buffer unbinds the stream, and the stride is stored all
// the same.
HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) {
    if (stream >= kMaxStreams) return D3DERR_INVALIDCALL;
    if (m_recording) {
        m_recording->streams |= 1u << stream;
        m_recording->SetStream(int(stream), static_cast<VertexBuffer*>(buffer), stride);
        return D3D_OK;
    }
    Rebind<VertexBuffer>(m_state.streams[stream], static_cast<VertexBuffer*>(buffer));
    m_state.strides[stream] = stride;
    return D3D_OK;
}

HRESULT Device::GetStreamSource(UINT stream, IDirect3DVertexBuffer8** buffer, UINT* stride) {
    // Both output pointers are required, even if the caller wants only one of the values.
    if (stream >= kMaxStreams || !buffer || !stride) return D3DERR_INVALIDCALL;
    *buffer = m_state.streams[stream];
    if (*buffer) (*buffer)->AddRef();
    *stride = m_state.strides[stream];
    return D3D_OK;
}

// In Direct3D 8 the base vertex comes with the index buffer and not with the draw call, so the two
// are stored and recorded together.
HRESULT Device::SetIndices(IDirect3DIndexBuffer8* indices, UINT baseVertex) {
    if (m_recording) {
        m_recording->indices = true;
        m_recording->SetIndices(static_cast<IndexBuffer*>(indices), baseVertex);
        return D3D_OK;
    }
    Rebind<IndexBuffer>(m_state.indices, static_cast<IndexBuffer*>(indices));
    m_state.baseVertexIndex = baseVertex;
    return D3D_OK;
}

HRESULT Device::GetIndices(IDirect3DIndexBuffer8** indices, UINT* baseVertex) {
    if (!indices || !baseVertex) return D3DERR_INVALIDCALL;
    *indices = m_state.indices;
    // The reference is added only when a buffer is bound; without one the call still succeeds and
    // returns null along with the stored base vertex.
    if (*indices) (*indices)->AddRef();
    *baseVertex = m_state.baseVertexIndex;
    return D3D_OK;
}

} // namespace bwd3d
