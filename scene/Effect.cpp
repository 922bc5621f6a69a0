/*
 * Owns the state the passes share and builds and releases it. InitEffect creates the sky and map,
 * then the shader context, the programs with their parameter handles, the render targets and
 * finally the lasting render states and the projection. A program that fails to load shows a
 * message and ends the process, while a failed render target is returned as an HRESULT with the
 * objects made so far still in the globals. ReleaseEffect frees those and sets their pointers to
 * null.
 */
#include "scene/Effect.h"

#include <cstdlib>

#include "scene/MapMesh.h"
#include "scene/SkyGlobe.h"

// Null until InitEffect has run. After it succeeds the programs need no null check, because a
// failed load does not return.
ShaderContext* g_shaderContext = nullptr;
ShaderProgram* g_sceneVertexProgram = nullptr;
ShaderProgram* g_scenePixelProgram = nullptr;
ShaderProgram* g_collisionVertexProgram = nullptr;
ShaderProgram* g_burnVertexProgram = nullptr;
ShaderProgram* g_burnPixelProgram = nullptr;
ShaderProgram* g_blackVertexProgram = nullptr;

// Each handle comes from one program and is set through that same program.
ShaderParam g_sceneWorldViewProj = nullptr;
ShaderParam g_sceneTex0 = nullptr;
ShaderParam g_sceneTex1 = nullptr;
ShaderParam g_collisionTrans = nullptr;
ShaderParam g_collisionVelocity = nullptr;
ShaderParam g_collisionViewProj = nullptr;
ShaderParam g_collisionColor = nullptr;
ShaderParam g_burnTex0 = nullptr;
ShaderParam g_burnTex1 = nullptr;
ShaderParam g_burnTex2 = nullptr;

IDirect3DTexture8* g_fireSeedTexture = nullptr;
IDirect3DSurface8* g_backBuffer = nullptr;

// Each surface is level 0 of the texture beside it: a pass renders into the surface, and later
// passes sample the result through the texture.
IDirect3DTexture8* g_collisionMaskTexture = nullptr;
IDirect3DSurface8* g_collisionMaskSurface = nullptr;
IDirect3DTexture8* g_burnMapTexture = nullptr;
IDirect3DSurface8* g_burnMapSurface = nullptr;
IDirect3DTexture8* g_scorchMapTexture = nullptr;
IDirect3DSurface8* g_scorchMapSurface = nullptr;
IDirect3DTexture8* g_burnViewTexture = nullptr;
IDirect3DSurface8* g_burnViewSurface = nullptr;
IDirect3DTexture8* g_fireTextures[2] = {nullptr, nullptr};
IDirect3DSurface8* g_fireSurfaces[2] = {nullptr, nullptr};
IDirect3DTexture8* g_flameTextures[2] = {nullptr, nullptr};
IDirect3DSurface8* g_flameSurfaces[2] = {nullptr, nullptr};

DWORD g_pingPong = 0;
DWORD g_lastFrameTime = 0;
// The first frame fires at once: "now" is below this value or far past it.
DWORD g_lastAutoShotTime = 0xFFFFFFFF;
// The first frame is a reset frame: it clears the burn map and seeds the fire pattern.
INT g_resetRequested = 1;

namespace {

constexpr int kVertexProfile = 5; // dx8vs
constexpr int kPixelProfile = 6;  // dx8ps

// Code page 932 (Shift-JIS): "頂点シェーダープログラムの生成に失敗しました\n\n".
const char kVertexProgramFailed[] =
    "\x92\xb8\x93\x5f\x83\x56\x83\x46\x81\x5b\x83\x5f\x81\x5b\x83\x76\x83\x8d\x83\x4f\x83\x89"
    "\x83\x80\x82\xcc\x90\xb6\x90\xac\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc\x82\xb5\x82\xbd"
    "\n\n";
// Code page 932: "ピクセルシェーダープログラムの生成に失敗しました\n\n\n".
const char kPixelProgramFailed[] =
    "\x83\x73\x83\x4e\x83\x5a\x83\x8b\x83\x56\x83\x46\x81\x5b\x83\x5f\x81\x5b\x83\x76\x83\x8d"
    "\x83\x4f\x83\x89\x83\x80\x82\xcc\x90\xb6\x90\xac\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc"
    "\x82\xb5\x82\xbd\n\n\n";

// Without a listing the usual cause is that no compiler ran at all.
[[noreturn]] void FailVertexProgram() {
    // The context itself may be null, since LoadVertexProgram also comes here when it could not be
    // created.
    const char* listing = g_shaderContext != nullptr ? g_shaderContext->GetLastListing() : nullptr;
    g_shaderSystem.ShowFailure(kVertexProgramFailed,
                               listing != nullptr ? listing : "Could not find cgc.exe.");
    std::exit(1);
}

// No fallback text for a missing listing here: InitEffect loads a vertex program first, so a
// compiler that cannot run is met in FailVertexProgram.
[[noreturn]] void FailPixelProgram() {
    g_shaderSystem.ShowFailure(kPixelProgramFailed, g_shaderContext != nullptr
                                                        ? g_shaderContext->GetLastListing()
                                                        : nullptr);
    std::exit(1);
}

ShaderProgram* LoadVertexProgram(const char* fileName, const StreamElement* declaration) {
    // InitEffect does not test the result of CreateContext; this check does it at the first load.
    if (g_shaderContext == nullptr) FailVertexProgram();
    ShaderProgram* program = g_shaderContext->LoadProgram(fileName, "Vertex Shader", kVertexProfile,
                                                          declaration, nullptr, nullptr);
    if (program == nullptr) FailVertexProgram();
    return program;
}

ShaderProgram* LoadPixelProgram(const char* fileName) {
    if (g_shaderContext == nullptr) FailPixelProgram();
    ShaderProgram* program =
        g_shaderContext->LoadProgram(fileName, "test", kPixelProfile, nullptr, nullptr, nullptr);
    if (program == nullptr) FailPixelProgram();
    return program;
}

// The target has a single level and lives in the default pool, as Direct3D requires of render
// targets, so it must be released before a device reset. If GetSurfaceLevel fails, the texture is
// already stored in the caller's pointer and is left for ReleaseEffect.
HRESULT CreateRenderTarget(IDirect3DDevice8* device, UINT width, UINT height,
                           IDirect3DTexture8** texture, IDirect3DSurface8** surface) {
    HRESULT hr = device->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                       D3DPOOL_DEFAULT, texture);
    if (FAILED(hr)) return hr;
    return (*texture)->GetSurfaceLevel(0, surface);
}

