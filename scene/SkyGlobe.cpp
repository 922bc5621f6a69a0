/*
 * Generates a textured cylinder and a textured sphere in code and keeps their buffers and textures
 * in globals that the drawing code reads. Creation allocates each buffer and passes a fill
 * function to a helper that locks the buffer, runs the function and unlocks it. CreateSky finishes
 * by creating the globe as well, and one release function frees both meshes. The vertex and index
 * fills must agree on the grid layout, since the indices are computed from the same row and column
 * arithmetic.
 */
#include "scene/SkyGlobe.h"

#include <cmath>

#include "scene/Effect.h"

IDirect3DVertexBuffer8* g_skyVertexBuffer = nullptr;
IDirect3DIndexBuffer8* g_skyIndexBuffer = nullptr;
IDirect3DTexture8* g_skyTexture = nullptr;
IDirect3DVertexBuffer8* g_globeVertexBuffer = nullptr;
IDirect3DIndexBuffer8* g_globeIndexBuffer = nullptr;
IDirect3DTexture8* g_globeTexture = nullptr;

namespace {

// 64 * 3 = 192 indices for the sky and 1024 * 3 = 3072 for the globe.
constexpr UINT kSkyIndexCount = kSkyTriangleCount * 3;
constexpr UINT kGlobeIndexCount = kGlobeTriangleCount * 3;

HRESULT LoadSceneTexture(IDirect3DDevice8* device, const char* fileName,
                         IDirect3DTexture8** texture) {
    // Zero width and height take the size from the file, zero mip levels asks for a full chain,
    // and a zero colour key turns keying off.
    return D3DXCreateTextureFromFileExA(device, fileName, 0, 0, 0, 0, D3DFMT_A8R8G8B8,
                                        D3DPOOL_MANAGED, D3DX_FILTER_LINEAR, D3DX_FILTER_LINEAR, 0,
                                        nullptr, nullptr, texture);
}

// Nothing is written through a lock that failed: the buffer then stays as the device made it.
template <typename Fill> void FillVertexBuffer(IDirect3DVertexBuffer8* buffer, Fill fill) {
    // Offset and size 0 lock the whole buffer, so the fill function must write no more than the
    // buffer was created for.
    BYTE* data = nullptr;
    if (buffer == nullptr || FAILED(buffer->Lock(0, 0, &data, 0))) return;
    if (data != nullptr) fill(reinterpret_cast<SceneVertex*>(data));
    buffer->Unlock();
}

template <typename Fill> void FillIndexBuffer(IDirect3DIndexBuffer8* buffer, Fill fill) {
    BYTE* data = nullptr;
    if (buffer == nullptr || FAILED(buffer->Lock(0, 0, &data, 0))) return;
    if (data != nullptr) fill(reinterpret_cast<WORD*>(data));
    buffer->Unlock();
}

template <typename T> void ReleaseAndClear(T*& object) {
    if (object != nullptr) {
        object->Release();
        object = nullptr;
    }
}

} // namespace

// Angles are single-precision; sine and cosine and their products are taken in double precision
// and stored as floats.
void FillSkyVertices(SceneVertex* vertices) {
    // There are 33 columns for 32 sides: the last repeats the first position but carries u = 1.
    // Sharing column 0 instead would run u from 31/32 back to 0 across the last side. For i = 8, j
    // = 1 the vertex is number 17, at about (0, 10, 5) with u 0.25 and v 0.
    for (int i = 0; i <= 32; ++i) {
        const float a = static_cast<float>(i) * 6.2831855f / 32.0f;
        for (int j = 0; j <= 1; ++j) {
            SceneVertex& vertex = vertices[2 * i + j];
            vertex.x = static_cast<float>(std::cos(static_cast<double>(a)) * 5.0);
            vertex.y = static_cast<float>(j) * 10.0f;
            vertex.z = static_cast<float>(std::sin(static_cast<double>(a)) * 5.0);
            vertex.w = 1.0f;
            vertex.u = static_cast<float>(i) / 32.0f;
            vertex.v = 1.0f - static_cast<float>(j);
        }
    }
}

void FillSkyIndices(WORD* indices) {
    for (int i = 0; i < 32; ++i) {
        // Side 0 gives triangles 0, 2, 1 and 1, 2, 3. Side 31 ends at vertex 65, the last of the
        // 66.
        const WORD quad[6] = {WORD(2 * i),     WORD(2 * i + 2), WORD(2 * i + 1),
                              WORD(2 * i + 1), WORD(2 * i + 2), WORD(2 * i + 3)};
        for (int k = 0; k < 6; ++k)
            indices[6 * i + k] = quad[k];
    }
}

