/*
 * Moves a fixed set of shots through the scene and draws each one as the shared globe mesh. A slot
 * is either free or flying: firing takes the first free slot, updating moves it and frees it once
 * it leaves the box, and drawing skips free slots. The list forwards each call to its slots, so
 * nothing is allocated while shots come and go.
 */
#include "scene/Shots.h"

#include "scene/Effect.h"
#include "scene/SkyGlobe.h"

Shot::Shot() : active(0) {}

int Shot::Fire(const D3DXVECTOR4& newPosition, const D3DXVECTOR4& newVelocity) {
    // A flying shot is never overwritten; the refusal is what sends ShotList::Fire on to the next
    // slot.
    if (active != 0) return -1;
    active = 1;
    position = newPosition;
    velocity = newVelocity;
    velocity.w = 0.0f;
    return 0;
}

int Shot::Update(DWORD elapsedMs) {
    if (active == 0) return -1;
    // Velocity is in units per second, the step in milliseconds.
    const float elapsed = static_cast<float>(elapsedMs);
    // At 5 units per second, a 16 millisecond frame moves the shot 5 * 0.001 * 16 = 0.08 units.
    const float step[4] = {velocity.x * 0.001f * elapsed, velocity.y * 0.001f * elapsed,
                           velocity.z * 0.001f * elapsed, velocity.w * 0.001f * elapsed};
    position.x += step[0];
    position.y += step[1];
    position.z += step[2];
    position.w += step[3];
    position.w = 0.0f;
    // Written so that a not-a-number coordinate fails its comparison and frees the slot.
    const bool inside = position.x >= -10.0f && position.x <= 10.0f && position.y >= -5.0f &&
                        position.y <= 15.0f && position.z >= -10.0f && position.z <= 10.0f;
    if (inside) return 0;
    active = 0;
    return 1;
}

void Shot::Reset() {
    active = 0;
}

void Shot::Draw(IDirect3DDevice8* device, const D3DXMATRIX& viewProjection) {
    if (active == 0) return;
    D3DXMATRIX world;
    D3DXMatrixTranslation(&world, position.x, position.y, position.z);
    D3DXMATRIX worldViewProjection;
    D3DXMatrixMultiply(&worldViewProjection, &world, &viewProjection);
    D3DXMATRIX transposed;
    D3DXMatrixTranspose(&transposed, &worldViewProjection);
    g_sceneVertexProgram->SetParameter(g_sceneWorldViewProj, &transposed.m[0][0], 0, 0);
    g_scenePixelProgram->SetTexture(g_sceneTex0, g_globeTexture);
    g_scenePixelProgram->SetTexture(g_sceneTex1, nullptr);
    // Longitude wraps round the globe, while latitude stops at the poles.
    device->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
    device->SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
    DrawGeometry(device);
}

// Submits only the mesh and does not look at the active flag, so the caller must have set up
// programs and transform.
void Shot::DrawGeometry(IDirect3DDevice8* device) {
    device->SetStreamSource(0, g_globeVertexBuffer, sizeof(SceneVertex));
    device->SetIndices(g_globeIndexBuffer, 0);
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, kGlobeVertexCount, 0, kGlobeTriangleCount);
}

int ShotList::Fire(const D3DXVECTOR4& position, const D3DXVECTOR4& velocity) {
    for (Shot& shot : shots) {
        if (shot.Fire(position, velocity) == 0) return 0;
    }
    // With all slots flying, the new shot is dropped.
    return -1;
}

void ShotList::UpdateAll(DWORD elapsedMs) {
    for (Shot& shot : shots)
        shot.Update(elapsedMs);
}

void ShotList::DrawAll(IDirect3DDevice8* device, const D3DXMATRIX& viewProjection) {
    for (Shot& shot : shots)
        shot.Draw(device, viewProjection);
}

void ShotList::ResetAll() {
    for (Shot& shot : shots)
        shot.Reset();
}