// Sizes the screen-sized targets after the current render target, which becomes g_backBuffer. The
// pointers are overwritten without a release, so a second setup needs ReleaseEffect before it. The
// depth surface comes back with a reference that the caller must release, on failure too.
HRESULT CreateRenderTargets(IDirect3DDevice8* device, IDirect3DSurface8** depth) {
    HRESULT hr = device->GetRenderTarget(&g_backBuffer);
    if (FAILED(hr)) return hr;
    D3DSURFACE_DESC desc;
    hr = g_backBuffer->GetDesc(&desc);
    if (FAILED(hr)) return hr;
    const UINT width = desc.Width;
    const UINT height = desc.Height;
    hr = device->GetDepthStencilSurface(depth);
    if (FAILED(hr)) return hr;

    // The || stops at the first failure, so hr holds that call's result. Binding each new target
    // once shows during setup whether the device accepts it with the depth surface its pass uses:
    // the mask with the shared one, the burn and scorch maps with none. The shared depth surface
    // has to be at least as large as the target, which the common width and height ensure.
    if (FAILED(hr = CreateRenderTarget(device, width, height, &g_collisionMaskTexture,
                                       &g_collisionMaskSurface)) ||
        FAILED(hr = device->SetRenderTarget(g_collisionMaskSurface, *depth)))
        return hr;
    if (FAILED(
            hr = CreateRenderTarget(device, width, height, &g_burnMapTexture, &g_burnMapSurface)) ||
        FAILED(hr = device->SetRenderTarget(g_burnMapSurface, nullptr)))
        return hr;
    if (FAILED(hr = CreateRenderTarget(device, width, height, &g_scorchMapTexture,
                                       &g_scorchMapSurface)) ||
        FAILED(hr = device->SetRenderTarget(g_scorchMapSurface, nullptr)))
        return hr;
    if (FAILED(hr = CreateRenderTarget(device, width, height, &g_burnViewTexture,
                                       &g_burnViewSurface)) ||
        FAILED(hr = device->SetRenderTarget(g_burnViewSurface, *depth)))
        return hr;
    // The fire pair is fixed at 128 by 128 whatever the screen size; the flame pair follows the
    // back buffer.
    for (int i = 0; i < 2; ++i) {
        if (FAILED(hr = CreateRenderTarget(device, 128, 128, &g_fireTextures[i],
                                           &g_fireSurfaces[i])) ||
            FAILED(hr = CreateRenderTarget(device, width, height, &g_flameTextures[i],
                                           &g_flameSurfaces[i])))
            return hr;
    }
    return S_OK;
}

// Takes the pointer by reference so that the caller's variable becomes null; a second call on it
// then does nothing.
template <typename T> void ReleaseAndClear(T*& object) {
    if (object != nullptr) {
        object->Release();
        object = nullptr;
    }
}

} // namespace

