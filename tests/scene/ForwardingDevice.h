// A device that hands every call on to another device: the base of test devices that watch
// what the system asks of the device (override the calls of interest, call the base).
#pragma once

#include "d3d8.h"

// Each override makes one call on the wrapped device, with the arguments in the order received,
// and hands back its result unchanged where there is one. The class keeps no state besides the
// pointer, so a derived device sees only what is called through the wrapper. Overriding one method
// does not affect the others, because they call the inner device and not each other. Objects
// created through the wrapper belong to the inner device, so asking a texture or surface for its
// device yields the inner one.
class ForwardingDevice : public IDirect3DDevice8 {
  public:
    // Stores the pointer without AddRef, so the wrapper does not keep the inner device alive by
    // itself. The pointer must not be null, as the methods call through it unchecked.
    explicit ForwardingDevice(IDirect3DDevice8* inner) : inner(inner) {}
    // Gives direct access to the wrapped device, for calls that should not pass through a derived
    // class's overrides. No reference is added for the caller.
    IDirect3DDevice8* Inner() const { return inner; }

    // An interface obtained here comes from the inner device, so calls made through it bypass the
    // wrapper and whatever a derived class overrides.
    HRESULT QueryInterface(REFIID riid, void** ppvObj) override {
        return inner->QueryInterface(riid, ppvObj);
    }
    // The wrapper has no count of its own: references taken on it are counted on the inner device,
    // and the returned number is the inner device's.
    ULONG AddRef() override { return inner->AddRef(); }
    // When the count reaches zero the inner device is destroyed but the wrapper object stays,
    // since nothing here deletes it. Its owner decides its lifetime, and it must outlive every
    // holder that may still call Release through it.
    ULONG Release() override { return inner->Release(); }

