// A Direct3D 8 device that does nothing: every method answers D3DERR_INVALIDCALL (or zero).
// Tests derive from it and override the few calls they watch.
#pragma once

#include "d3d8.h"

// A base for test devices, with a body for each method so that a derived class overrides only what
// its test watches. Failure is the default answer, so code that checks its results notices a call
// the test did not prepare for. No method reads or writes through its pointer arguments: output
// variables keep whatever the caller put in them, and null arguments do no harm here.
class SilentDevice : public IDirect3DDevice8 {
  public:
    // Virtual, so that deleting a derived device through a SilentDevice pointer also runs the
    // derived destructor.
    virtual ~SilentDevice() = default;
    // Refuses each interface id, IUnknown included, and takes no reference. The output pointer is
    // not written, so callers must go by the result.
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // Returns the count after the increment, as COM does: the first call on a new device answers
    // 2.
    ULONG AddRef() override { return ++refs; }
    // Only counts and does not delete the object at zero. Whoever created the device owns it, so
    // it can live on the stack or as a fixture member. The count is a plain integer, so it is
    // meant for use from one thread.
    ULONG Release() override { return --refs; }
    // Starts at 1 for the creator's own reference. It is public, so a test can check the balance:
    // when each AddRef has been matched by a Release, it reads 1 again.
    ULONG refs = 1;

