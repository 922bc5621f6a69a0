// State blocks: CreateStateBlock, Begin/EndStateBlock, Apply, Capture and Delete.
#include "state_block.h"

#include "device.h"

#include <cstring>

namespace bwd3d {

StateBlock::StateBlock() {
    std::memset(&v, 0, sizeof v);
}

StateBlock::~StateBlock() {
    for (int s = 0; s < D3D_MAX_TEXTURESTAGES; ++s)
        SetTexture(s, nullptr);
    for (int s = 0; s < kMaxStreams; ++s)
        SetStream(s, nullptr, 0);
    SetIndices(nullptr, 0);
}

template <class T> static void Hold(T*& slot, T* object) {
    if (object) object->AddRef();
    if (slot) slot->Release();
    slot = object;
}

void StateBlock::SetTexture(int stage, Texture* t) {
    Hold(v.textures[stage], t);
}

void StateBlock::SetStream(int stream, VertexBuffer* b, UINT stride) {
    Hold(v.streams[stream], b);
    v.strides[stream] = stride;
}

void StateBlock::SetIndices(IndexBuffer* b, UINT base) {
    Hold(v.indices, b);
    v.baseVertexIndex = base;
}

// The render and stage states of Direct3D 8's pixel and vertex state blocks.
static const D3DRENDERSTATETYPE kPixelStates[] = {
    D3DRS_ZENABLE,
    D3DRS_FILLMODE,
    D3DRS_SHADEMODE,
    D3DRS_LINEPATTERN,
    D3DRS_ZWRITEENABLE,
    D3DRS_ALPHATESTENABLE,
    D3DRS_LASTPIXEL,
    D3DRS_SRCBLEND,
    D3DRS_DESTBLEND,
    D3DRS_ZFUNC,
    D3DRS_ALPHAREF,
    D3DRS_ALPHAFUNC,
    D3DRS_DITHERENABLE,
    D3DRS_FOGSTART,
    D3DRS_FOGEND,
    D3DRS_FOGDENSITY,
    D3DRS_ALPHABLENDENABLE,
    D3DRS_EDGEANTIALIAS,
    D3DRS_ZBIAS,
    D3DRS_STENCILENABLE,
    D3DRS_STENCILFAIL,
    D3DRS_STENCILZFAIL,
    D3DRS_STENCILPASS,
    D3DRS_STENCILFUNC,
    D3DRS_STENCILREF,
    D3DRS_STENCILMASK,
    D3DRS_STENCILWRITEMASK,
    D3DRS_TEXTUREFACTOR,
    D3DRS_WRAP0,
    D3DRS_WRAP1,
    D3DRS_WRAP2,
    D3DRS_WRAP3,
    D3DRS_WRAP4,
    D3DRS_WRAP5,
    D3DRS_WRAP6,
    D3DRS_WRAP7,
    D3DRS_COLORWRITEENABLE,
    D3DRS_BLENDOP,
};
static const D3DRENDERSTATETYPE kVertexStates[] = {
    D3DRS_SHADEMODE,
    D3DRS_SPECULARENABLE,
    D3DRS_CULLMODE,
    D3DRS_FOGENABLE,
    D3DRS_FOGCOLOR,
    D3DRS_FOGTABLEMODE,
    D3DRS_FOGSTART,
    D3DRS_FOGEND,
    D3DRS_FOGDENSITY,
    D3DRS_RANGEFOGENABLE,
    D3DRS_AMBIENT,
    D3DRS_COLORVERTEX,
    D3DRS_FOGVERTEXMODE,
    D3DRS_CLIPPING,
    D3DRS_LIGHTING,
    D3DRS_NORMALIZENORMALS,
    D3DRS_LOCALVIEWER,
    D3DRS_EMISSIVEMATERIALSOURCE,
    D3DRS_AMBIENTMATERIALSOURCE,
    D3DRS_DIFFUSEMATERIALSOURCE,
    D3DRS_SPECULARMATERIALSOURCE,
    D3DRS_VERTEXBLEND,
    D3DRS_CLIPPLANEENABLE,
    D3DRS_SOFTWAREVERTEXPROCESSING,
    D3DRS_POINTSIZE,
    D3DRS_POINTSIZE_MIN,
    D3DRS_POINTSPRITEENABLE,
    D3DRS_POINTSCALEENABLE,
    D3DRS_POINTSCALE_A,
    D3DRS_POINTSCALE_B,
    D3DRS_POINTSCALE_C,
    D3DRS_MULTISAMPLEANTIALIAS,
    D3DRS_MULTISAMPLEMASK,
    D3DRS_PATCHEDGESTYLE,
    D3DRS_PATCHSEGMENTS,
    D3DRS_POINTSIZE_MAX,
    D3DRS_INDEXEDVERTEXBLENDENABLE,
    D3DRS_TWEENFACTOR,
};
static const D3DTEXTURESTAGESTATETYPE kPixelStageStates[] = {
    D3DTSS_COLOROP,
    D3DTSS_COLORARG1,
    D3DTSS_COLORARG2,
    D3DTSS_ALPHAOP,
    D3DTSS_ALPHAARG1,
    D3DTSS_ALPHAARG2,
    D3DTSS_BUMPENVMAT00,
    D3DTSS_BUMPENVMAT01,
    D3DTSS_BUMPENVMAT10,
    D3DTSS_BUMPENVMAT11,
    D3DTSS_TEXCOORDINDEX,
    D3DTSS_ADDRESSU,
    D3DTSS_ADDRESSV,
    D3DTSS_BORDERCOLOR,
    D3DTSS_MAGFILTER,
    D3DTSS_MINFILTER,
    D3DTSS_MIPFILTER,
    D3DTSS_MIPMAPLODBIAS,
    D3DTSS_MAXMIPLEVEL,
    D3DTSS_MAXANISOTROPY,
    D3DTSS_BUMPENVLSCALE,
    D3DTSS_BUMPENVLOFFSET,
    D3DTSS_TEXTURETRANSFORMFLAGS,
    D3DTSS_ADDRESSW,
    D3DTSS_COLORARG0,
    D3DTSS_ALPHAARG0,
    D3DTSS_RESULTARG,
};
static const D3DTEXTURESTAGESTATETYPE kVertexStageStates[] = {D3DTSS_TEXCOORDINDEX,
                                                              D3DTSS_TEXTURETRANSFORMFLAGS};

bool SelectStates(D3DSTATEBLOCKTYPE type, StateBlock* b) {
    switch (type) {
    case D3DSBT_ALL:
        b->rs.set();
        for (auto& t : b->tss)
            t.set();
        b->textures = (1u << D3D_MAX_TEXTURESTAGES) - 1;
        b->streams = (1u << kMaxStreams) - 1;
        b->indices = true;
        b->transforms = StateBlock::kWorldBit | StateBlock::kViewBit | StateBlock::kProjectionBit |
                        (0xffu * StateBlock::kTexture0Bit);
        b->viewport = b->material = true;
        b->clipPlanes = 0x3f;
        b->vertexShader = b->pixelShader = true;
        b->vsConst.set();
        b->psConst.set();
        b->allLights = true;
        return true;
    case D3DSBT_PIXELSTATE:
        for (D3DRENDERSTATETYPE s : kPixelStates)
            b->rs.set(s);
        for (auto& t : b->tss)
            for (D3DTEXTURESTAGESTATETYPE s : kPixelStageStates)
                t.set(s);
        b->pixelShader = true;
        b->psConst.set();
        return true;
    case D3DSBT_VERTEXSTATE:
        for (D3DRENDERSTATETYPE s : kVertexStates)
            b->rs.set(s);
        for (auto& t : b->tss)
            for (D3DTEXTURESTAGESTATETYPE s : kVertexStageStates)
                t.set(s);
        b->vertexShader = true;
        b->vsConst.set();
        b->allLights = true;
        return true;
    default:
        return false;
    }
}

static D3DTRANSFORMSTATETYPE TransformOfBit(int bit) {
    if (bit == 0) return D3DTS_WORLD;
    if (bit == 1) return D3DTS_VIEW;
    if (bit == 2) return D3DTS_PROJECTION;
    return D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + (bit - 3));
}