    // A lost device is reported by its result code, so the code is passed on as it is for the
    // caller to act on.
    HRESULT TestCooperativeLevel() override { return inner->TestCooperativeLevel(); }
    UINT GetAvailableTextureMem() override { return inner->GetAvailableTextureMem(); }
    HRESULT ResourceManagerDiscardBytes(DWORD Bytes) override {
        return inner->ResourceManagerDiscardBytes(Bytes);
    }
    HRESULT GetDirect3D(IDirect3D8** ppD3D8) override { return inner->GetDirect3D(ppD3D8); }
    HRESULT GetDeviceCaps(D3DCAPS8* pCaps) override { return inner->GetDeviceCaps(pCaps); }
    HRESULT GetDisplayMode(D3DDISPLAYMODE* pMode) override { return inner->GetDisplayMode(pMode); }
    HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters) override {
        return inner->GetCreationParameters(pParameters);
    }
    HRESULT SetCursorProperties(UINT XHotSpot, UINT YHotSpot,
                                IDirect3DSurface8* pCursorBitmap) override {
        return inner->SetCursorProperties(XHotSpot, YHotSpot, pCursorBitmap);
    }
    // This call has no result, so a derived class can watch it but has no way to report a failure
    // from it.
    void SetCursorPosition(int X, int Y, DWORD Flags) override {
        inner->SetCursorPosition(X, Y, Flags);
    }
    // The BOOL is the cursor's previous visibility, not a success code, so an override should not
    // return an HRESULT here.
    BOOL ShowCursor(BOOL bShow) override { return inner->ShowCursor(bShow); }
    // The swap chain is the inner device's own object. Presenting through it does not reach
    // Present below.
    HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pPresentationParameters,
                                      IDirect3DSwapChain8** pSwapChain) override {
        return inner->CreateAdditionalSwapChain(pPresentationParameters, pSwapChain);
    }
    // The wrapper holds no device resources, so it has nothing to release before a reset. A
    // derived class that keeps D3DPOOL_DEFAULT resources must let them go before calling this, or
    // the reset fails.
    HRESULT Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) override {
        return inner->Reset(pPresentationParameters);
    }
    HRESULT Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                    const RGNDATA* pDirtyRegion) override {
        return inner->Present(pSourceRect, pDestRect, hDestWindowOverride, pDirtyRegion);
    }
    // Passes out the inner device's own surface, so comparing its pointer with one obtained
    // directly from the inner device still works. The reference added belongs to the caller, who
    // must release it.
    HRESULT GetBackBuffer(UINT BackBuffer, D3DBACKBUFFER_TYPE Type,
                          IDirect3DSurface8** ppBackBuffer) override {
        return inner->GetBackBuffer(BackBuffer, Type, ppBackBuffer);
    }
    HRESULT GetRasterStatus(D3DRASTER_STATUS* pRasterStatus) override {
        return inner->GetRasterStatus(pRasterStatus);
    }
    void SetGammaRamp(DWORD Flags, const D3DGAMMARAMP* pRamp) override {
        inner->SetGammaRamp(Flags, pRamp);
    }
    void GetGammaRamp(D3DGAMMARAMP* pRamp) override { inner->GetGammaRamp(pRamp); }
    // An override can refuse a call by returning an error without calling this. RefusingDevice
    // does so by counting render target textures: the first and second reach the inner device, the
    // third gets D3DERR_OUTOFVIDEOMEMORY and leaves the output pointer as the caller set it, and
    // later ones go through again.
    HRESULT CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format,
                          D3DPOOL Pool, IDirect3DTexture8** ppTexture) override {
        return inner->CreateTexture(Width, Height, Levels, Usage, Format, Pool, ppTexture);
    }
    // Volume and cube textures have their own creation calls, so an override of CreateTexture does
    // not notice them.
    HRESULT CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage,
                                D3DFORMAT Format, D3DPOOL Pool,
                                IDirect3DVolumeTexture8** ppVolumeTexture) override {
        return inner->CreateVolumeTexture(Width, Height, Depth, Levels, Usage, Format, Pool,
                                          ppVolumeTexture);
    }
    HRESULT CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format,
                              D3DPOOL Pool, IDirect3DCubeTexture8** ppCubeTexture) override {
        return inner->CreateCubeTexture(EdgeLength, Levels, Usage, Format, Pool, ppCubeTexture);
    }
    HRESULT CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                               IDirect3DVertexBuffer8** ppVertexBuffer) override {
        return inner->CreateVertexBuffer(Length, Usage, FVF, Pool, ppVertexBuffer);
    }
    HRESULT CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                              IDirect3DIndexBuffer8** ppIndexBuffer) override {
        return inner->CreateIndexBuffer(Length, Usage, Format, Pool, ppIndexBuffer);
    }
    // Creates a bare surface rather than a texture with a surface inside. A derived class that
    // counts render targets in CreateTexture alone misses those made here.
    HRESULT CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format,
                               D3DMULTISAMPLE_TYPE MultiSample, BOOL Lockable,
                               IDirect3DSurface8** ppSurface) override {
        return inner->CreateRenderTarget(Width, Height, Format, MultiSample, Lockable, ppSurface);
    }
    HRESULT CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                      D3DMULTISAMPLE_TYPE MultiSample,
                                      IDirect3DSurface8** ppSurface) override {
        return inner->CreateDepthStencilSurface(Width, Height, Format, MultiSample, ppSurface);
    }
    HRESULT CreateImageSurface(UINT Width, UINT Height, D3DFORMAT Format,
                               IDirect3DSurface8** ppSurface) override {
        return inner->CreateImageSurface(Width, Height, Format, ppSurface);
    }
    // Both surfaces go to the inner device as they are, so they must be objects it created. A null
    // rectangle array with a count of 0 copies the whole surface.
    HRESULT CopyRects(IDirect3DSurface8* pSourceSurface, const RECT* pSourceRectsArray, UINT cRects,
                      IDirect3DSurface8* pDestinationSurface,
                      const POINT* pDestPointsArray) override {
        return inner->CopyRects(pSourceSurface, pSourceRectsArray, cRects, pDestinationSurface,
                                pDestPointsArray);
    }
    HRESULT UpdateTexture(IDirect3DBaseTexture8* pSourceTexture,
                          IDirect3DBaseTexture8* pDestinationTexture) override {
        return inner->UpdateTexture(pSourceTexture, pDestinationTexture);
    }
    HRESULT GetFrontBuffer(IDirect3DSurface8* pDestSurface) override {
        return inner->GetFrontBuffer(pDestSurface);
    }
    // The two nulls differ in Direct3D 8: a null render target keeps the current one, while a null
    // depth surface detaches the depth buffer. A successful call also resets the viewport to the
    // full target, without passing through SetViewport.
    HRESULT SetRenderTarget(IDirect3DSurface8* pRenderTarget,
                            IDirect3DSurface8* pNewZStencil) override {
        return inner->SetRenderTarget(pRenderTarget, pNewZStencil);
    }
    // The caller receives a counted reference and must release it, or the surface outlives its
    // texture's release.
    HRESULT GetRenderTarget(IDirect3DSurface8** ppRenderTarget) override {
        return inner->GetRenderTarget(ppRenderTarget);
    }
    HRESULT GetDepthStencilSurface(IDirect3DSurface8** ppZStencilSurface) override {
        return inner->GetDepthStencilSurface(ppZStencilSurface);
    }
    // BeginScene and EndScene must reach the inner device in pairs. An override that swallows one
    // of them leaves the next scene call failing.
    HRESULT BeginScene() override { return inner->BeginScene(); }
    HRESULT EndScene() override { return inner->EndScene(); }
    // A count of 0 with null rectangles clears the whole viewport, so an override must not read a
    // count of 0 as nothing to clear.
    HRESULT Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z,
                  DWORD Stencil) override {
        return inner->Clear(Count, pRects, Flags, Color, Z, Stencil);
    }
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override {
        return inner->SetTransform(State, pMatrix);
    }
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) override {
        return inner->GetTransform(State, pMatrix);
    }
    // Changes the inner device's matrix in place. A derived class that records matrices in
    // SetTransform has to handle this call too, or its copy falls behind.
    HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override {
        return inner->MultiplyTransform(State, pMatrix);
    }
    HRESULT SetViewport(const D3DVIEWPORT8* pViewport) override {
        return inner->SetViewport(pViewport);
    }
    HRESULT GetViewport(D3DVIEWPORT8* pViewport) override { return inner->GetViewport(pViewport); }
    HRESULT SetMaterial(const D3DMATERIAL8* pMaterial) override {
        return inner->SetMaterial(pMaterial);
    }
    HRESULT GetMaterial(D3DMATERIAL8* pMaterial) override { return inner->GetMaterial(pMaterial); }
    HRESULT SetLight(DWORD Index, const D3DLIGHT8* pLight) override {
        return inner->SetLight(Index, pLight);
    }
    HRESULT GetLight(DWORD Index, D3DLIGHT8* pLight) override {
        return inner->GetLight(Index, pLight);
    }
    HRESULT LightEnable(DWORD Index, BOOL Enable) override {
        return inner->LightEnable(Index, Enable);
    }
    HRESULT GetLightEnable(DWORD Index, BOOL* pEnable) override {
        return inner->GetLightEnable(Index, pEnable);
    }
    HRESULT SetClipPlane(DWORD Index, const float* pPlane) override {
        return inner->SetClipPlane(Index, pPlane);
    }
    HRESULT GetClipPlane(DWORD Index, float* pPlane) override {
        return inner->GetClipPlane(Index, pPlane);
    }
    // Sees only states set one at a time. Applying a state block changes them inside the inner
    // device without coming through here, so a tally kept in an override may differ from what
    // GetRenderState reports.
    HRESULT SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override {
        return inner->SetRenderState(State, Value);
    }
    HRESULT GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) override {
        return inner->GetRenderState(State, pValue);
    }
    // Until EndStateBlock, state calls are recorded by the inner device instead of taking effect.
    // An override that drops a set call in between leaves that state out of the block.
    HRESULT BeginStateBlock() override { return inner->BeginStateBlock(); }
    HRESULT EndStateBlock(DWORD* pToken) override { return inner->EndStateBlock(pToken); }
    // The token is one the inner device issued, and it has meaning only there.
    HRESULT ApplyStateBlock(DWORD Token) override { return inner->ApplyStateBlock(Token); }
    HRESULT CaptureStateBlock(DWORD Token) override { return inner->CaptureStateBlock(Token); }
    HRESULT DeleteStateBlock(DWORD Token) override { return inner->DeleteStateBlock(Token); }
    HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE Type, DWORD* pToken) override {
        return inner->CreateStateBlock(Type, pToken);
    }
    HRESULT SetClipStatus(const D3DCLIPSTATUS8* pClipStatus) override {
        return inner->SetClipStatus(pClipStatus);
    }
    HRESULT GetClipStatus(D3DCLIPSTATUS8* pClipStatus) override {
        return inner->GetClipStatus(pClipStatus);
    }
    // A bound texture comes back with a reference added, which the caller must release. An empty
    // stage gives null and nothing to release.
    HRESULT GetTexture(DWORD Stage, IDirect3DBaseTexture8** ppTexture) override {
        return inner->GetTexture(Stage, ppTexture);
    }
    // The inner device keeps a reference to the bound texture until another texture or null
    // replaces it, so a texture its owner has released can live on while bound.
    HRESULT SetTexture(DWORD Stage, IDirect3DBaseTexture8* pTexture) override {
        return inner->SetTexture(Stage, pTexture);
    }
    HRESULT GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type,
                                 DWORD* pValue) override {
        return inner->GetTextureStageState(Stage, Type, pValue);
    }
    HRESULT SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override {
        return inner->SetTextureStageState(Stage, Type, Value);
    }
    HRESULT ValidateDevice(DWORD* pNumPasses) override { return inner->ValidateDevice(pNumPasses); }
    HRESULT GetInfo(DWORD DevInfoID, void* pDevInfoStruct, DWORD DevInfoStructSize) override {
        return inner->GetInfo(DevInfoID, pDevInfoStruct, DevInfoStructSize);
    }
    HRESULT SetPaletteEntries(UINT PaletteNumber, const PALETTEENTRY* pEntries) override {
        return inner->SetPaletteEntries(PaletteNumber, pEntries);
    }
    HRESULT GetPaletteEntries(UINT PaletteNumber, PALETTEENTRY* pEntries) override {
        return inner->GetPaletteEntries(PaletteNumber, pEntries);
    }
    HRESULT SetCurrentTexturePalette(UINT PaletteNumber) override {
        return inner->SetCurrentTexturePalette(PaletteNumber);
    }
    HRESULT GetCurrentTexturePalette(UINT* PaletteNumber) override {
        return inner->GetCurrentTexturePalette(PaletteNumber);
    }
    // The count is in primitives, not vertices: 2 triangles read 6 vertices as a list but 4 as a
    // strip. A derived class that totals vertices must look at the type as well.
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex,
                          UINT PrimitiveCount) override {
        return inner->DrawPrimitive(PrimitiveType, StartVertex, PrimitiveCount);
    }
    // The base vertex is not among these arguments, because Direct3D 8 takes it in SetIndices. An
    // override that needs the real vertex numbers has to remember it from there.
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT minIndex, UINT NumVertices,
                                 UINT startIndex, UINT primCount) override {
        return inner->DrawIndexedPrimitive(PrimitiveType, minIndex, NumVertices, startIndex,
                                           primCount);
    }
    // The vertices come straight from the caller's memory, which need only stay valid for this
    // call. Afterwards the inner device's stream 0 is unset, although no SetStreamSource call
    // passed through the wrapper.
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount,
                            const void* pVertexStreamZeroData,
                            UINT VertexStreamZeroStride) override {
        return inner->DrawPrimitiveUP(PrimitiveType, PrimitiveCount, pVertexStreamZeroData,
                                      VertexStreamZeroStride);
    }
    // Besides stream 0 this also clears the index buffer binding, so a later DrawIndexedPrimitive
    // needs SetIndices again.
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex,
                                   UINT NumVertexIndices, UINT PrimitiveCount,
                                   const void* pIndexData, D3DFORMAT IndexDataFormat,
                                   const void* pVertexStreamZeroData,
                                   UINT VertexStreamZeroStride) override {
        return inner->DrawIndexedPrimitiveUP(PrimitiveType, MinVertexIndex, NumVertexIndices,
                                             PrimitiveCount, pIndexData, IndexDataFormat,
                                             pVertexStreamZeroData, VertexStreamZeroStride);
    }
    HRESULT ProcessVertices(UINT SrcStartIndex, UINT DestIndex, UINT VertexCount,
                            IDirect3DVertexBuffer8* pDestBuffer, DWORD Flags) override {
        return inner->ProcessVertices(SrcStartIndex, DestIndex, VertexCount, pDestBuffer, Flags);
    }
    HRESULT CreateVertexShader(const DWORD* pDeclaration, const DWORD* pFunction, DWORD* pHandle,
                               DWORD Usage) override {
        return inner->CreateVertexShader(pDeclaration, pFunction, pHandle, Usage);
    }
    // The value is either a handle from CreateVertexShader or a fixed-function vertex format code.
    // An override that looks handles up in a table must allow for values it never issued.
    HRESULT SetVertexShader(DWORD Handle) override { return inner->SetVertexShader(Handle); }
    HRESULT GetVertexShader(DWORD* pHandle) override { return inner->GetVertexShader(pHandle); }
    HRESULT DeleteVertexShader(DWORD Handle) override { return inner->DeleteVertexShader(Handle); }
    // The count is in registers of four floats: a 4x4 matrix is passed as 4 and covers 64 bytes.
    // An override that copies the data must scale the count by 16 to get bytes.
    HRESULT SetVertexShaderConstant(DWORD Register, const void* pConstantData,
                                    DWORD ConstantCount) override {
        return inner->SetVertexShaderConstant(Register, pConstantData, ConstantCount);
    }
    HRESULT GetVertexShaderConstant(DWORD Register, void* pConstantData,
                                    DWORD ConstantCount) override {
        return inner->GetVertexShaderConstant(Register, pConstantData, ConstantCount);
    }
    // With a null data pointer the inner device only writes the needed size, so the size argument
    // is both input and output and must be passed on as a pointer.
    HRESULT GetVertexShaderDeclaration(DWORD Handle, void* pData, DWORD* pSizeOfData) override {
        return inner->GetVertexShaderDeclaration(Handle, pData, pSizeOfData);
    }
    HRESULT GetVertexShaderFunction(DWORD Handle, void* pData, DWORD* pSizeOfData) override {
        return inner->GetVertexShaderFunction(Handle, pData, pSizeOfData);
    }
    HRESULT SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer8* pStreamData,
                            UINT Stride) override {
        return inner->SetStreamSource(StreamNumber, pStreamData, Stride);
    }
    HRESULT GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer8** ppStreamData,
                            UINT* pStride) override {
        return inner->GetStreamSource(StreamNumber, ppStreamData, pStride);
    }
    // The base is added to each index on later draws: with a base of 100, index 3 fetches vertex
    // 103.
    HRESULT SetIndices(IDirect3DIndexBuffer8* pIndexData, UINT BaseVertexIndex) override {
        return inner->SetIndices(pIndexData, BaseVertexIndex);
    }
    HRESULT GetIndices(IDirect3DIndexBuffer8** ppIndexData, UINT* pBaseVertexIndex) override {
        return inner->GetIndices(ppIndexData, pBaseVertexIndex);
    }
    HRESULT CreatePixelShader(const DWORD* pFunction, DWORD* pHandle) override {
        return inner->CreatePixelShader(pFunction, pHandle);
    }
    // Handle 0 is valid and switches back to the fixed texture stages, so it must be passed on
    // like any other.
    HRESULT SetPixelShader(DWORD Handle) override { return inner->SetPixelShader(Handle); }
    HRESULT GetPixelShader(DWORD* pHandle) override { return inner->GetPixelShader(pHandle); }
    HRESULT DeletePixelShader(DWORD Handle) override { return inner->DeletePixelShader(Handle); }
    HRESULT SetPixelShaderConstant(DWORD Register, const void* pConstantData,
                                   DWORD ConstantCount) override {
        return inner->SetPixelShaderConstant(Register, pConstantData, ConstantCount);
    }
    HRESULT GetPixelShaderConstant(DWORD Register, void* pConstantData,
                                   DWORD ConstantCount) override {
        return inner->GetPixelShaderConstant(Register, pConstantData, ConstantCount);
    }
    HRESULT GetPixelShaderFunction(DWORD Handle, void* pData, DWORD* pSizeOfData) override {
        return inner->GetPixelShaderFunction(Handle, pData, pSizeOfData);
    }
    HRESULT DrawRectPatch(UINT Handle, const float* pNumSegs,
                          const D3DRECTPATCH_INFO* pRectPatchInfo) override {
        return inner->DrawRectPatch(Handle, pNumSegs, pRectPatchInfo);
    }
    HRESULT DrawTriPatch(UINT Handle, const float* pNumSegs,
                         const D3DTRIPATCH_INFO* pTriPatchInfo) override {
        return inner->DrawTriPatch(Handle, pNumSegs, pTriPatchInfo);
    }
    HRESULT DeletePatch(UINT Handle) override { return inner->DeletePatch(Handle); }

  private:
    // Set once in the constructor and never changed or released here. Being private, it is reached
    // by derived classes through the base methods or Inner().
    IDirect3DDevice8* inner;
};
