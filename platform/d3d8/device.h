// IDirect3DDevice8: the software device. The interface methods store state and manage
// objects; drawing goes through the pipeline stages (pipeline.h).
#pragma once

#include "buffer.h"
#include "clear.h"
#include "execution.h"
#include "pipeline.h"
#include "resource.h"
#include "state.h"
#include "state_block.h"
#include "surface.h"
#include "texture.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace bwd3d {

// Implements the device as one block of state, m_state, which the application's calls change and
// the draws read. A draw checks its arguments against that state, describes itself in a DrawCall
// and passes it, together with the device, to m_exec. From there the public accessors after the
// interface methods give access to the bound state, the shader objects and the enabled lights.
// While a state block is being recorded, shader bindings and constants go to m_recording and
// m_state stays as it was. Shaders and state blocks live in slot vectors and are known outside by
// number, so a slot's position must not change while its number is in use.
class Direct3D8;

// Parts of the interface without an implementation are answered inline. Cursor and resource
// manager calls do nothing and report success, while extra swap chains, palettes and patches fail
// with D3DERR_INVALIDCALL, so that a program does not go on as if it had them.
class Device final : public IDirect3DDevice8 {
  public:
    // A constructor has no HRESULT to return, so whoever creates a device has to ask Valid()
    // before handing it out.
    Device(Direct3D8* d3d, D3DDEVTYPE type, HWND focus, DWORD behavior,
           const D3DPRESENT_PARAMETERS& params);
    ~Device() override;
    // False when the presentation parameters could not be honoured.
    bool Valid() const { return m_backBuffer != nullptr; }

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override { return m_refs.AddRefImpl(); }
    ULONG Release() override;