static D3DMATRIX* MatrixOfBit(DeviceState& s, int bit) {
    if (bit == 0) return &s.world;
    if (bit == 1) return &s.view;
    if (bit == 2) return &s.projection;
    return &s.textureTransform[bit - 3];
}

uint32_t Device::TransformBit(D3DTRANSFORMSTATETYPE state) {
    const int t = int(state);
    if (t == D3DTS_VIEW) return StateBlock::kViewBit;
    if (t == D3DTS_PROJECTION) return StateBlock::kProjectionBit;
    if (t >= D3DTS_TEXTURE0 && t <= D3DTS_TEXTURE7)
        return StateBlock::kTexture0Bit << (t - D3DTS_TEXTURE0);
    if (t == 256) return StateBlock::kWorldBit;
    return 0;
}

void Device::Capture(StateBlock& b) const {
    const DeviceState& s = m_state;
    for (int i = 0; i < D3D_MAX_RENDERSTATES; ++i)
        if (b.rs[size_t(i)]) b.v.rs[i] = s.rs[i];
    for (int st = 0; st < D3D_MAX_TEXTURESTAGES; ++st) {
        for (int i = 0; i < D3D_MAX_TEXTURESTAGESTATES; ++i)
            if (b.tss[st][size_t(i)]) b.v.tss[st][i] = s.tss[st][i];
        if (b.textures & (1u << st)) b.SetTexture(st, s.textures[st]);
    }
    for (int i = 0; i < kMaxStreams; ++i)
        if (b.streams & (1u << i)) b.SetStream(i, s.streams[i], s.strides[i]);
    if (b.indices) b.SetIndices(s.indices, s.baseVertexIndex);
    for (int bit = 0; bit < 11; ++bit)
        if (b.transforms & (1u << bit))
            *MatrixOfBit(b.v, bit) = *MatrixOfBit(const_cast<DeviceState&>(s), bit);
    if (b.viewport) b.v.viewport = s.viewport;
    if (b.material) b.v.material = s.material;
    for (int i = 0; i < 6; ++i)
        if (b.clipPlanes & (1u << i))
            std::memcpy(b.v.clipPlanes[i], s.clipPlanes[i], sizeof s.clipPlanes[i]);
    if (b.vertexShader) b.v.vertexShader = s.vertexShader;
    if (b.pixelShader) b.v.pixelShader = s.pixelShader;
    for (int i = 0; i < kMaxVsConst; ++i)
        if (b.vsConst[size_t(i)]) std::memcpy(b.v.vsConst[i], s.vsConst[i], sizeof s.vsConst[i]);
    for (int i = 0; i < kMaxPsConst; ++i)
        if (b.psConst[size_t(i)]) std::memcpy(b.v.psConst[i], s.psConst[i], sizeof s.psConst[i]);
    if (b.allLights)
        for (size_t i = 0; i < m_lights.size(); ++i) {
            StateBlock::LightRecord& r = b.lights[DWORD(i)];
            r.hasLight = r.hasEnable = true;
        }
    for (auto& [index, r] : b.lights) {
        if (index >= m_lights.size()) continue;
        if (r.hasLight) r.light = m_lights[index].light;
        if (r.hasEnable) r.enable = m_lights[index].enabled;
    }
}

