/*
 * Checks the shape of the sky cylinder and the globe, then the device buffers made from them. The
 * geometry tests let the fill functions write into plain vectors and compare positions, texture
 * coordinates, index order and winding with the expected layout, without a device. The buffer test
 * needs the scene and works on the effect's own globals: it releases them, builds them again and
 * inspects them, and must end with CreateSky so that later tests find the effect complete.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "SceneHarness.h"
#include "scene/Effect.h"
#include "scene/SkyGlobe.h"

namespace {

// Doubles, so that the checks add next to no rounding of their own to the float vertices.
struct Vec3 {
    double x, y, z;
};
Vec3 Position(const SceneVertex& v) {
    return {v.x, v.y, v.z};
}
Vec3 Sub(Vec3 a, Vec3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 Cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Dot(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
double Length(Vec3 a) {
    return std::sqrt(Dot(a, a));
}

// The face normal in Direct3D's sense: it points towards a viewer who sees the triangle wound
// clockwise, that is, from its front.
Vec3 FrontNormal(const SceneVertex* v, const WORD* tri) {
    return Cross(Sub(Position(v[tri[1]]), Position(v[tri[0]])),
                 Sub(Position(v[tri[2]]), Position(v[tri[0]])));
}

TEST(Sky, CylinderWrapsTheTextureOnceWithoutASeam) {
    std::vector<SceneVertex> v(kSkyVertexCount);
    FillSkyVertices(v.data());
    // Vertices come in pairs, one pair per column: even ones on the ground, odd ones at the top.
    // Vertex 7 is the top of column 3, with u 3/32 and v 0. Dividing by 32 is exact in a float, so
    // u can be compared for equality.
    for (UINT i = 0; i < kSkyVertexCount; ++i) {
        const SceneVertex& s = v[i];
        EXPECT_NEAR(std::hypot(s.x, s.z), 5.0, 1e-5) << i;
        EXPECT_EQ(s.y, (i % 2) ? 10.0f : 0.0f) << i;
        EXPECT_EQ(s.w, 1.0f);
        EXPECT_EQ(s.u, float(i / 2) / 32.0f) << i;
        EXPECT_EQ(s.v, (i % 2) ? 0.0f : 1.0f) << i; // v 1 on the ground ring, 0 at the top
    }
    // Column 32 repeats column 0's place with u 1.
    for (int j = 0; j < 2; ++j) {
        // Without the repeated column the last quad would have to run from u 31/32 back to 0 and
        // squeeze the whole texture, mirrored, into one column.
        EXPECT_NEAR(v[64 + j].x, v[j].x, 1e-5);
        EXPECT_NEAR(v[64 + j].z, v[j].z, 1e-5);
        EXPECT_EQ(v[j].u, 0.0f);
        EXPECT_EQ(v[64 + j].u, 1.0f);
    }
}

TEST(Sky, IndicesMakeTwoInwardTrianglesPerColumn) {
    std::vector<SceneVertex> v(kSkyVertexCount);
    std::vector<WORD> idx(kSkyTriangleCount * 3);
    FillSkyVertices(v.data());
    FillSkyIndices(idx.data());
    // Column k uses vertices 2k to 2k+3 and starts at index 6k, so column 31 starts at index 186
    // with vertex 62.
    const WORD firstQuad[6] = {0, 2, 1, 1, 2, 3};
    const WORD lastQuad[6] = {62, 64, 63, 63, 64, 65};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(idx[k], firstQuad[k]);
        EXPECT_EQ(idx[186 + k], lastQuad[k]);
    }
    for (UINT t = 0; t < kSkyTriangleCount; ++t) {
        const WORD* tri = &idx[3 * t];
        const Vec3 n = FrontNormal(v.data(), tri);
        // The cylinder stands on the y axis, so a corner's x and z give the outward direction; a
        // negative product means the front faces inwards.
        const Vec3 c = Position(v[tri[0]]);
        // Seen from inside the cylinder, where the camera is.
        EXPECT_LT(Dot(n, {c.x, 0, c.z}), 0.0) << "triangle " << t;
    }
}

TEST(Globe, PolesSeamAndRadius) {
    std::vector<SceneVertex> v(kGlobeVertexCount);
    FillGlobeVertices(v.data());
    for (int s = 0; s <= 32; ++s) {
        const SceneVertex& south = v[s];
        // Vertex s of ring r sits at 33 * r + s, and ring 16 is the north pole. Each pole is a
        // full ring of 33 vertices at one point.
        const SceneVertex& north = v[33 * 16 + s];
        EXPECT_NEAR(south.x, 0.0, 1e-7);
        EXPECT_FLOAT_EQ(south.y, -0.1f);
        EXPECT_NEAR(south.z, 0.0, 1e-7);
        EXPECT_EQ(south.v, 1.0f);
        EXPECT_NEAR(north.x, 0.0, 1e-7);
        EXPECT_FLOAT_EQ(north.y, 0.1f);
        EXPECT_NEAR(north.z, 0.0, 1e-7);
        EXPECT_EQ(north.v, 0.0f);
    }
    for (int r = 0; r <= 16; ++r) {
        // Columns 0 and 32 share a place but carry u 0 and 1, which closes the globe without a
        // texture seam.
        EXPECT_NEAR(v[33 * r + 32].x, v[33 * r].x, 1e-6) << r;
        EXPECT_NEAR(v[33 * r + 32].z, v[33 * r].z, 1e-6) << r;
        EXPECT_EQ(v[33 * r].u, 0.0f);
        EXPECT_EQ(v[33 * r + 32].u, 1.0f);
        for (int s = 0; s <= 32; ++s) {
            EXPECT_NEAR(Length(Position(v[33 * r + s])), 0.1, 1e-6);
            EXPECT_EQ(v[33 * r + s].w, 1.0f);
        }
    }
}

TEST(Globe, OutwardFacesAndOneDegenerateTrianglePerPolarQuad) {
    std::vector<SceneVertex> v(kGlobeVertexCount);
    std::vector<WORD> idx(kGlobeTriangleCount * 3);
    FillGlobeVertices(v.data());
    FillGlobeIndices(idx.data());
    // The quad joins vertices 0 and 1 of the south ring to 33 and 34 of the ring above.
    const WORD firstQuad[6] = {0, 33, 1, 1, 33, 34};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(idx[k], firstQuad[k]);
    // 560 must be the largest index: a greater one would reach past the vertices, a smaller one
    // would leave the last unused.
    EXPECT_EQ(*std::max_element(idx.begin(), idx.end()), kGlobeVertexCount - 1);

    int degenerate = 0;
    for (UINT t = 0; t < kGlobeTriangleCount; ++t) {
        const WORD* tri = &idx[3 * t];
        const Vec3 n = FrontNormal(v.data(), tri);
        // The cross product's length is twice the triangle's area, so it all but vanishes when two
        // corners meet at a pole. Such a triangle has no usable normal and must skip the facing
        // check.
        if (Length(n) < 1e-9) {
            ++degenerate;
            // Two triangles per quad and 32 quads per ring: triangle 970 is in quad 485, hence
            // ring 15, the one at the north pole.
            const int ring = (t / 2) / 32;
            EXPECT_TRUE(ring == 0 || ring == 15) << "degenerate triangle " << t << " off the poles";
            continue;
        }
        // The front faces are the outward faces: the collision pass relies on it.
        const Vec3 centre = Position(v[tri[0]]);
        // The globe is centred on the origin, so a corner's position is itself the outward
        // direction.
        EXPECT_GT(Dot(n, centre), 0.0) << "triangle " << t;
    }
    EXPECT_EQ(degenerate, 64); // one in each of the 32 quads at either pole
}

TEST(SkyAndGlobeBuffers, CreatedWithTheirSizesAndPoolsAndReleasedAgain) {
    REQUIRE_SCENE();
    IDirect3DDevice8* device = SceneHarness::Device();
    ReleaseSkyAndGlobe(device); // drop what the effect setup made, then build again
    ReleaseSkyAndGlobe(device); // releasing nothing does nothing
    EXPECT_EQ(g_skyVertexBuffer, nullptr);

    EXPECT_EQ(CreateSky(device), S_OK);
    // The sizes follow from the layout: 66 and 561 vertices of 24 bytes, 64 and 1024 triangles of
    // three 2-byte indices. The starting values 0 and D3DPOOL_FORCE_DWORD match no expected row,
    // so a row that was never filled in fails.
    struct {
        const char* what;
        UINT size;
        D3DPOOL pool;
        UINT actualSize;
        D3DPOOL actualPool;
    } rows[4] = {{"sky vertices", 1584, D3DPOOL_MANAGED, 0, D3DPOOL_FORCE_DWORD},
                 {"sky indices", 384, D3DPOOL_DEFAULT, 0, D3DPOOL_FORCE_DWORD},
                 {"globe vertices", 13464, D3DPOOL_MANAGED, 0, D3DPOOL_FORCE_DWORD},
                 {"globe indices", 6144, D3DPOOL_MANAGED, 0, D3DPOOL_FORCE_DWORD}};
    D3DVERTEXBUFFER_DESC vd{};
    D3DINDEXBUFFER_DESC id{};
    // ASSERT rather than EXPECT, because the pointers are used right below.
    ASSERT_NE(g_skyVertexBuffer, nullptr);
    ASSERT_NE(g_skyIndexBuffer, nullptr);
    ASSERT_NE(g_globeVertexBuffer, nullptr);
    ASSERT_NE(g_globeIndexBuffer, nullptr);
    g_skyVertexBuffer->GetDesc(&vd);
    rows[0].actualSize = vd.Size, rows[0].actualPool = vd.Pool;
    // An FVF of 0 means the buffer was created without a fixed vertex format.
    EXPECT_EQ(vd.FVF, 0u);
    g_skyIndexBuffer->GetDesc(&id);
    rows[1].actualSize = id.Size, rows[1].actualPool = id.Pool;
    EXPECT_EQ(id.Format, D3DFMT_INDEX16);
    g_globeVertexBuffer->GetDesc(&vd);
    rows[2].actualSize = vd.Size, rows[2].actualPool = vd.Pool;
    g_globeIndexBuffer->GetDesc(&id);
    rows[3].actualSize = id.Size, rows[3].actualPool = id.Pool;
    for (const auto& r : rows) {
        EXPECT_EQ(r.actualSize, r.size) << r.what;
        EXPECT_EQ(r.actualPool, r.pool) << r.what;
    }
    EXPECT_NE(g_skyTexture, nullptr) << "sky.bmp beside the program";
    EXPECT_NE(g_globeTexture, nullptr) << "earth.bmp beside the program";

    // The buffer holds what the fill wrote.
    BYTE* data = nullptr;
    // Offset 0 and size 0 lock the whole buffer. The bytes can be compared exactly because the
    // same fill function produces both sides.
    ASSERT_EQ(g_globeVertexBuffer->Lock(0, 0, &data, D3DLOCK_READONLY), S_OK);
    std::vector<SceneVertex> expected(kGlobeVertexCount);
    FillGlobeVertices(expected.data());
    EXPECT_EQ(std::memcmp(data, expected.data(), 13464), 0);
    g_globeVertexBuffer->Unlock();

    ReleaseSkyAndGlobe(device);
    // The pointers must be null again and not merely released, or a second release would touch
    // freed objects.
    EXPECT_EQ(g_skyVertexBuffer, nullptr);
    EXPECT_EQ(g_skyIndexBuffer, nullptr);
    EXPECT_EQ(g_skyTexture, nullptr);
    EXPECT_EQ(g_globeVertexBuffer, nullptr);
    EXPECT_EQ(g_globeIndexBuffer, nullptr);
    EXPECT_EQ(g_globeTexture, nullptr);
    CreateSky(device); // leave the effect as it was for the other tests
}

} // namespace
