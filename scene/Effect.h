// The collision-and-burn effect: its setup, its per-frame work and the state they share.
#pragma once

#include "d3d8.h"
#include "d3dx8.h"
#include "shaderbind/ShaderSystem.h"

// The layout of every vertex the effect draws: position x, y, z, w and texture coordinates.
// Screen quads read the same six floats as screen x, y, z, reciprocal w, u, v.
struct SceneVertex {
    float x, y, z, w;
    float u, v;
};
static_assert(sizeof(SceneVertex) == 24, "SceneVertex is six 32-bit floats");

// The root of the shader binding layer (defined beside the other process-wide objects).
extern ShaderSystem g_shaderSystem;

extern ShaderContext* g_shaderContext;
extern ShaderProgram* g_sceneVertexProgram;
extern ShaderProgram* g_scenePixelProgram;
extern ShaderProgram* g_collisionVertexProgram;
extern ShaderProgram* g_burnVertexProgram;
extern ShaderProgram* g_burnPixelProgram;
extern ShaderProgram* g_blackVertexProgram;

extern ShaderParam g_sceneWorldViewProj;
extern ShaderParam g_sceneTex0;
extern ShaderParam g_sceneTex1;
extern ShaderParam g_collisionTrans;
extern ShaderParam g_collisionVelocity;
extern ShaderParam g_collisionViewProj;
extern ShaderParam g_collisionColor;
extern ShaderParam g_burnTex0;
extern ShaderParam g_burnTex1;
extern ShaderParam g_burnTex2;

extern IDirect3DTexture8* g_fireSeedTexture;
extern IDirect3DSurface8* g_backBuffer;

extern IDirect3DTexture8* g_collisionMaskTexture;
extern IDirect3DSurface8* g_collisionMaskSurface;
extern IDirect3DTexture8* g_burnMapTexture;
extern IDirect3DSurface8* g_burnMapSurface;
extern IDirect3DTexture8* g_scorchMapTexture;
extern IDirect3DSurface8* g_scorchMapSurface;
extern IDirect3DTexture8* g_burnViewTexture;
extern IDirect3DSurface8* g_burnViewSurface;
extern IDirect3DTexture8* g_fireTextures[2];
extern IDirect3DSurface8* g_fireSurfaces[2];
extern IDirect3DTexture8* g_flameTextures[2];
extern IDirect3DSurface8* g_flameSurfaces[2];

// Defined beside the other process-wide objects; filled by InitEffect.
extern D3DXMATRIX g_projection;

extern DWORD g_pingPong;
extern DWORD g_lastFrameTime;
extern DWORD g_lastAutoShotTime;
// Raised by the space bar (and initially), lowered at the end of every frame.
extern INT g_resetRequested;

// Creates everything the frame uses. 0, or the first failing Direct3D result of the render-target
// setup; a shader program that cannot be loaded ends the process with exit code 1.
HRESULT InitEffect(IDirect3DDevice8* device);
// The whole per-frame work, between BeginScene and EndScene.
void RenderFrame(IDirect3DDevice8* device);
// Safe after a partial setup, and when InitEffect never ran.
void ReleaseEffect(IDirect3DDevice8* device);