void Device::Apply(const StateBlock& b) {
    const DeviceState& v = b.v;
    // The shader first: setting a vertex shader loads its declaration's constants, which
    // the block's own constants then override.
    if (b.vertexShader) SetVertexShader(v.vertexShader);
    if (b.pixelShader) SetPixelShader(v.pixelShader);
    for (int i = 0; i < D3D_MAX_RENDERSTATES; ++i)
        if (b.rs[size_t(i)]) SetRenderState(D3DRENDERSTATETYPE(i), v.rs[i]);
    for (int st = 0; st < D3D_MAX_TEXTURESTAGES; ++st) {
        for (int i = 0; i < D3D_MAX_TEXTURESTAGESTATES; ++i)
            if (b.tss[st][size_t(i)])
                SetTextureStageState(DWORD(st), D3DTEXTURESTAGESTATETYPE(i), v.tss[st][i]);
        if (b.textures & (1u << st)) SetTexture(DWORD(st), v.textures[st]);
    }
    for (int i = 0; i < kMaxStreams; ++i)
        if (b.streams & (1u << i)) SetStreamSource(UINT(i), v.streams[i], v.strides[i]);
    if (b.indices) SetIndices(v.indices, v.baseVertexIndex);
    for (int bit = 0; bit < 11; ++bit)
        if (b.transforms & (1u << bit))
            SetTransform(TransformOfBit(bit), MatrixOfBit(const_cast<DeviceState&>(v), bit));
    if (b.viewport) SetViewport(&v.viewport);
    if (b.material) SetMaterial(&v.material);
    for (int i = 0; i < 6; ++i)
        if (b.clipPlanes & (1u << i)) SetClipPlane(DWORD(i), v.clipPlanes[i]);
    for (int i = 0; i < kMaxVsConst; ++i)
        if (b.vsConst[size_t(i)]) SetVertexShaderConstant(DWORD(i), v.vsConst[i], 1);
    for (int i = 0; i < kMaxPsConst; ++i)
        if (b.psConst[size_t(i)]) SetPixelShaderConstant(DWORD(i), v.psConst[i], 1);
    for (const auto& [index, r] : b.lights) {
        if (r.hasLight) SetLight(index, &r.light);
        if (r.hasEnable) LightEnable(index, r.enable);
    }
}

