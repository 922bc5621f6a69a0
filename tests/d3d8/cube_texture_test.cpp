// Cube textures: each face read at its centre and at its top-left texel through the direction
// a stage's (u, v, w) gives, filters kept inside a face, the faces locked one by one, and the
// camera-space normal picking faces.
#include "d3d8_fixture.h"

#include <cstring>

using bwtest::DeviceFixture;

namespace {

// Checks which face and texel of a cube texture a direction reads, and which arguments are
// refused. MakeCube fills six faces with colours that name the face and the texel, and
// SampleDirection turns one direction into one pixel, so comparing with a table entry shows what
// was hit. The cube must be bound, and the stage or a pixel shader set to output it, before
// SampleDirection is called. Faces 0 to 5 index the colour and case tables in the order of
// D3DCUBEMAP_FACES: +x, -x, +y, -y, +z, -z.
const uint32_t kBase[6] = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffff00, 0xffff00ff, 0xff00ffff};
// The face's colour with 0xff lowered to 0x80, so a wrong face and a wrong texel on the right face
// fail with different values.
const uint32_t kMarker[6] = {0xff800000, 0xff008000, 0xff000080,
                             0xff808000, 0xff800080, 0xff008080};

// A 4 x 4 cube map: face f is kBase[f] but for its top-left texel, kMarker[f].
IDirect3DCubeTexture8* MakeCube(DeviceFixture& f) {
    IDirect3DCubeTexture8* cube = nullptr;
    EXPECT_EQ(f.device->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube),
              D3D_OK);
    // GoogleTest's ASSERT macros need a function returning void, so failure goes back as null and
    // the callers assert on it.
    if (!cube) return nullptr;
    // The fixture takes over the creation reference, so callers must not release the returned
    // pointer.
    f.owned.push_back(cube);
    for (int face = 0; face < 6; ++face) {
        D3DLOCKED_RECT lr;
        EXPECT_EQ(cube->LockRect(D3DCUBEMAP_FACES(face), 0, &lr, nullptr, 0), D3D_OK);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const uint32_t c = x == 0 && y == 0 ? kMarker[face] : kBase[face];
                std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &c, 4);
            }
        EXPECT_EQ(cube->UnlockRect(D3DCUBEMAP_FACES(face), 0), D3D_OK);
    }
    return cube;
}

// A pretransformed 4 x 4 quad whose every vertex carries the direction d.
uint32_t SampleDirection(DeviceFixture& f, float x, float y, float z) {
    // The member order follows the FVF set below. Equal directions at the four corners interpolate
    // to that same direction everywhere, so reading one pixel is enough.
    struct V {
        float sx, sy, sz, rhw, x, y, z;
    } q[4] = {{0, 0, .5f, 1, x, y, z},
              {4, 0, .5f, 1, x, y, z},
              {4, 4, .5f, 1, x, y, z},
              {0, 4, .5f, 1, x, y, z}};
    // Depth goes back to 1 so that the quad at 0.5 passes again, and the colour becomes 0, which
    // no table entry equals, so a draw that did nothing cannot pass.
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    f.device->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
    EXPECT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(V)), D3D_OK);
    return f.Pixel(2, 2);
}

TEST(D3d8CubeTextures, FaceCentresAndCorners) {
    DeviceFixture f({4, 4});
    IDirect3DCubeTexture8* cube = MakeCube(f);
    ASSERT_NE(cube, nullptr);
    f.device->SetTexture(0, cube);
    f.UseTexture();
    // For +x the corner (1, 0.9, 0.9) gives u = (-0.9 + 1) / 2 = 0.05 and the same v; times 4
    // texels that is 0.2, so texel (0, 0), the marker. A centre has u = v = 0.5, which lands at
    // 2.0, in the plain colour.
    struct Case {
        const char* name;
        float centre[3], corner[3];
    } faces[6] = {
        // The corner directions are the faces' u = v = 0.05 by the cube-map face table.
        {"+x", {1, 0, 0}, {1, 0.9f, 0.9f}},   {"-x", {-1, 0, 0}, {-1, 0.9f, -0.9f}},
        {"+y", {0, 1, 0}, {-0.9f, 1, -0.9f}}, {"-y", {0, -1, 0}, {-0.9f, -1, 0.9f}},
        {"+z", {0, 0, 1}, {-0.9f, 0.9f, 1}},  {"-z", {0, 0, -1}, {0.9f, 0.9f, -1}},
    };
    for (int i = 0; i < 6; ++i) {
        const Case& c = faces[i];
        EXPECT_EQ(SampleDirection(f, c.centre[0], c.centre[1], c.centre[2]), kBase[i]) << c.name;
        EXPECT_EQ(SampleDirection(f, c.corner[0], c.corner[1], c.corner[2]), kMarker[i]) << c.name;
        // The length of the direction does not matter.
        EXPECT_EQ(SampleDirection(f, 3 * c.corner[0], 3 * c.corner[1], 3 * c.corner[2]), kMarker[i])
            << c.name;
    }
    IDirect3DBaseTexture8* bound = nullptr;
    f.device->GetTexture(0, &bound);
    EXPECT_EQ(bound, static_cast<IDirect3DBaseTexture8*>(cube));
    if (bound) bound->Release();
    EXPECT_EQ(cube->GetType(), D3DRTYPE_CUBETEXTURE);
    D3DSURFACE_DESC desc;
    ASSERT_EQ(cube->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, 4u);
    EXPECT_EQ(desc.Height, 4u);
}

