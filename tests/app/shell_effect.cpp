// The least effect that keeps the shell's frame loop running: it sets the projection the input
// handling aims with and draws nothing, so every frame is the shell's black clear. Linked into
// brandwake_shell, the program the window and headless tests start, whose pictures must not
// depend on the scene.
#include "app/OrbitCamera.h"
#include "scene/Effect.h"
#include "scene/Shots.h"

OrbitCamera g_camera;
D3DXMATRIX g_projection;
INT g_resetRequested = 1;
ShotList g_shots;

Shot::Shot() : active(0), position(0, 0, 0, 0), velocity(0, 0, 0, 0) {}

int ShotList::Fire(const D3DXVECTOR4&, const D3DXVECTOR4&) {
    return -1;
}

HRESULT InitEffect(IDirect3DDevice8*) {
    D3DXMatrixPerspectiveFovLH(&g_projection, 1.0471976f, 1.0f, 0.01f, 100.0f);
    return S_OK;
}

void RenderFrame(IDirect3DDevice8*) {
    g_resetRequested = 0;
}

void ReleaseEffect(IDirect3DDevice8*) {}
