#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

#include "SceneHarness.h"
#include "scene/Effect.h"
#include "scene/MapMesh.h"

namespace {

constexpr double kTanHalfUnderMapFov = 0.48157461880752866; // tan(pi / 7)

// The map as the program loads it, in a mesh of the test's own (g_mapMesh stays the effect's).
class GeneratedMap : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_SCENE();
        ASSERT_EQ(map.Load(SceneHarness::Device(), "map.x"), S_OK);
    }
    void TearDown() override { map.Destroy(); }
    MapMesh map;
};

TEST_F(GeneratedMap, OneMaterialCoversEveryFaceWithItsTexture) {
    ASSERT_EQ(map.attributeRangeCount, 1u);
    const D3DXATTRIBUTERANGE& range = map.attributeRanges[0];
    D3DVERTEXBUFFER_DESC vd{};
    D3DINDEXBUFFER_DESC id{};
    map.vertexBuffer->GetDesc(&vd);
    map.indexBuffer->GetDesc(&id);
    EXPECT_EQ(range.AttribId, 0u);
    EXPECT_EQ(range.FaceStart, 0u);
    EXPECT_EQ(range.FaceCount * 3 * 2, id.Size);
    EXPECT_EQ(range.VertexStart, 0u);
    EXPECT_EQ(range.VertexCount * 24, vd.Size);
    EXPECT_EQ(vd.FVF, DWORD(D3DFVF_XYZ | D3DFVF_TEX1));
    EXPECT_EQ(vd.Usage, DWORD(D3DUSAGE_WRITEONLY));
    EXPECT_EQ(id.Format, D3DFMT_INDEX16);
    ASSERT_NE(map.textures[0], nullptr) << "map.bmp, named by the material";
}

// Every vertex is a SceneVertex whose texture coordinates are the burn map's layout. The ground
// inside the sky (radius 5) lies below the lowest eye the orbit allows (height 0.5, with room for
// the near plane), and the under-map camera sees all of it: its coordinates lie inside the burn
// map, so no camera ever sees ground whose burn marks would wrap in from elsewhere.
TEST_F(GeneratedMap, VerticesCarryTheBurnMapLayout) {
    D3DVERTEXBUFFER_DESC vd{};
    map.vertexBuffer->GetDesc(&vd);
    BYTE* data = nullptr;
    ASSERT_EQ(map.vertexBuffer->Lock(0, 0, &data, D3DLOCK_READONLY), S_OK);
    const SceneVertex* v = reinterpret_cast<const SceneVertex*>(data);
    float lowest = 1e9f, highestInside = -1e9f, farthest = 0;
    int inside = 0;
    for (UINT i = 0; i < vd.Size / 24; ++i) {
        EXPECT_EQ(v[i].w, 1.0f) << i;
        lowest = std::min(lowest, v[i].y);
        const float r = std::hypot(v[i].x, v[i].z);
        farthest = std::max(farthest, r);
        const double scale = 2.0 * (v[i].y + 10.0) * kTanHalfUnderMapFov;
        EXPECT_NEAR(v[i].u, 0.5 + v[i].x / scale, 2e-5) << i;
        EXPECT_NEAR(v[i].v, 0.5 - v[i].z / scale, 2e-5) << i;
        if (r > 5.0f) continue;
        ++inside;
        highestInside = std::max(highestInside, v[i].y);
        EXPECT_TRUE(v[i].u >= 0 && v[i].u <= 1 && v[i].v >= 0 && v[i].v <= 1)
            << "vertex " << i << " at (" << v[i].x << ", " << v[i].y << ", " << v[i].z
            << ") lies outside the burn map";
    }
    map.vertexBuffer->Unlock();
    EXPECT_GT(inside, 1000);
    EXPECT_GE(lowest, 0.0f);
    EXPECT_LT(highestInside, 0.45f);
    EXPECT_GT(highestInside, 0.3f) << "a flat map";
    EXPECT_LT(farthest, 6.5f) << "ground in the burn map's corners, where no mark should land";
}

// The ground covers the sky's foot everywhere: a vertical line just outside the sky's widest
// radius, in any direction, meets a face of the map.
TEST_F(GeneratedMap, GroundReachesPastTheFootOfTheSky) {
    BYTE* vdata = nullptr;
    BYTE* idata = nullptr;
    ASSERT_EQ(map.vertexBuffer->Lock(0, 0, &vdata, D3DLOCK_READONLY), S_OK);
    ASSERT_EQ(map.indexBuffer->Lock(0, 0, &idata, D3DLOCK_READONLY), S_OK);
    const SceneVertex* v = reinterpret_cast<const SceneVertex*>(vdata);
    const WORD* idx = reinterpret_cast<const WORD*>(idata);
    const D3DXATTRIBUTERANGE& range = map.attributeRanges[0];
    auto covered = [&](double x, double z) {
        for (DWORD f = range.FaceStart; f < range.FaceStart + range.FaceCount; ++f) {
            const SceneVertex &a = v[idx[3 * f]], &b = v[idx[3 * f + 1]], &c = v[idx[3 * f + 2]];
            const double d1 = (b.x - a.x) * (z - a.z) - (b.z - a.z) * (x - a.x);
            const double d2 = (c.x - b.x) * (z - b.z) - (c.z - b.z) * (x - b.x);
            const double d3 = (a.x - c.x) * (z - c.z) - (a.z - c.z) * (x - c.x);
            if ((d1 <= 0 && d2 <= 0 && d3 <= 0) || (d1 >= 0 && d2 >= 0 && d3 >= 0)) return true;
        }
        return false;
    };
    int uncovered = 0;
    for (int i = 0; i < 720; ++i) {
        const double a = 2 * 3.14159265358979323846 * i / 720;
        if (!covered(5.05 * std::cos(a), 5.05 * std::sin(a))) ++uncovered;
    }
    map.indexBuffer->Unlock();
    map.vertexBuffer->Unlock();
    EXPECT_EQ(uncovered, 0) << "of 720 directions";
}