// The order matters: the context must exist before any program is loaded, and a program before its
// handles are fetched. The vertex declaration has to match SceneVertex: four floats and two floats
// are 16 + 8 = 24 bytes, and the entry with type -1 ends the list.
HRESULT InitEffect(IDirect3DDevice8* device) {
    // SceneVertex as the vertex programs receive it.
    const StreamElement declaration[3] = {
        {D3DVSDT_FLOAT4, "position", 0},
        {D3DVSDT_FLOAT2, "texcoord0", 0},
        {-1, nullptr, 0},
    };

    CreateSky(device);
    // A map that cannot be loaded does not stop the setup.
    g_mapMesh.Load(device, "map.x");

    // Added before the first load, so that it applies to all the .cg names below.
    g_shaderSystem.AddSearchPath("..");
    g_shaderContext = g_shaderSystem.CreateContext(device, nullptr);

    g_sceneVertexProgram = LoadVertexProgram("vs.cg", declaration);
    g_sceneWorldViewProj = g_sceneVertexProgram->GetParameter("worldviewproj_matrix");

    g_scenePixelProgram = LoadPixelProgram("ps.cg");
    g_sceneTex0 = g_scenePixelProgram->GetTextureParameter("tex0");
    g_sceneTex1 = g_scenePixelProgram->GetTextureParameter("tex1");

    // RunDepthPass sets viewproj_matrix; RunCollisionPasses sets the other three for each active
    // shot, and color twice, first white and then black.
    g_collisionVertexProgram = LoadVertexProgram("CollisionV.cg", declaration);
    g_collisionTrans = g_collisionVertexProgram->GetParameter("trans");
    g_collisionVelocity = g_collisionVertexProgram->GetParameter("velocity");
    g_collisionViewProj = g_collisionVertexProgram->GetParameter("viewproj_matrix");
    g_collisionColor = g_collisionVertexProgram->GetParameter("color");

    g_burnVertexProgram = LoadVertexProgram("BurnV.cg", declaration);

    g_burnPixelProgram = LoadPixelProgram("BurnP.cg");
    g_burnTex0 = g_burnPixelProgram->GetTextureParameter("tex0");
    g_burnTex1 = g_burnPixelProgram->GetTextureParameter("tex1");
    g_burnTex2 = g_burnPixelProgram->GetTextureParameter("tex2");

    // No handles are needed: the corners of the scorch quad already lie at -1 and 1, so no matrix
    // is uploaded for them.
    g_blackVertexProgram = LoadVertexProgram("BlackV.cg", declaration);

    // Zero width and height take the size from the file, and zero levels ask for a full mipmap
    // chain. The managed pool lets this texture survive a device reset, unlike the render targets.
    D3DXCreateTextureFromFileExA(device, "fire.bmp", 0, 0, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                 D3DX_FILTER_LINEAR, D3DX_FILTER_LINEAR, 0, nullptr, nullptr,
                                 &g_fireSeedTexture);

    // Starts as null so that the release below is harmless when the setup fails before the depth
    // surface is fetched.
    IDirect3DSurface8* depth = nullptr;
    const HRESULT hr = CreateRenderTargets(device, &depth);
    if (FAILED(hr)) {
        ReleaseAndClear(depth);
        return hr;
    }

    // CreateRenderTargets leaves its last trial target bound, so the back buffer and its depth
    // surface are put back.
    device->SetRenderTarget(g_backBuffer, depth);
    device->SetRenderState(D3DRS_ZENABLE, TRUE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    // Never changed again: whenever blending is on, each channel becomes src * src + dst.
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    // For example, a source of 0.5 over 0.25 gives 0.5 * 0.5 + 0.25 = 0.5; black adds nothing and
    // white saturates the channel.
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCCOLOR);

    // Vertical field of view pi/3 (single-precision bits 0x3f860a92).
    D3DXMatrixPerspectiveFovLH(&g_projection, 1.0471976f, 1.0f, 0.01f, 100.0f);
    // The device holds its own reference to the bound depth surface, so only the local one is
    // dropped.
    ReleaseAndClear(depth);
    return S_OK;
}

// Each pointer carries its own reference, so a surface and its texture both get a Release.
void ReleaseEffect(IDirect3DDevice8* device) {
    ReleaseAndClear(g_fireSeedTexture);
    ReleaseAndClear(g_fireSurfaces[1]);
    ReleaseAndClear(g_fireSurfaces[0]);
    ReleaseAndClear(g_fireTextures[1]);
    ReleaseAndClear(g_fireTextures[0]);
    ReleaseAndClear(g_flameSurfaces[1]);
    ReleaseAndClear(g_flameSurfaces[0]);
    ReleaseAndClear(g_flameTextures[1]);
    ReleaseAndClear(g_flameTextures[0]);
    ReleaseAndClear(g_burnViewSurface);
    ReleaseAndClear(g_burnViewTexture);
    ReleaseAndClear(g_burnMapSurface);
    ReleaseAndClear(g_burnMapTexture);
    ReleaseAndClear(g_scorchMapSurface);
    ReleaseAndClear(g_scorchMapTexture);
    ReleaseAndClear(g_collisionMaskSurface);
    ReleaseAndClear(g_collisionMaskTexture);
    // GetRenderTarget added this reference; while it is held, the device cannot be reset.
    ReleaseAndClear(g_backBuffer);
    ReleaseSkyAndGlobe(device);
}
