// The two meshes made in code: the sky cylinder around the scene and the small globe that every
// shot is drawn with.
#pragma once

#include "d3d8.h"

// Sky: an open cylinder of radius 5 and height 10, 33 columns by 2 rows.
constexpr UINT kSkyVertexCount = 66;
constexpr UINT kSkyTriangleCount = 64;
// Globe: radius 0.1, 17 rings by 33 segments.
constexpr UINT kGlobeVertexCount = 561;
constexpr UINT kGlobeTriangleCount = 1024;

struct SceneVertex;

extern IDirect3DVertexBuffer8* g_skyVertexBuffer;
extern IDirect3DIndexBuffer8* g_skyIndexBuffer;
extern IDirect3DTexture8* g_skyTexture;
extern IDirect3DVertexBuffer8* g_globeVertexBuffer;
extern IDirect3DIndexBuffer8* g_globeIndexBuffer;
extern IDirect3DTexture8* g_globeTexture;

// Builds the sky's buffers and texture, then the globe's; returns the globe texture's result.
HRESULT CreateSky(IDirect3DDevice8* device);
// Builds the globe's buffers and texture; returns the result of loading "earth.bmp".
HRESULT CreateGlobe(IDirect3DDevice8* device);
void ReleaseSkyAndGlobe(IDirect3DDevice8* device);

// The vertex and index contents, written into locked buffers (kept apart so that the layout can
// be checked without a device).
void FillSkyVertices(SceneVertex* vertices);
void FillSkyIndices(WORD* indices);
void FillGlobeVertices(SceneVertex* vertices);
void FillGlobeIndices(WORD* indices);