// No overhangs: seen from above every face shows its front (clockwise), so the main camera
// sees the upper side and the camera under the map the backs of the same faces.
TEST_F(GeneratedMap, EveryFaceLooksUp) {
    BYTE* vdata = nullptr;
    BYTE* idata = nullptr;
    ASSERT_EQ(map.vertexBuffer->Lock(0, 0, &vdata, D3DLOCK_READONLY), S_OK);
    ASSERT_EQ(map.indexBuffer->Lock(0, 0, &idata, D3DLOCK_READONLY), S_OK);
    const SceneVertex* v = reinterpret_cast<const SceneVertex*>(vdata);
    const WORD* idx = reinterpret_cast<const WORD*>(idata);
    const D3DXATTRIBUTERANGE& range = map.attributeRanges[0];
    for (DWORD f = 0; f < range.FaceCount; ++f) {
        const SceneVertex &a = v[idx[3 * f]], &b = v[idx[3 * f + 1]], &c = v[idx[3 * f + 2]];
        const double e1x = b.x - a.x, e1z = b.z - a.z, e2x = c.x - a.x, e2z = c.z - a.z;
        EXPECT_GT(e1z * e2x - e1x * e2z, 0.0) << "face " << f; // the normal's y component
    }
    map.indexBuffer->Unlock();
    map.vertexBuffer->Unlock();
}

TEST_F(GeneratedMap, LoadingAgainReplacesTheFirstLoad) {
    IDirect3DTexture8* first = map.textures[0];
    first->AddRef();
    ASSERT_EQ(map.Load(SceneHarness::Device(), "map.x"), S_OK);
    EXPECT_EQ(map.attributeRangeCount, 1u);
    EXPECT_NE(map.textures[0], nullptr);
    // Only our own reference to the first load's texture is left.
    EXPECT_EQ(first->Release(), 0u);
}

// A small mesh of two materials, the second without a texture file name.
const char kTwoMaterials[] = R"(xof 0303txt 0032
Mesh Two {
 6;
 0.0;0.0;0.0;, 0.0;0.0;1.0;, 1.0;0.0;0.0;,
 2.0;0.0;0.0;, 2.0;0.0;1.0;, 3.0;0.0;0.0;;
 2;
 3;0,1,2;, 3;3,4,5;;
 MeshTextureCoords { 6; 0;0;, 0;1;, 1;0;, 0;0;, 0;1;, 1;0;; }
 MeshMaterialList {
  2; 2; 1, 0;;
  Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;;
   TextureFilename { "earth.bmp"; } }
  Material { 1;0;0;1;; 0; 0;0;0;; 0;0;0;; }
 }
})";

TEST(MapMeshLoad, MaterialWithoutTextureGivesNullTextureForItsRange) {
    REQUIRE_SCENE();
    const std::string path = ::testing::TempDir() + "two_materials.x";
    std::ofstream(path) << kTwoMaterials;
    MapMesh map;
    ASSERT_EQ(map.Load(SceneHarness::Device(), path.c_str()), S_OK);
    ASSERT_EQ(map.attributeRangeCount, 2u);
    // Sorted by attribute: the face of material 0 comes first.
    EXPECT_EQ(map.attributeRanges[0].AttribId, 0u);
    EXPECT_EQ(map.attributeRanges[0].FaceCount, 1u);
    EXPECT_NE(map.textures[0], nullptr);
    EXPECT_EQ(map.textures[1], nullptr);
    map.Destroy();
    EXPECT_EQ(map.vertexBuffer, nullptr);
    EXPECT_EQ(map.attributeRanges, nullptr);
    std::remove(path.c_str());
}

TEST(MapMeshLoad, MissingOrBrokenFileFailsAndLeavesItEmpty) {
    REQUIRE_SCENE();
    const std::string broken = ::testing::TempDir() + "broken.x";
    std::ofstream(broken) << "xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;";
    for (const std::string& name : {std::string("no_such_map.x"), broken}) {
        MapMesh map;
        EXPECT_EQ(map.Load(SceneHarness::Device(), name.c_str()), E_FAIL) << name;
        EXPECT_EQ(map.vertexBuffer, nullptr);
        EXPECT_EQ(map.indexBuffer, nullptr);
        EXPECT_EQ(map.textures, nullptr);
    }
    std::remove(broken.c_str());
}

} // namespace
