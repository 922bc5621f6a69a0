// The render passes of one frame, in the order RenderFrame runs them. Each takes the frame's
// depth-stencil surface (null when the device has none) and the ping-pong index of the frame.
#pragma once

#include "d3d8.h"
#include "d3dx8.h"

void RunFirePatternPass(IDirect3DDevice8* device, DWORD pingPong, bool resetFrame);
void RunDepthPass(IDirect3DDevice8* device, IDirect3DSurface8* depth);
void RunCollisionPasses(IDirect3DDevice8* device, IDirect3DSurface8* depth);
void RunScorchPass(IDirect3DDevice8* device);
void RunBurnViewPass(IDirect3DDevice8* device, IDirect3DSurface8* depth,
                     D3DXMATRIX* mainViewProjection);
void RunFlamePass(IDirect3DDevice8* device, DWORD pingPong, bool resetFrame);
void RunFinalPass(IDirect3DDevice8* device, IDirect3DSurface8* depth, DWORD pingPong,
                  const D3DXMATRIX& mainViewProjection);

// The camera under the map that lays down the map's depth for the collision test.
void BuildUnderMapViewProjection(D3DXMATRIX* viewProjection);
