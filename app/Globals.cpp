// The process-wide objects, defined in one place so that they are constructed in this order
// before WinMain runs: the shader system first (it registers the compiler path and the source
// folders the effect's loads rely on), then the map mesh, the camera and the shot list.
#include "app/OrbitCamera.h"
#include "scene/Effect.h"
#include "scene/MapMesh.h"
#include "scene/Shots.h"
#include "shaderbind/ShaderSystem.h"

ShaderSystem g_shaderSystem;
MapMesh g_mapMesh;
OrbitCamera g_camera;
ShotList g_shots;
// Left unset here; InitEffect fills it.
D3DXMATRIX g_projection;
