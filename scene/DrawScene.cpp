/*
 * Draws the sky, the shots and the map, in that order, as seen through one view-projection. The
 * mode decides which of them appear and which textures the map gets. Sky and map share the scene
 * programs' one matrix and two texture slots, so each sets all of these before its own draw call.
 */
#include "scene/DrawScene.h"

#include "scene/Effect.h"
#include "scene/MapMesh.h"
#include "scene/Shots.h"
#include "scene/SkyGlobe.h"

namespace {

// Programs receive every matrix transposed.
void UploadViewProjection(const D3DXMATRIX& viewProjection) {
    D3DXMATRIX transposed;
    D3DXMatrixTranspose(&transposed, &viewProjection);
    g_sceneVertexProgram->SetParameter(g_sceneWorldViewProj, &transposed.m[0][0], 0, 0);
}

} // namespace

void DrawSky(IDirect3DDevice8* device, const D3DXMATRIX& viewProjection, BYTE textured) {
    UploadViewProjection(viewProjection);
    // These stage states stay in force for the shots and the map drawn after the sky.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    // RunScorchPass leaves this stage clamped in both directions, so wrapping in u has to be set
    // again here.
    device->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
    device->SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
    // Null is bound rather than the call skipped, so that no texture of an earlier draw stays in
    // the slot.
    g_scenePixelProgram->SetTexture(g_sceneTex0, textured != 0 ? g_skyTexture : nullptr);
    g_scenePixelProgram->SetTexture(g_sceneTex1, nullptr);
    device->SetStreamSource(0, g_skyVertexBuffer, sizeof(SceneVertex));
    device->SetIndices(g_skyIndexBuffer, 0);
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, kSkyVertexCount, 0, kSkyTriangleCount);
}

void DrawScene(IDirect3DDevice8* device, const D3DXMATRIX& viewProjection, SceneMode mode) {
    if (mode != SceneMode::Untextured) DrawSky(device, viewProjection, mode == SceneMode::Full);
    if (mode == SceneMode::Full) g_shots.DrawAll(device, viewProjection);

    // Untextured mode skips DrawSky, so there this is the first upload; in Full mode it also
    // covers the case that drawing the shots changed the matrix.
    UploadViewProjection(viewProjection);
    device->SetStreamSource(0, g_mapMesh.vertexBuffer, sizeof(SceneVertex));
    device->SetIndices(g_mapMesh.indexBuffer, 0);

    // A slot the mode does not fill is bound as null below, which drops the texture of the
    // previous draw.
    IDirect3DBaseTexture8* tex0 = nullptr;
    IDirect3DBaseTexture8* tex1 = nullptr;
    switch (mode) {
    case SceneMode::BurnMap:
        tex0 = g_burnMapTexture;
        break;
    case SceneMode::Untextured:
        break;
    case SceneMode::Full:
    default:
        tex0 = g_mapMesh.textures != nullptr ? g_mapMesh.textures[0] : nullptr;
        tex1 = g_scorchMapTexture;
        break;
    }
    g_scenePixelProgram->SetTexture(g_sceneTex0, tex0);
    g_scenePixelProgram->SetTexture(g_sceneTex1, tex1);

    // Only the first attribute range (the first material) of the map is drawn; a map that
    // could not be loaded has none, and the scene is drawn without it.
    if (g_mapMesh.attributeRanges == nullptr || g_mapMesh.attributeRangeCount == 0) return;
    const D3DXATTRIBUTERANGE& range = g_mapMesh.attributeRanges[0];
    // Ranges count faces but the draw call counts indices, three to a triangle: a FaceStart of 10
    // starts at index 30.
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, range.VertexStart, range.VertexCount,
                                 range.FaceStart * 3, range.FaceCount);
}
