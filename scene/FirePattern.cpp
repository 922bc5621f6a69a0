#include "scene/Effect.h"
#include "scene/Passes.h"

namespace {

constexpr DWORD kScreenQuadFvf = D3DFVF_XYZRHW | D3DFVF_TEX1;

// Four triangles that each copy a different triangle of the previous pattern, stretched, into
// the new one; together they cover the 128 by 128 target, so it needs no clear.
void BuildFoldMesh(SceneVertex* mesh) {
    const float n = 128.0f;
    const float h = n * 0.5f;
    const SceneVertex fold[12] = {
        {0, 0, 0, 1, 0, 0},    {h, 0, 0, 1, 1, 0.5f}, {0, n, 0, 1, 1, 1}, {h, 0, 0, 1, 0, 0.5f},
        {n, 0, 0, 1, 1, 1},    {0, n, 0, 1, 0, 1},    {0, n, 0, 1, 0, 0}, {n, 0, 0, 1, 1, 0},
        {h, n, 0, 1, 1, 0.5f}, {h, n, 0, 1, 0, 0.5f}, {n, 0, 0, 1, 0, 0}, {n, n, 0, 1, 1, 1},
    };
    for (int i = 0; i < 12; ++i)
        mesh[i] = fold[i];
}

} // namespace

void RunFirePatternPass(IDirect3DDevice8* device, DWORD pingPong, bool resetFrame) {
    device->SetRenderTarget(g_fireSurfaces[pingPong], nullptr);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    // Point sampling moves texels without blurring them.
    device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
    device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_POINT);
    SceneVertex mesh[12];
    BuildFoldMesh(mesh);
    device->SetTexture(0, resetFrame ? g_fireSeedTexture : g_fireTextures[1 - pingPong]);
    device->SetVertexShader(kScreenQuadFvf);
    device->SetPixelShader(0);
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 4, mesh, sizeof(SceneVertex));
}