    // The answer is fixed, so a program polling here is never told that the device is lost or
    // waiting for a Reset.
    HRESULT TestCooperativeLevel() override { return D3D_OK; }
    // A constant 268,435,456 bytes (256 * 1,048,576). It does not shrink as textures are created,
    // so a program cannot measure its own use with it.
    UINT GetAvailableTextureMem() override { return 256u << 20; }
    HRESULT ResourceManagerDiscardBytes(DWORD) override { return D3D_OK; }
    HRESULT GetDirect3D(IDirect3D8** d3d) override;
    HRESULT GetDeviceCaps(D3DCAPS8* caps) override;
    HRESULT GetDisplayMode(D3DDISPLAYMODE* mode) override;
    HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* params) override;
    // The surface is neither read nor kept, and no reference is taken on it.
    HRESULT SetCursorProperties(UINT, UINT, IDirect3DSurface8*) override { return D3D_OK; }
    void SetCursorPosition(int, int, DWORD) override {}
    BOOL ShowCursor(BOOL show) override;
    // The output pointer is not written, so a caller must go by the result and not by the pointer.
    HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS*, IDirect3DSwapChain8**) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT Reset(D3DPRESENT_PARAMETERS* params) override;
    HRESULT Present(const RECT* src, const RECT* dst, HWND window, const RGNDATA* dirty) override;
    HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface8** out) override;
    HRESULT GetRasterStatus(D3DRASTER_STATUS* status) override;
    void SetGammaRamp(DWORD flags, const D3DGAMMARAMP* ramp) override;
    void GetGammaRamp(D3DGAMMARAMP* ramp) override;
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                          D3DPOOL pool, IDirect3DTexture8** out) override;
    HRESULT CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                D3DFORMAT format, D3DPOOL pool,
                                IDirect3DVolumeTexture8** out) override;
    HRESULT CreateCubeTexture(UINT size, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DCubeTexture8** out) override;
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer8** out) override;
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DIndexBuffer8** out) override;
    HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format,
                               D3DMULTISAMPLE_TYPE multiSample, BOOL lockable,
                               IDirect3DSurface8** out) override;
    HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                      D3DMULTISAMPLE_TYPE multiSample,
                                      IDirect3DSurface8** out) override;
    HRESULT CreateImageSurface(UINT width, UINT height, D3DFORMAT format,
                               IDirect3DSurface8** out) override;
    HRESULT CopyRects(IDirect3DSurface8* src, const RECT* srcRects, UINT count,
                      IDirect3DSurface8* dst, const POINT* dstPoints) override;
    HRESULT UpdateTexture(IDirect3DBaseTexture8* src, IDirect3DBaseTexture8* dst) override;
    HRESULT GetFrontBuffer(IDirect3DSurface8* dst) override;
    // The target bound here is what CheckDrawable looks for: with none bound, each of the four
    // primitive draw calls fails.
    HRESULT SetRenderTarget(IDirect3DSurface8* target, IDirect3DSurface8* depth) override;
    HRESULT GetRenderTarget(IDirect3DSurface8** out) override;
    HRESULT GetDepthStencilSurface(IDirect3DSurface8** out) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                  DWORD stencil) override;
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* m) override;
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* m) override;
    HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* m) override;
    HRESULT SetViewport(const D3DVIEWPORT8* viewport) override;
    HRESULT GetViewport(D3DVIEWPORT8* viewport) override;
    HRESULT SetMaterial(const D3DMATERIAL8* material) override;
    HRESULT GetMaterial(D3DMATERIAL8* material) override;
    HRESULT SetLight(DWORD index, const D3DLIGHT8* light) override;
    HRESULT GetLight(DWORD index, D3DLIGHT8* light) override;
    HRESULT LightEnable(DWORD index, BOOL enable) override;
    HRESULT GetLightEnable(DWORD index, BOOL* enable) override;
    HRESULT SetClipPlane(DWORD index, const float* plane) override;
    HRESULT GetClipPlane(DWORD index, float* plane) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
    // The shader getters keep answering from m_state during a recording, so a shader or constant
    // set after this call does not read back as the new value.
    HRESULT BeginStateBlock() override;
    HRESULT EndStateBlock(DWORD* token) override;
    HRESULT ApplyStateBlock(DWORD token) override;
    HRESULT CaptureStateBlock(DWORD token) override;
    HRESULT DeleteStateBlock(DWORD token) override;
    HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE type, DWORD* token) override;
    HRESULT SetClipStatus(const D3DCLIPSTATUS8* status) override;
    HRESULT GetClipStatus(D3DCLIPSTATUS8* status) override;
    HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture8** out) override;
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture8* texture) override;
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
    HRESULT ValidateDevice(DWORD* passes) override;
    // S_FALSE counts as success for the SUCCEEDED macro, yet the buffer is left unwritten. A
    // caller has to compare with S_OK before it reads the data.
    HRESULT GetInfo(DWORD, void*, DWORD) override { return S_FALSE; }
    // Neither this call nor the three palette calls after it touch their arguments.
    // GetPaletteEntries and GetCurrentTexturePalette therefore leave the caller's memory as it
    // was.
    HRESULT SetPaletteEntries(UINT, const PALETTEENTRY*) override { return D3DERR_INVALIDCALL; }
    HRESULT GetPaletteEntries(UINT, PALETTEENTRY*) override { return D3DERR_INVALIDCALL; }
    HRESULT SetCurrentTexturePalette(UINT) override { return D3DERR_INVALIDCALL; }
    HRESULT GetCurrentTexturePalette(UINT*) override { return D3DERR_INVALIDCALL; }
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primCount) override;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices,
                                 UINT startIndex, UINT primCount) override;
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primCount, const void* data,
                            UINT stride) override;
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices,
                                   UINT primCount, const void* indices, D3DFORMAT indexFormat,
                                   const void* data, UINT stride) override;
    HRESULT ProcessVertices(UINT srcStart, UINT destIndex, UINT count, IDirect3DVertexBuffer8* dest,
                            DWORD flags) override;
    HRESULT CreateVertexShader(const DWORD* declaration, const DWORD* function, DWORD* handle,
                               DWORD usage) override;
    // The handle is of two kinds, told apart by bit 0: set for an object from CreateVertexShader,
    // clear for a flexible vertex format code, which is stored without a lookup.
    HRESULT SetVertexShader(DWORD handle) override;
    HRESULT GetVertexShader(DWORD* handle) override;
    HRESULT DeleteVertexShader(DWORD handle) override;
    HRESULT SetVertexShaderConstant(DWORD reg, const void* data, DWORD count) override;
    HRESULT GetVertexShaderConstant(DWORD reg, void* data, DWORD count) override;
    HRESULT GetVertexShaderDeclaration(DWORD handle, void* data, DWORD* size) override;
    HRESULT GetVertexShaderFunction(DWORD handle, void* data, DWORD* size) override;
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) override;
    HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer8** buffer, UINT* stride) override;
    HRESULT SetIndices(IDirect3DIndexBuffer8* indices, UINT baseVertex) override;
    HRESULT GetIndices(IDirect3DIndexBuffer8** indices, UINT* baseVertex) override;
    HRESULT CreatePixelShader(const DWORD* function, DWORD* handle) override;
    HRESULT SetPixelShader(DWORD handle) override;
    HRESULT GetPixelShader(DWORD* handle) override;
    HRESULT DeletePixelShader(DWORD handle) override;
    HRESULT SetPixelShaderConstant(DWORD reg, const void* data, DWORD count) override;
    HRESULT GetPixelShaderConstant(DWORD reg, void* data, DWORD count) override;
    HRESULT GetPixelShaderFunction(DWORD handle, void* data, DWORD* size) override;
    HRESULT DrawRectPatch(UINT, const float*, const D3DRECTPATCH_INFO*) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT DrawTriPatch(UINT, const float*, const D3DTRIPATCH_INFO*) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT DeletePatch(UINT) override { return D3DERR_INVALIDCALL; }

    // ---- For the resources and the pipeline -------------------------------------------------
    void ForgetTexture(Texture* texture);
    // This is the live state and not a snapshot. Code that works after the call has returned must
    // copy what it needs, because the next Set call may change it.
    const DeviceState& State() const { return m_state; }
    // Null for a vertex format code, an unknown handle or a deleted shader. The device keeps
    // ownership, so the pointer is good only until the shader is deleted.
    const VertexShaderObject* VertexShaderFor(DWORD handle) const;
    // The enabled lights in index order, at most `max` of them; returns how many.
    int EnabledLights(D3DLIGHT8* out, int max) const;
    // Null for handle 0, which means that no pixel shader is bound, as well as for unknown and
    // deleted handles. The device keeps ownership here too.
    const PixelShaderObject* PixelShaderFor(DWORD handle) const;
    // Dereferences m_exec without a test, as ThreadCount() does, so neither may be called on a
    // device that has no execution.
    Execution& Exec() { return *m_exec; }
    // Worker threads for drawing and clearing; 0 = all cores. Images do not depend on it.
    void SetThreadCount(int threads);
    int ThreadCount() const { return m_exec->Threads(); }
    // The special paths draws may take (SpecialPath bits, see draw_path.h); pictures do not
    // depend on them. Set from BWD3D_PATHS_OFF at creation; tests set it themselves.
    void SetSpecialPaths(uint32_t paths);
    uint32_t SpecialPaths() const { return m_specialPaths; }

  private:
    bool CreateSwapChain(const D3DPRESENT_PARAMETERS& params);
    void ReleaseBindings();
    void SetDefaultStates();
    // The primitive draws call this after their checks and before the execution runs, so a
    // rejected draw does not count as the start of a frame.
    void MarkFrameStart();
    // Asks only for a bound render target. A depth surface is not required, and m_inScene plays no
    // part in the answer.
    HRESULT CheckDrawable() const;
    // State blocks (state_block.cpp).
    static uint32_t TransformBit(D3DTRANSFORMSTATETYPE state);
    // Capture is const: it fills the block from the device and leaves the device alone. Apply goes
    // the other way and changes the device.
    void Capture(StateBlock& block) const;
    void Apply(const StateBlock& block);
    StateBlock* BlockFor(DWORD token) const;
    // Takes the block over; the returned token is then the caller's only way to name it.
    DWORD KeepBlock(std::unique_ptr<StateBlock> block);

    RefCounted m_refs;
    Direct3D8* m_d3d;
    DeviceLinkPtr m_link;
    D3DDEVTYPE m_type;
    HWND m_focus;
    DWORD m_behavior;
    D3DPRESENT_PARAMETERS m_params;
    // Doubles as the success flag: Valid() is nothing but a null test on this pointer, so it must
    // stay null when the swap chain could not be made.
    Surface* m_backBuffer = nullptr;
    Surface* m_autoDepth = nullptr;
    // Bound streams and indices hold a reference each, which has to be released when the binding
    // is cleared, as the UP draws do. Setting such a pointer to null alone would leak the buffer.
    DeviceState m_state;
    // The handle is the slot shifted left with bit 0 set: slot 0 gives 1, slot 3 gives 7. Deleting
    // leaves a null entry instead of erasing it, because erasing would shift the later slots and
    // make their handles name other shaders.
    std::vector<std::unique_ptr<VertexShaderObject>> m_vertexShaders; // slot = handle >> 1
    // Counting from 1 leaves handle 0 free to mean no shader. Deleted entries stay as null and are
    // filled again by later creations.
    std::vector<std::unique_ptr<PixelShaderObject>> m_pixelShaders;   // slot = handle - 1
    std::vector<Texture*> m_renderTargetTextures;                     // creation order
    // Members are destroyed in reverse order of declaration, so unless it is reset earlier the
    // execution goes before the shaders and the state above, which a waiting draw may still use.
    // Keep it declared after them.
    std::unique_ptr<Execution> m_exec;
    uint32_t m_specialPaths;
    // Kept from call to call so that a frame's clears and presents allocate nothing.
    std::vector<ClearRect> m_clearRegions;
    std::vector<IDirect3DTexture8*> m_presentTargets;
    std::vector<uint32_t> m_presentPixels; // a 16-bit back buffer widened for the window
    D3DGAMMARAMP m_gamma;
    D3DCLIPSTATUS8 m_clipStatus{};
    // The flag sits beside the parameters, so switching a light off does not have to discard its
    // settings.
    struct Light {
        D3DLIGHT8 light;
        BOOL enabled;
    };
    std::vector<Light> m_lights;
    // Since tokens count from 1, token 0 names no block.
    std::vector<std::unique_ptr<StateBlock>> m_stateBlocks; // token = slot + 1
    // Between BeginStateBlock and EndStateBlock: the Set calls record here instead.
    std::unique_ptr<StateBlock> m_recording;
    bool m_inScene = false;
    uint64_t m_frameStartNs = 0;
    BOOL m_cursorShown = TRUE;
};

} // namespace bwd3d