void FillGlobeVertices(SceneVertex* vertices) {
    for (int r = 0; r <= 16; ++r) {
        for (int s = 0; s <= 32; ++s) {
            const float t = static_cast<float>(2 * s) * 3.1415927f / 32.0f;
            // Latitude runs from -pi/2 at ring 0, where y is -0.1, through 0 at ring 8 to pi/2 at
            // ring 16.
            const float p = static_cast<float>(r) * 3.1415927f / 16.0f - 1.5707964f;
            // The ring shrinks to almost nothing at the poles, where all 33 vertices nearly
            // coincide but keep their own u.
            const double ringRadius = std::cos(static_cast<double>(p)) * double(0.1f);
            SceneVertex& vertex = vertices[33 * r + s];
            vertex.x = static_cast<float>(std::cos(static_cast<double>(t)) * ringRadius);
            vertex.y = static_cast<float>(std::sin(static_cast<double>(p)) * double(0.1f));
            vertex.z = static_cast<float>(std::sin(static_cast<double>(t)) * ringRadius);
            vertex.w = 1.0f;
            vertex.u = static_cast<float>(s) / 32.0f;
            vertex.v = 1.0f - static_cast<float>(r) / 16.0f;
        }
    }
}

void FillGlobeIndices(WORD* indices) {
    int n = 0;
    for (int r = 0; r < 16; ++r) {
        for (int s = 0; s < 32; ++s) {
            // Cell 0, 0 gives 0, 33, 1 and 1, 33, 34. The highest index is 33 * 16 + 32 = 560, the
            // last vertex, and n ends at 16 * 32 * 6 = 3072.
            const int here = 33 * r + s;
            const int above = 33 * (r + 1) + s;
            const WORD quad[6] = {WORD(here),     WORD(above), WORD(here + 1),
                                  WORD(here + 1), WORD(above), WORD(above + 1)};
            for (int k = 0; k < 6; ++k)
                indices[n++] = quad[k];
        }
    }
}

// Overwrites the global pointers without releasing them, so ReleaseSkyAndGlobe must come before a
// second call. The globe is included, so CreateGlobe need not be called separately.
HRESULT CreateSky(IDirect3DDevice8* device) {
    device->CreateVertexBuffer(kSkyVertexCount * sizeof(SceneVertex), 0, 0, D3DPOOL_MANAGED,
                               &g_skyVertexBuffer);
    FillVertexBuffer(g_skyVertexBuffer, FillSkyVertices);
    // The sky's indices live in the default pool, unlike every other buffer of the scene.
    device->CreateIndexBuffer(kSkyIndexCount * sizeof(WORD), 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT,
                              &g_skyIndexBuffer);
    FillIndexBuffer(g_skyIndexBuffer, FillSkyIndices);
    LoadSceneTexture(device, "sky.bmp", &g_skyTexture);
    return CreateGlobe(device);
}

HRESULT CreateGlobe(IDirect3DDevice8* device) {
    device->CreateVertexBuffer(kGlobeVertexCount * sizeof(SceneVertex), 0, 0, D3DPOOL_MANAGED,
                               &g_globeVertexBuffer);
    FillVertexBuffer(g_globeVertexBuffer, FillGlobeVertices);
    device->CreateIndexBuffer(kGlobeIndexCount * sizeof(WORD), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                              &g_globeIndexBuffer);
    FillIndexBuffer(g_globeIndexBuffer, FillGlobeIndices);
    return LoadSceneTexture(device, "earth.bmp", &g_globeTexture);
}

// Works after a partial creation and can be repeated, since null pointers are skipped. It must run
// before a device reset, because Direct3D 8 refuses to reset while default-pool resources such as
// the sky's index buffer exist.
void ReleaseSkyAndGlobe(IDirect3DDevice8* /*device*/) {
    ReleaseAndClear(g_globeTexture);
    ReleaseAndClear(g_globeIndexBuffer);
    ReleaseAndClear(g_globeVertexBuffer);
    ReleaseAndClear(g_skyTexture);
    ReleaseAndClear(g_skyIndexBuffer);
    ReleaseAndClear(g_skyVertexBuffer);
}