    // This is neither D3D_OK nor one of the lost-device codes, so code that polls for a lost or
    // restorable device finds neither state unless a test overrides it.
    HRESULT TestCooperativeLevel() override { return D3DERR_INVALIDCALL; }
    // The method returns an amount and not an HRESULT, so it cannot report failure. The empty
    // braces make it zero bytes.
    UINT GetAvailableTextureMem() override { return {}; }
    HRESULT ResourceManagerDiscardBytes(DWORD) override { return D3DERR_INVALIDCALL; }
    HRESULT GetDirect3D(IDirect3D8**) override { return D3DERR_INVALIDCALL; }
    // The capability structure is not filled in. Code that picks a path by shader version needs an
    // override that fills it, or it reads what the caller left there.
    HRESULT GetDeviceCaps(D3DCAPS8*) override { return D3DERR_INVALIDCALL; }
    HRESULT GetDisplayMode(D3DDISPLAYMODE*) override { return D3DERR_INVALIDCALL; }
    HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS*) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT SetCursorProperties(UINT, UINT, IDirect3DSurface8*) override {
        return D3DERR_INVALIDCALL;
    }
    // With no return value there is nothing to signal a failure with, so the call leaves no trace.
    // A test that cares about it has to record it in an override.
    void SetCursorPosition(int, int, DWORD) override {}
    // The result stands for the previous visibility of the cursor, so the zero value reads as
    // FALSE, whatever was passed in earlier calls.
    BOOL ShowCursor(BOOL) override { return {}; }
    HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS*, IDirect3DSwapChain8**) override {
        return D3DERR_INVALIDCALL;
    }
    // Code that repeats Reset until it succeeds would not finish against this answer, so such a
    // test needs an override.
    HRESULT Reset(D3DPRESENT_PARAMETERS*) override { return D3DERR_INVALIDCALL; }
    HRESULT Present(const RECT*, const RECT*, HWND, const RGNDATA*) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT GetBackBuffer(UINT, D3DBACKBUFFER_TYPE, IDirect3DSurface8**) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT GetRasterStatus(D3DRASTER_STATUS*) override { return D3DERR_INVALIDCALL; }
    void SetGammaRamp(DWORD, const D3DGAMMARAMP*) override {}
    // The ramp stays as the caller passed it, and no status says so.
    void GetGammaRamp(D3DGAMMARAMP*) override {}
    // As with the other creation methods, no object is made and the output pointer is not set.
    // Code that tests the pointer instead of the result must set it to null beforehand.
    HRESULT CreateTexture(UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL,
                          IDirect3DTexture8**) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT CreateVolumeTexture(UINT, UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL,
                                IDirect3DVolumeTexture8**) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT CreateCubeTexture(UINT, UINT, DWORD, D3DFORMAT, D3DPOOL,
                              IDirect3DCubeTexture8**) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT CreateVertexBuffer(UINT, DWORD, DWORD, D3DPOOL, IDirect3DVertexBuffer8**) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT CreateIndexBuffer(UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DIndexBuffer8**) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT CreateRenderTarget(UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, BOOL,
                               IDirect3DSurface8**) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT CreateDepthStencilSurface(UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE,
                                      IDirect3DSurface8**) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT CreateImageSurface(UINT, UINT, D3DFORMAT, IDirect3DSurface8**) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT CopyRects(IDirect3DSurface8*, const RECT*, UINT, IDirect3DSurface8*,
                      const POINT*) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT UpdateTexture(IDirect3DBaseTexture8*, IDirect3DBaseTexture8*) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT GetFrontBuffer(IDirect3DSurface8*) override { return D3DERR_INVALIDCALL; }
    HRESULT SetRenderTarget(IDirect3DSurface8*, IDirect3DSurface8*) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT GetRenderTarget(IDirect3DSurface8**) override { return D3DERR_INVALIDCALL; }
    HRESULT GetDepthStencilSurface(IDirect3DSurface8**) override { return D3DERR_INVALIDCALL; }
    // No scene state is kept, so BeginScene and EndScene give the same answer in whatever order
    // they are called.
    HRESULT BeginScene() override { return D3DERR_INVALIDCALL; }
    HRESULT EndScene() override { return D3DERR_INVALIDCALL; }
    HRESULT Clear(DWORD, const D3DRECT*, DWORD, D3DCOLOR, float, DWORD) override {
        return D3DERR_INVALIDCALL;
    }
    // Setters store nothing, so the matching getters cannot read a value back. A test that checks
    // transforms or render states must keep them in its own override.
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE, D3DMATRIX*) override { return D3DERR_INVALIDCALL; }
    HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT SetViewport(const D3DVIEWPORT8*) override { return D3DERR_INVALIDCALL; }
    HRESULT GetViewport(D3DVIEWPORT8*) override { return D3DERR_INVALIDCALL; }
    HRESULT SetMaterial(const D3DMATERIAL8*) override { return D3DERR_INVALIDCALL; }
    HRESULT GetMaterial(D3DMATERIAL8*) override { return D3DERR_INVALIDCALL; }
    HRESULT SetLight(DWORD, const D3DLIGHT8*) override { return D3DERR_INVALIDCALL; }
    HRESULT GetLight(DWORD, D3DLIGHT8*) override { return D3DERR_INVALIDCALL; }
    HRESULT LightEnable(DWORD, BOOL) override { return D3DERR_INVALIDCALL; }
    HRESULT GetLightEnable(DWORD, BOOL*) override { return D3DERR_INVALIDCALL; }
    HRESULT SetClipPlane(DWORD, const float*) override { return D3DERR_INVALIDCALL; }
    HRESULT GetClipPlane(DWORD, float*) override { return D3DERR_INVALIDCALL; }
    HRESULT SetRenderState(D3DRENDERSTATETYPE, DWORD) override { return D3DERR_INVALIDCALL; }
    HRESULT GetRenderState(D3DRENDERSTATETYPE, DWORD*) override { return D3DERR_INVALIDCALL; }
    // A failed begin does not start a recording: state calls made after it behave as before, and
    // EndStateBlock hands out no token.
    HRESULT BeginStateBlock() override { return D3DERR_INVALIDCALL; }
    HRESULT EndStateBlock(DWORD*) override { return D3DERR_INVALIDCALL; }
    HRESULT ApplyStateBlock(DWORD) override { return D3DERR_INVALIDCALL; }
    HRESULT CaptureStateBlock(DWORD) override { return D3DERR_INVALIDCALL; }
    HRESULT DeleteStateBlock(DWORD) override { return D3DERR_INVALIDCALL; }
    HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE, DWORD*) override { return D3DERR_INVALIDCALL; }
    HRESULT SetClipStatus(const D3DCLIPSTATUS8*) override { return D3DERR_INVALIDCALL; }
    HRESULT GetClipStatus(D3DCLIPSTATUS8*) override { return D3DERR_INVALIDCALL; }
    HRESULT GetTexture(DWORD, IDirect3DBaseTexture8**) override { return D3DERR_INVALIDCALL; }
    // A real device holds a reference on the bound texture. This one takes none, so the texture's
    // own count is unchanged by the call.
    HRESULT SetTexture(DWORD, IDirect3DBaseTexture8*) override { return D3DERR_INVALIDCALL; }
    HRESULT GetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD*) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT SetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT ValidateDevice(DWORD*) override { return D3DERR_INVALIDCALL; }
    HRESULT GetInfo(DWORD, void*, DWORD) override { return D3DERR_INVALIDCALL; }
    HRESULT SetPaletteEntries(UINT, const PALETTEENTRY*) override { return D3DERR_INVALIDCALL; }
    HRESULT GetPaletteEntries(UINT, PALETTEENTRY*) override { return D3DERR_INVALIDCALL; }
    HRESULT SetCurrentTexturePalette(UINT) override { return D3DERR_INVALIDCALL; }
    HRESULT GetCurrentTexturePalette(UINT*) override { return D3DERR_INVALIDCALL; }
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE, UINT, UINT) override { return D3DERR_INVALIDCALL; }
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE, UINT, UINT, UINT, UINT) override {
        return D3DERR_INVALIDCALL;
    }
    // The vertex data comes straight from the caller's memory here, but it is not read. An
    // override that inspects it gets the stride in bytes as the last argument.
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE, UINT, const void*, UINT) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE, UINT, UINT, UINT, const void*, D3DFORMAT,
                                   const void*, UINT) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT ProcessVertices(UINT, UINT, UINT, IDirect3DVertexBuffer8*, DWORD) override {
        return D3DERR_INVALIDCALL;
    }
    // The arguments are the declaration, the shader tokens, the handle to fill in and the usage
    // flags. A test that wants a shader to load must override this, write a handle and return a
    // success code.
    HRESULT CreateVertexShader(const DWORD*, const DWORD*, DWORD*, DWORD) override {
        return D3DERR_INVALIDCALL;
    }
    // Direct3D 8 passes either a vertex format code or a shader handle in this one argument, so an
    // override that records it should expect both.
    HRESULT SetVertexShader(DWORD) override { return D3DERR_INVALIDCALL; }
    HRESULT GetVertexShader(DWORD*) override { return D3DERR_INVALIDCALL; }
    HRESULT DeleteVertexShader(DWORD) override { return D3DERR_INVALIDCALL; }
    // The last argument counts registers of four floats, not bytes. An override that copies the
    // data must take 16 bytes for each: a 4x4 matrix arrives as a count of 4, which is 64 bytes.
    HRESULT SetVertexShaderConstant(DWORD, const void*, DWORD) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT GetVertexShaderConstant(DWORD, void*, DWORD) override { return D3DERR_INVALIDCALL; }
    HRESULT GetVertexShaderDeclaration(DWORD, void*, DWORD*) override { return D3DERR_INVALIDCALL; }
    HRESULT GetVertexShaderFunction(DWORD, void*, DWORD*) override { return D3DERR_INVALIDCALL; }
    HRESULT SetStreamSource(UINT, IDirect3DVertexBuffer8*, UINT) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT GetStreamSource(UINT, IDirect3DVertexBuffer8**, UINT*) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT SetIndices(IDirect3DIndexBuffer8*, UINT) override { return D3DERR_INVALIDCALL; }
    HRESULT GetIndices(IDirect3DIndexBuffer8**, UINT*) override { return D3DERR_INVALIDCALL; }
    // Unlike the vertex version there is no declaration and no usage argument, only the tokens and
    // the handle to fill in.
    HRESULT CreatePixelShader(const DWORD*, DWORD*) override { return D3DERR_INVALIDCALL; }
    HRESULT SetPixelShader(DWORD) override { return D3DERR_INVALIDCALL; }
    HRESULT GetPixelShader(DWORD*) override { return D3DERR_INVALIDCALL; }
    HRESULT DeletePixelShader(DWORD) override { return D3DERR_INVALIDCALL; }
    // Counts in registers of four floats, like the vertex constants.
    HRESULT SetPixelShaderConstant(DWORD, const void*, DWORD) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT GetPixelShaderConstant(DWORD, void*, DWORD) override { return D3DERR_INVALIDCALL; }
    // The size is not written either, so code that asks for the size first and then for the data
    // must stop at the failed first call.
    HRESULT GetPixelShaderFunction(DWORD, void*, DWORD*) override { return D3DERR_INVALIDCALL; }
    HRESULT DrawRectPatch(UINT, const float*, const D3DRECTPATCH_INFO*) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT DrawTriPatch(UINT, const float*, const D3DTRIPATCH_INFO*) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT DeletePatch(UINT) override { return D3DERR_INVALIDCALL; }
};
