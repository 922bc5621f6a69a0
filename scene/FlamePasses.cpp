/*
 * Draws the last three stages of a frame: the scene with its burn marks into a texture, a flame
 * image grown from that texture, and the visible picture with the flames added. The burn view pass
 * also computes the view-projection matrix that the final pass is handed, so both draw from the
 * same camera. The flame pass reads the burn view and the fire pattern of the same ping-pong
 * index, so both must have been drawn earlier in the frame. The final pass then lays this frame's
 * flames over the scene.
 */
#include "app/OrbitCamera.h"
#include "scene/DrawScene.h"
#include "scene/Effect.h"
#include "scene/Passes.h"

namespace {

constexpr DWORD kScreenQuadFvf = D3DFVF_XYZRHW | D3DFVF_TEX1;

// Texture coordinates shifted by half a texel of a 512-texel target, v growing upwards.
void BuildFlameQuad(SceneVertex* quad) {
    // Half a texel is 0.5 / 512 = 0.0009765625. Direct3D 8 puts pixel centres on whole screen
    // coordinates, so the shift makes u at pixel k equal (k + 0.5) / 512, the centre of texel k,
    // instead of a border where point sampling could pick either neighbour.
    const float lo = 0.0009765625f;
    const float hi = 1.0009765625f;
    const SceneVertex corners[4] = {
        {-1, 1, 0.1f, 1, lo, hi},
        {1, 1, 0.1f, 1, hi, hi},
        {1, -1, 0.1f, 1, hi, lo},
        {-1, -1, 0.1f, 1, lo, lo},
    };
    for (int i = 0; i < 4; ++i)
        quad[i] = corners[i];
}

// Corners are in screen pixels with a reciprocal w of 1, matching kScreenQuadFvf, so no vertex
// transform applies to them.
void BuildCompositeQuad(SceneVertex* quad) {
    const SceneVertex corners[4] = {
        {0, 0, 0, 1, 0, 0},
        {512, 0, 0, 1, 1, 0},
        {512, 512, 0, 1, 1, 1},
        {0, 512, 0, 1, 0, 1},
    };
    for (int i = 0; i < 4; ++i)
        quad[i] = corners[i];
}

} // namespace

void RunBurnViewPass(IDirect3DDevice8* device, IDirect3DSurface8* depth,
                     D3DXMATRIX* mainViewProjection) {
    const D3DXMATRIX view = g_camera.GetView();
    D3DXMatrixMultiply(mainViewProjection, &view, &g_projection);
    // Only the depth is cleared: the burn view's colour is wholly redrawn by sky and map.
    device->SetRenderTarget(g_burnViewSurface, depth);
    device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    g_sceneVertexProgram->Bind();
    g_scenePixelProgram->Bind();
    DrawScene(device, *mainViewProjection, SceneMode::BurnMap);
}

void RunFlamePass(IDirect3DDevice8* device, DWORD pingPong, bool resetFrame) {
    // With pingPong 0 this writes surface 0 and reads texture 1, and the next frame does the
    // reverse, because a texture cannot be sampled while it is the render target.
    device->SetRenderTarget(g_flameSurfaces[pingPong], nullptr);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.0f, 0);
    // A reset frame leaves the flames black, so the chain restarts from black.
    if (resetFrame) return;
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
    device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_POINT);
    device->SetTextureStageState(1, D3DTSS_MAGFILTER, D3DTEXF_POINT);
    device->SetTextureStageState(1, D3DTSS_MINFILTER, D3DTEXF_POINT);
    // Clamping keeps samples past an edge from wrapping to the opposite side. It has to be set in
    // each frame because Shot::Draw leaves stage 0 wrapping along u.
    device->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
    device->SetTextureStageState(1, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetTextureStageState(1, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
    SceneVertex quad[4];
    BuildFlameQuad(quad);
    g_burnVertexProgram->Bind();
    g_burnPixelProgram->Bind();
    g_burnPixelProgram->SetTexture(g_burnTex0, g_flameTextures[1 - pingPong]);
    g_burnPixelProgram->SetTexture(g_burnTex1, g_burnViewTexture);
    g_burnPixelProgram->SetTexture(g_burnTex2, g_fireTextures[pingPong]);
    device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(SceneVertex));
}

void RunFinalPass(IDirect3DDevice8* device, IDirect3DSurface8* depth, DWORD pingPong,
                  const D3DXMATRIX& mainViewProjection) {
    // The back buffer's colour is the shell's black clear of this frame.
    device->SetRenderTarget(g_backBuffer, depth);
    device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    g_sceneVertexProgram->Bind();
    g_scenePixelProgram->Bind();
    // RunFlamePass left stage 1 on point sampling.
    device->SetTextureStageState(1, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    device->SetTextureStageState(1, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    DrawScene(device, mainViewProjection, SceneMode::Full);

    // The flames are added: scene + flame * flame, so their black leaves the picture as it is.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    // A flame value of 0.5 adds 0.25 to the scene.
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    SceneVertex quad[4];
    BuildCompositeQuad(quad);
    device->SetTexture(0, g_flameTextures[pingPong]);
    // A plain vertex format and a null pixel shader replace the scene programs, which would
    // otherwise process the screen-space quad.
    device->SetVertexShader(kScreenQuadFvf);
    device->SetPixelShader(0);
    device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(SceneVertex));
    // RunFirePatternPass sets no blend state, so blending left on would mix its new pattern with
    // the old one.
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
}
