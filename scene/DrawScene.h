// Drawing the visible world (sky, shots, map) with the scene programs for one view-projection.
#pragma once

#include "d3d8.h"
#include "d3dx8.h"

enum class SceneMode : int32_t {
    Full = 0,       // textured sky, shots, the map with its texture and the scorch map
    BurnMap = 1,    // untextured sky, the map with the burn map as its texture
    Untextured = 2, // the map alone, no textures
};

// The caller binds the scene programs and sets the pass's render states first.
void DrawScene(IDirect3DDevice8* device, const D3DXMATRIX& viewProjection, SceneMode mode);
void DrawSky(IDirect3DDevice8* device, const D3DXMATRIX& viewProjection, BYTE textured);
