#include "scene/DrawScene.h"
#include "scene/Effect.h"
#include "scene/Passes.h"
#include "scene/Shots.h"

namespace {

constexpr DWORD kScreenQuadFvf = D3DFVF_XYZRHW | D3DFVF_TEX1;

// The under-map camera's vertical field of view, 2 pi / 7 (single-precision bits 0x3f65c8fa).
constexpr float kUnderMapFov = 0.8975979f;

// The collision mask laid over the whole burn map. The under-map camera sees world x run
// against screen x, so u runs backwards to make the burn map's u grow with world x.
void BuildAccumulationQuad(SceneVertex* quad) {
    const SceneVertex corners[4] = {
        {0, 0, 0, 1, 1, 0},
        {512, 0, 0, 1, 0, 0},
        {512, 512, 0, 1, 0, 1},
        {0, 512, 0, 1, 1, 1},
    };
    for (int i = 0; i < 4; ++i)
        quad[i] = corners[i];
}

void BuildScorchQuad(SceneVertex* quad) {
    const SceneVertex corners[4] = {
        {-1, 1, 0.1f, 1, 0, 0},
        {1, 1, 0.1f, 1, 1, 0},
        {1, -1, 0.1f, 1, 1, 1},
        {-1, -1, 0.1f, 1, 0, 1},
    };
    for (int i = 0; i < 4; ++i)
        quad[i] = corners[i];
}

} // namespace

void BuildUnderMapViewProjection(D3DXMATRIX* viewProjection) {
    const D3DXVECTOR3 eye(0.0f, -10.0f, 0.0f);
    const D3DXVECTOR3 lookAt(0.0f, 0.0f, 0.0f);
    const D3DXVECTOR3 up(0.0f, 0.0f, 1.0f);
    D3DXMATRIX view;
    D3DXMatrixLookAtLH(&view, &eye, &lookAt, &up);
    D3DXMATRIX projection;
    D3DXMatrixPerspectiveFovLH(&projection, kUnderMapFov, 1.0f, 0.01f, 100.0f);
    D3DXMatrixMultiply(viewProjection, &view, &projection);
}

void RunDepthPass(IDirect3DDevice8* device, IDirect3DSurface8* depth) {
    device->SetRenderTarget(g_collisionMaskSurface, depth);
    device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    D3DXMATRIX underMap;
    BuildUnderMapViewProjection(&underMap);
    // Seen from below, the map's upper faces turn their backs to the camera: keep those.
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    g_sceneVertexProgram->Bind();
    g_scenePixelProgram->Bind();
    DrawScene(device, underMap, SceneMode::Untextured);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    D3DXMATRIX transposed;
    D3DXMatrixTranspose(&transposed, &underMap);
    g_collisionVertexProgram->SetParameter(g_collisionViewProj, &transposed.m[0][0], 0, 0);
}

void RunCollisionPasses(IDirect3DDevice8* device, IDirect3DSurface8* depth) {
    const D3DXVECTOR4 white(1.0f, 1.0f, 1.0f, 1.0f);
    const D3DXVECTOR4 black(0.0f, 0.0f, 0.0f, 1.0f);
    for (int i = 0; i < g_shots.Count(); ++i) {
        if (g_shots.IsActive(i) == 0) continue;
        const D3DXVECTOR4* position = g_shots.Position(i);
        const D3DXVECTOR4* velocity = g_shots.Velocity(i);

        // The map's depth from the depth pass stays; only the colour starts black.
        device->SetRenderTarget(g_collisionMaskSurface, depth);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.0f, 0);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        g_collisionVertexProgram->Bind();
        device->SetPixelShader(0);
        g_collisionVertexProgram->SetParameter(g_collisionTrans, &position->x, 0, 0);
        g_collisionVertexProgram->SetParameter(g_collisionVelocity, &velocity->x, 0, 0);
        g_collisionVertexProgram->SetParameter(g_collisionColor, &white.x, 0, 0);
        // White wherever any face of the globe lies in front of the map ...
        g_shots.DrawGeometry(i, device);
        // ... then black wherever a face turned away from the camera does too: what stays white
        // is where the globe straddles the map surface.
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
        g_collisionVertexProgram->SetParameter(g_collisionColor, &black.x, 0, 0);
        g_shots.DrawGeometry(i, device);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);

        // Added into the burn map for good: mask * mask + burn map, saturated.
        device->SetRenderTarget(g_burnMapSurface, nullptr);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        SceneVertex quad[4];
        BuildAccumulationQuad(quad);
        device->SetTexture(0, g_collisionMaskTexture);
        device->SetVertexShader(kScreenQuadFvf);
        device->SetPixelShader(0);
        device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(SceneVertex));
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    }
    device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
}

void RunScorchPass(IDirect3DDevice8* device) {
    device->SetRenderTarget(g_scorchMapSurface, nullptr);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.0f, 0);
    // Four samples of the burn map, added up by the stage cascade.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    for (DWORD stage = 1; stage <= 3; ++stage)
        device->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_ADD);
    for (DWORD stage = 0; stage <= 3; ++stage)
        device->SetTextureStageState(stage, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    for (DWORD stage = 1; stage <= 3; ++stage)
        device->SetTextureStageState(stage, D3DTSS_COLORARG2, D3DTA_CURRENT);
    for (DWORD stage = 0; stage <= 3; ++stage)
        device->SetTextureStageState(stage, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
    for (DWORD stage = 0; stage <= 3; ++stage)
        device->SetTextureStageState(stage, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
    SceneVertex quad[4];
    BuildScorchQuad(quad);
    g_blackVertexProgram->Bind();
    device->SetPixelShader(0);
    for (DWORD stage = 0; stage <= 3; ++stage)
        device->SetTexture(stage, g_burnMapTexture);
    device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(SceneVertex));
    for (DWORD stage = 0; stage <= 3; ++stage)
        device->SetTexture(stage, nullptr);
}
