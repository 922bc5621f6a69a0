// The one camera of the scene: it sits on a sphere around a fixed target point.
#pragma once

#include "d3dx8.h"

class OrbitCamera {
  public:
    OrbitCamera();

    void UpdateView();
    void SetEye(float x, float y, float z, float w);
    void SetTarget(float x, float y, float z, float w);
    const D3DXVECTOR4& GetEye() const { return eye; }
    const D3DXVECTOR4& GetTarget() const { return target; }
    const D3DXVECTOR4& GetUp() const { return up; }
    const D3DXMATRIX& GetView() const { return view; }

  private:
    D3DXMATRIX view;
    // Only x, y and z enter the view matrix; w is carried along.
    D3DXVECTOR4 eye;
    D3DXVECTOR4 target;
    D3DXVECTOR4 up;
};

extern OrbitCamera g_camera;

// Orbit state, changed by the mouse handling. The pitch stays within 0 and just below pi/2 and
// the distance within 0.1 and 5.0; the yaw is not bounded.
extern float g_orbitDistance;
extern float g_orbitYaw;
extern float g_orbitPitch;

// The largest pitch: pi/2 - pi/1000, so that the eye never reaches the pole where the up vector
// and the viewing direction would coincide.
constexpr float kMaxOrbitPitch = 1.5676548f;

// Places g_camera at distance from target, swung by yaw around the vertical (yaw 0 on the +z
// side, growing towards +x) and lifted by pitch.
void OrbitAround(float distance, float yaw, float pitch, const D3DXVECTOR4& target);