StateBlock* Device::BlockFor(DWORD token) const {
    if (token == 0 || token > m_stateBlocks.size()) return nullptr;
    return m_stateBlocks[token - 1].get();
}

DWORD Device::KeepBlock(std::unique_ptr<StateBlock> block) {
    size_t slot = 0;
    while (slot < m_stateBlocks.size() && m_stateBlocks[slot])
        ++slot;
    if (slot == m_stateBlocks.size()) m_stateBlocks.emplace_back();
    m_stateBlocks[slot] = std::move(block);
    return DWORD(slot + 1);
}

HRESULT Device::CreateStateBlock(D3DSTATEBLOCKTYPE type, DWORD* token) {
    if (!token || m_recording) return D3DERR_INVALIDCALL;
    auto block = std::make_unique<StateBlock>();
    if (!SelectStates(type, block.get())) return D3DERR_INVALIDCALL;
    Capture(*block);
    *token = KeepBlock(std::move(block));
    return D3D_OK;
}

HRESULT Device::BeginStateBlock() {
    if (m_recording) return D3DERR_INVALIDCALL;
    m_recording = std::make_unique<StateBlock>();
    return D3D_OK;
}

HRESULT Device::EndStateBlock(DWORD* token) {
    if (!token || !m_recording) return D3DERR_INVALIDCALL;
    *token = KeepBlock(std::move(m_recording));
    return D3D_OK;
}

HRESULT Device::ApplyStateBlock(DWORD token) {
    const StateBlock* b = BlockFor(token);
    if (!b || m_recording) return D3DERR_INVALIDCALL;
    Apply(*b);
    return D3D_OK;
}

HRESULT Device::CaptureStateBlock(DWORD token) {
    StateBlock* b = BlockFor(token);
    if (!b || m_recording) return D3DERR_INVALIDCALL;
    Capture(*b);
    return D3D_OK;
}

HRESULT Device::DeleteStateBlock(DWORD token) {
    if (!BlockFor(token) || m_recording) return D3DERR_INVALIDCALL;
    m_stateBlocks[token - 1].reset();
    return D3D_OK;
}

} // namespace bwd3d
