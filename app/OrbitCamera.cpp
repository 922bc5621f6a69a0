/*
 * Turns a distance and two angles into an eye position and keeps the view matrix in step with it.
 * OrbitAround works through the setters of g_camera, and each setter rebuilds the matrix, so
 * GetView is current after every call.
 */
#include "app/OrbitCamera.h"

#include <cmath>

float g_orbitDistance = 5.0f;
float g_orbitYaw = 0.0f;
float g_orbitPitch = 0.31415927f; // pi/10

OrbitCamera::OrbitCamera()
    : eye(0.0f, 1.0f, 2.5f, 1.0f), target(0.0f, 0.5f, 0.0f, 1.0f), up(0.0f, 1.0f, 0.0f, 1.0f) {
    UpdateView();
}

void OrbitCamera::UpdateView() {
    D3DXVECTOR3 e(eye.x, eye.y, eye.z);
    D3DXVECTOR3 t(target.x, target.y, target.z);
    D3DXVECTOR3 u(up.x, up.y, up.z);
    D3DXMatrixLookAtLH(&view, &e, &t, &u);
}

void OrbitCamera::SetEye(float x, float y, float z, float w) {
    eye = D3DXVECTOR4(x, y, z, w);
    UpdateView();
}

void OrbitCamera::SetTarget(float x, float y, float z, float w) {
    target = D3DXVECTOR4(x, y, z, w);
    UpdateView();
}

void OrbitAround(float distance, float yaw, float pitch, const D3DXVECTOR4& target) {
    const D3DXVECTOR4 t = target;
    g_camera.SetTarget(t.x, t.y, t.z, t.w);
    // With distance 5, yaw 0 and pitch pi/10 the eye ends about 4.755 along +z and 1.545 above the
    // target.
    D3DXVECTOR4 eye = t;
    // Single precision throughout, in this order, so that the placement is the same bit for bit
    // wherever it is computed.
    eye.z = eye.z + std::cos(yaw) * (std::cos(pitch) * distance);
    eye.x = eye.x + std::sin(yaw) * (std::cos(pitch) * distance);
    eye.y = eye.y + std::sin(pitch) * distance;
    g_camera.SetEye(eye.x, eye.y, eye.z, eye.w);
}