TEST(D3d8CubeTextures, LinearFilteringStaysOnItsFace) {
    DeviceFixture f({4, 4});
    IDirect3DCubeTexture8* cube = MakeCube(f);
    ASSERT_NE(cube, nullptr);
    f.device->SetTexture(0, cube);
    f.UseTexture();
    f.device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    f.device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    // At the bottom edge of +x (v near 1) and the right edge of +y: the face's own colour.
    EXPECT_EQ(SampleDirection(f, 1, -0.999f, 0), kBase[0]);
    EXPECT_EQ(SampleDirection(f, 0.999f, 1, 0.1f), kBase[2]);
}

TEST(D3d8CubeTextures, CameraSpaceNormalPicksTheFace) {
    DeviceFixture f({4, 4});
    IDirect3DCubeTexture8* cube = MakeCube(f);
    ASSERT_NE(cube, nullptr);
    f.device->SetTexture(0, cube);
    f.UseTexture();
    // The vertices below carry no texture coordinates; the stage uses the normal instead. World
    // and view stay at their identity defaults, so the normals arrive as written.
    f.device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACENORMAL);
    const float normals[6][3] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                 {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
    for (int i = 0; i < 6; ++i) {
        const float* n = normals[i];
        struct V {
            float x, y, z, nx, ny, nz;
        } q[4] = {{-1, 1, .5f, n[0], n[1], n[2]},
                  {1, 1, .5f, n[0], n[1], n[2]},
                  {1, -1, .5f, n[0], n[1], n[2]},
                  {-1, -1, .5f, n[0], n[1], n[2]}};
        f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
        f.device->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL);
        ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(V)), D3D_OK);
        EXPECT_EQ(f.Pixel(2, 2), kBase[i]) << i;
    }
}

TEST(D3d8CubeTextures, PixelShaderTexReadsByDirection) {
    DeviceFixture f({4, 4});
    IDirect3DCubeTexture8* cube = MakeCube(f);
    ASSERT_NE(cube, nullptr);
    f.device->SetTexture(0, cube);
    auto dst = [](DWORD type, DWORD reg) { return 0x80000000u | type | (0xfu << 16) | reg; };
    // Samples into t0 and moves t0 to r0, the output register of a ps 1.1 shader. UseTexture is
    // not needed, as the shader replaces the stage operations.
    const DWORD ps[] = {
        D3DPS_VERSION(1, 1), D3DSIO_TEX,          dst(D3DSPR_TEXTURE, 0),
        D3DSIO_MOV,          dst(D3DSPR_TEMP, 0), 0x80000000u | D3DSPR_TEXTURE | D3DVS_NOSWIZZLE,
        D3DPS_END()};
    DWORD handle = 0;
    ASSERT_EQ(f.device->CreatePixelShader(ps, &handle), D3D_OK);
    f.device->SetPixelShader(handle);
    EXPECT_EQ(SampleDirection(f, 0, -1, 0), kBase[3]);
    EXPECT_EQ(SampleDirection(f, -0.9f, 0.9f, 1), kMarker[4]);
    EXPECT_EQ(SampleDirection(f, 0.9f, 0.9f, -1), kMarker[5]);
}

TEST(D3d8CubeTextures, RefusedArguments) {
    DeviceFixture f;
    IDirect3DCubeTexture8* cube = nullptr;
    EXPECT_EQ(f.device->CreateCubeTexture(0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(f.device->CreateCubeTexture(4, 1, 0, D3DFMT_D24S8, D3DPOOL_MANAGED, &cube),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(f.device->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, nullptr),
              D3DERR_INVALIDCALL);
    // Zero levels asks for the full chain: 8, 4, 2 and 1 make four levels, so level 4 is the first
    // one out of range below.
    ASSERT_EQ(f.device->CreateCubeTexture(8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube),
              D3D_OK);
    EXPECT_EQ(cube->GetLevelCount(), 4u);
    D3DLOCKED_RECT lr;
    EXPECT_EQ(cube->LockRect(D3DCUBEMAP_FACES(6), 0, &lr, nullptr, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(cube->LockRect(D3DCUBEMAP_FACE_POSITIVE_X, 4, &lr, nullptr, 0), D3DERR_INVALIDCALL);
    const RECT outside = {0, 0, 9, 8};
    EXPECT_EQ(cube->LockRect(D3DCUBEMAP_FACE_NEGATIVE_Z, 0, &lr, &outside, 0), D3DERR_INVALIDCALL);
    // Bound and released by the program: the device keeps it alive until unbound.
    f.device->SetTexture(2, cube);
    // Release returns the count that remains: the 1 is the reference of stage 2, dropped by the
    // unbinding that follows.
    EXPECT_EQ(cube->Release(), 1u);
    f.device->SetTexture(2, nullptr);
}

} // namespace
