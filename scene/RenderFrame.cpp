#include <cstdlib>

#include "mmsystem.h"
#include "scene/Effect.h"
#include "scene/Passes.h"
#include "scene/Shots.h"

namespace {

// One random ground coordinate in [-5, 4.9951171875]: rand() mod 4095 in steps of 10 / 4096.
float RandomCoordinate() {
    return static_cast<float>(std::rand() % 4095) * 0.00244140625f - 5.0f;
}

// Every three seconds a shot falls from height 10 above a random point towards another one on
// the ground, at 5 units per second.
void FireAutomaticShot(DWORD now) {
    if (!(now < g_lastAutoShotTime || now - g_lastAutoShotTime > 3000)) return;
    const float startX = RandomCoordinate();
    const float startZ = RandomCoordinate();
    const float targetX = RandomCoordinate();
    const float targetZ = RandomCoordinate();
    const D3DXVECTOR4 start(startX, 10.0f, startZ, 0.0f);
    const D3DXVECTOR4 target(targetX, 0.0f, targetZ, 0.0f);
    const D3DXVECTOR4 offset(target.x - start.x, target.y - start.y, target.z - start.z,
                             target.w - start.w);
    // w is 0, so this is the plain three-dimensional direction.
    D3DXVECTOR4 direction;
    D3DXVec4Normalize(&direction, &offset);
    const D3DXVECTOR4 velocity(5.0f * direction.x, 5.0f * direction.y, 5.0f * direction.z,
                               5.0f * direction.w);
    g_shots.Fire(start, velocity);
    g_lastAutoShotTime = now;
}

void ClearBurnMap(IDirect3DDevice8* device, IDirect3DSurface8* depth) {
    device->SetRenderTarget(g_burnMapSurface, nullptr);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.0f, 0);
    device->SetRenderTarget(g_backBuffer, depth);
}

} // namespace

void RenderFrame(IDirect3DDevice8* device) {
    IDirect3DSurface8* depth = nullptr;
    if (FAILED(device->GetDepthStencilSurface(&depth))) depth = nullptr;

    const DWORD now = timeGetTime();
    DWORD elapsed = now - g_lastFrameTime; // wraps with the millisecond clock
    g_lastFrameTime = now;

    // The flag stays raised until the end of the frame, so that every pass sees it.
    const bool resetFrame = g_resetRequested != 0;
    if (resetFrame) {
        elapsed = 0;
        g_shots.ResetAll();
        ClearBurnMap(device, depth);
    }
    FireAutomaticShot(now);
    g_shots.UpdateAll(elapsed);

    const DWORD p = g_pingPong;
    D3DXMATRIX mainViewProjection;
    RunFirePatternPass(device, p, resetFrame);
    RunDepthPass(device, depth);
    RunCollisionPasses(device, depth);
    RunScorchPass(device);
    RunBurnViewPass(device, depth, &mainViewProjection);
    RunFlamePass(device, p, resetFrame);
    RunFinalPass(device, depth, p, mainViewProjection);

    g_resetRequested = 0;
    g_pingPong = 1 - g_pingPong;
    if (depth != nullptr) depth->Release();
}
