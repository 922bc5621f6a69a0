/*
 * Turns a mesh file into buffers the scene can draw one material at a time. Load sorts the
 * triangles by attribute, keeps the resulting range table, clones the mesh to a known vertex
 * layout and copies that clone into a vertex and an index buffer of its own. The D3DX meshes are
 * only intermediate and are released along the way. The object owns the buffers, the range table
 * and the textures until Destroy, which Load also calls first.
 */
#include "scene/MapMesh.h"

#include <cstring>

#include "scene/Effect.h"

namespace {

// The record layout of the working copy: D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1.
struct LoadedVertex {
    float x, y, z;
    float nx, ny, nz;
    float u, v;
};
// CopyVertices casts locked bytes to this struct, so padding or a changed member would shift each
// value it reads.
static_assert(sizeof(LoadedVertex) == 32, "position, normal and one texture coordinate pair");

constexpr DWORD kLoadedFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
// Only a label: the buffer holds SceneVertex records read through vertex programs.
constexpr DWORD kSceneVertexFvfLabel = D3DFVF_XYZ | D3DFVF_TEX1;

// Clearing the pointer makes a second call on the same object do nothing.
template <typename T> void ReleaseAndClear(T*& object) {
    if (object != nullptr) {
        object->Release();
        object = nullptr;
    }
}

// Drops the normals and sets w to 1. A null target, or a failed lock on either side, leaves the
// target unwritten, and only a lock that was obtained is undone.
void CopyVertices(ID3DXMesh* source, IDirect3DVertexBuffer8* target, DWORD count) {
    IDirect3DVertexBuffer8* sourceBuffer = nullptr;
    source->GetVertexBuffer(&sourceBuffer);
    if (sourceBuffer == nullptr) return;
    BYTE* from = nullptr;
    BYTE* to = nullptr;
    const bool sourceLocked = SUCCEEDED(sourceBuffer->Lock(0, 0, &from, 0)) && from != nullptr;
    const bool targetLocked =
        target != nullptr && SUCCEEDED(target->Lock(0, 0, &to, 0)) && to != nullptr;
    if (sourceLocked && targetLocked) {
        const LoadedVertex* in = reinterpret_cast<const LoadedVertex*>(from);
        SceneVertex* out = reinterpret_cast<SceneVertex*>(to);
        for (DWORD i = 0; i < count; ++i)
            out[i] = SceneVertex{in[i].x, in[i].y, in[i].z, 1.0f, in[i].u, in[i].v};
    }
    if (targetLocked) target->Unlock();
    if (sourceLocked) sourceBuffer->Unlock();
    // GetVertexBuffer added a reference, which has to be given back here.
    sourceBuffer->Release();
}

void CopyIndices(ID3DXMesh* source, IDirect3DIndexBuffer8* target, DWORD faceCount) {
    IDirect3DIndexBuffer8* sourceBuffer = nullptr;
    source->GetIndexBuffer(&sourceBuffer);
    if (sourceBuffer == nullptr) return;
    BYTE* from = nullptr;
    BYTE* to = nullptr;
    const bool sourceLocked = SUCCEEDED(sourceBuffer->Lock(0, 0, &from, 0)) && from != nullptr;
    const bool targetLocked =
        target != nullptr && SUCCEEDED(target->Lock(0, 0, &to, 0)) && to != nullptr;
    // Three 16-bit indices per face, so 12 faces take 72 bytes. The mesh is loaded without the
    // 32-bit index option, which is why its indices are WORDs too.
    if (sourceLocked && targetLocked) std::memcpy(to, from, faceCount * 3 * sizeof(WORD));
    if (targetLocked) target->Unlock();
    if (sourceLocked) sourceBuffer->Unlock();
    sourceBuffer->Release();
}

} // namespace

// Load calls Destroy at once, so even a fresh object needs null pointers and a zero count.
MapMesh::MapMesh()
    : vertexBuffer(nullptr), indexBuffer(nullptr), attributeRanges(nullptr), attributeRangeCount(0),
      textures(nullptr) {}

