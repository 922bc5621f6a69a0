// The map: the one loaded model, which shots pass through and which collects the burn marks.
#pragma once

#include "d3d8.h"
#include "d3dx8.h"

class MapMesh {
  public:
    MapMesh();

    // Loads the mesh from an .x file into buffers of SceneVertex records, sorted by material,
    // with one texture per attribute range. S_OK, or E_FAIL when the file cannot be loaded or
    // converted.
    HRESULT Load(IDirect3DDevice8* device, const char* fileName);
    void Destroy();

    IDirect3DVertexBuffer8* vertexBuffer;
    IDirect3DIndexBuffer8* indexBuffer;
    D3DXATTRIBUTERANGE* attributeRanges;
    DWORD attributeRangeCount;
    IDirect3DTexture8** textures;
};

extern MapMesh g_mapMesh;
