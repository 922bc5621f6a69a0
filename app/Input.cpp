#include "app/Input.h"

#include "app/OrbitCamera.h"
#include "scene/Effect.h"
#include "scene/Shots.h"

float g_mouseX = 150.0f;
float g_mouseY = 200.0f;
int g_rightDragging = 0;
int g_lastMouseX = 0;
int g_lastMouseY = 0;

namespace {

// Fires a shot from just below the eye through the point of the far plane under the cursor.
void FireShotAtCursor() {
    D3DXMATRIX viewProjection;
    D3DXMatrixMultiply(&viewProjection, &g_camera.GetView(), &g_projection);
    // The cursor in normalised device coordinates of the 512 by 512 client area, on the far
    // plane.
    D3DXVECTOR4 v(g_mouseX / 256.0f - 1.0f, 1.0f - g_mouseY / 256.0f, 1.0f, 1.0f);
    D3DXMATRIX inverse;
    D3DXMatrixInverse(&inverse, nullptr, &viewProjection);
    D3DXVec4Transform(&v, &v, &inverse);
    D3DXVECTOR4 start = g_camera.GetEye();
    start.y = start.y - 0.2f;
    // With the far plane at 100, 100 v is the world point under the cursor (w = 1); v is not
    // divided by its own w.
    D3DXVECTOR4 direction = 100.0f * v - start;
    // The w component is normalised along with x, y and z.
    D3DXVec4Normalize(&direction, &direction);
    D3DXVECTOR4 velocity = 5.0f * direction;
    g_shots.Fire(start, velocity);
}

} // namespace

LRESULT HandleInput(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Set on the first message the window procedure forwards, which comes before WM_CREATE.
    static D3DXVECTOR4 g_orbitTarget(0.0f, 0.5f, 0.0f, 0.0f);

    switch (message) {
    case WM_CREATE:
        OrbitAround(g_orbitDistance, g_orbitYaw, g_orbitPitch, g_orbitTarget);
        break;
    case WM_KEYDOWN:
        // Every auto-repeat of a held space bar raises the request again.
        if (wparam == VK_SPACE) g_resetRequested = 1;
        break;
    case WM_RBUTTONDOWN:
        g_rightDragging = 1;
        g_lastMouseX = GET_X_LPARAM(lparam);
        g_lastMouseY = GET_Y_LPARAM(lparam);
        // The release must be seen even when it happens outside the window.
        SetCapture(window);
        break;
    case WM_RBUTTONUP:
        g_rightDragging = 0;
        ReleaseCapture();
        break;
    case WM_MOUSEMOVE: {
        int x = GET_X_LPARAM(lparam);
        int y = GET_Y_LPARAM(lparam);
        g_mouseX = float(x);
        g_mouseY = float(y);
        int dx = x - g_lastMouseX;
        int dy = y - g_lastMouseY;
        // The drag flag guards against a press that happened outside the window.
        if (g_rightDragging == 1 && (wparam & MK_RBUTTON)) {
            if (dy != 0) {
                g_orbitPitch = g_orbitPitch + float(dy) * 0.005f;
                if (g_orbitPitch > kMaxOrbitPitch) g_orbitPitch = kMaxOrbitPitch;
                if (g_orbitPitch < 0.0f) g_orbitPitch = 0.0f;
                OrbitAround(g_orbitDistance, g_orbitYaw, g_orbitPitch, g_orbitTarget);
            }
            if (dx != 0) {
                g_orbitYaw = g_orbitYaw + float(dx) * 0.005f;
                OrbitAround(g_orbitDistance, g_orbitYaw, g_orbitPitch, g_orbitTarget);
            }
        }
        g_lastMouseX = x;
        g_lastMouseY = y;
        break;
    }
    case WM_MOUSEWHEEL: {
        // 120 per notch: 0.12 of distance each, away from the target for a positive delta.
        int delta = GET_WHEEL_DELTA_WPARAM(wparam);
        g_orbitDistance = g_orbitDistance + float(delta) * 0.001f;
        if (g_orbitDistance <= 0.1f) g_orbitDistance = 0.1f;
        if (g_orbitDistance > 5.0f) g_orbitDistance = 5.0f;
        OrbitAround(g_orbitDistance, g_orbitYaw, g_orbitPitch, g_orbitTarget);
        break;
    }
    case WM_LBUTTONDOWN:
        // The click's own coordinates are not read: it aims where the last move left the cursor.
        FireShotAtCursor();
        break;
    default:
        break;
    }
    return 0;
}