// The old contents go first, so a failed load leaves no earlier mesh to fall back on.
HRESULT MapMesh::Load(IDirect3DDevice8* device, const char* fileName) {
    Destroy();

    ID3DXBuffer* materialBuffer = nullptr;
    DWORD materialCount = 0;
    ID3DXMesh* loaded = nullptr;
    if (FAILED(D3DXLoadMeshFromX(fileName, D3DXMESH_MANAGED, device, nullptr, &materialBuffer,
                                 &materialCount, &loaded)) ||
        loaded == nullptr) {
        ReleaseAndClear(materialBuffer);
        return E_FAIL;
    }

    ID3DXMesh* sorted = nullptr;
    // Sorting puts the triangles of one attribute next to each other, so each range is one
    // contiguous run. Optimize returns a new mesh, so the loaded one is released whether or not
    // this worked.
    loaded->Optimize(D3DXMESHOPT_ATTRSORT, nullptr, nullptr, nullptr, nullptr, &sorted);
    loaded->Release();
    if (sorted == nullptr) {
        ReleaseAndClear(materialBuffer);
        return E_FAIL;
    }

    attributeRangeCount = 0;
    // The first call, with a null table, only asks for the count; the second fills the array sized
    // from it.
    sorted->GetAttributeTable(nullptr, &attributeRangeCount);
    attributeRanges = new D3DXATTRIBUTERANGE[attributeRangeCount > 0 ? attributeRangeCount : 1]();
    sorted->GetAttributeTable(attributeRanges, &attributeRangeCount);

    ID3DXMesh* working = nullptr;
    // The clone fixes the layout that CopyVertices expects, whatever vertex format the file
    // produced.
    const HRESULT cloned = sorted->CloneMeshFVF(sorted->GetOptions(), kLoadedFvf, device, &working);
    sorted->Release();
    if (FAILED(cloned) || working == nullptr) {
        ReleaseAndClear(materialBuffer);
        return E_FAIL;
    }

    const DWORD vertexCount = working->GetNumVertices();
    const DWORD faceCount = working->GetNumFaces();
    device->CreateVertexBuffer(vertexCount * sizeof(SceneVertex), D3DUSAGE_WRITEONLY,
                               kSceneVertexFvfLabel, D3DPOOL_MANAGED, &vertexBuffer);
    device->CreateIndexBuffer(faceCount * 3 * sizeof(WORD), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                              &indexBuffer);
    CopyVertices(working, vertexBuffer, vertexCount);
    CopyIndices(working, indexBuffer, faceCount);

    // The slots start null, so a range with no material, no file name or a failed texture load
    // stays null.
    textures = new IDirect3DTexture8*[attributeRangeCount > 0 ? attributeRangeCount : 1]();
    const D3DXMATERIAL* materials =
        materialBuffer != nullptr
            ? static_cast<const D3DXMATERIAL*>(materialBuffer->GetBufferPointer())
            : nullptr;
    for (DWORD i = 0; i < attributeRangeCount; ++i) {
        if (materials == nullptr || i >= materialCount || materials[i].pTextureFilename == nullptr)
            continue;
        if (FAILED(D3DXCreateTextureFromFileA(device, materials[i].pTextureFilename, &textures[i])))
            textures[i] = nullptr;
    }

    // The texture file names point into this buffer, so it must outlive the loop above.
    ReleaseAndClear(materialBuffer);
    working->Release();
    return S_OK;
}

// Releases whatever is held, so that a load which stopped part-way (after its attribute table,
// or with a buffer the device refused) leaks nothing when the next load or destroy comes.
void MapMesh::Destroy() {
    // Textures go first because the loop needs attributeRangeCount, which is zeroed further down.
    if (textures != nullptr) {
        for (DWORD i = 0; i < attributeRangeCount; ++i)
            ReleaseAndClear(textures[i]);
        delete[] textures;
        textures = nullptr;
    }
    delete[] attributeRanges;
    attributeRanges = nullptr;
    attributeRangeCount = 0;
    ReleaseAndClear(vertexBuffer);
    ReleaseAndClear(indexBuffer);
}
