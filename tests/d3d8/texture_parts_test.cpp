// The parts of cube and volume textures as objects: a cube map's faces (GetCubeMapSurface)
// and a volume's levels (GetVolumeLevel), their references, containers, descriptions and
// locks, two faces of a level locked at the same time.
#include "d3d8_fixture.h"

#include <cstring>

using bwtest::DeviceFixture;

namespace {

// The interface asked for is not looked at: a part has one container.
const IID kAnyIid{};

ULONG Refs(IUnknown* u) {
    u->AddRef();
    return u->Release();
}

uint32_t Texel(const D3DLOCKED_RECT& lr, int x, int y) {
    uint32_t c;
    std::memcpy(&c, static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, 4);
    return c;
}

void Fill(const D3DLOCKED_RECT& lr, int w, int h, uint32_t c) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &c, 4);
}

TEST(D3d8TextureParts, CubeFacesAreObjectsOfTheCube) {
    DeviceFixture f({4, 4});
    IDirect3DCubeTexture8* cube = nullptr;
    ASSERT_EQ(f.device->CreateCubeTexture(8, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube),
              D3D_OK);
    const ULONG base = Refs(cube);
    IDirect3DSurface8* faces[2][6] = {};
    for (UINT level = 0; level < 2; ++level)
        for (int face = 0; face < 6; ++face) {
            ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACES(face), level, &faces[level][face]),
                      D3D_OK);
            D3DSURFACE_DESC d;
            ASSERT_EQ(faces[level][face]->GetDesc(&d), D3D_OK);
            EXPECT_EQ(d.Width, 8u >> level);
            EXPECT_EQ(d.Height, 8u >> level);
            EXPECT_EQ(d.Format, D3DFMT_A8R8G8B8);
            EXPECT_EQ(d.Type, D3DRTYPE_SURFACE);
            void* container = nullptr;
            ASSERT_EQ(faces[level][face]->GetContainer(kAnyIid, &container), D3D_OK);
            EXPECT_EQ(container, static_cast<void*>(cube));
            static_cast<IUnknown*>(container)->Release();
        }
    // Each face holds a reference on the cube; the same face twice is the same object.
    EXPECT_EQ(Refs(cube), base + 12);
    IDirect3DSurface8* again = nullptr;
    ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_Y, 1, &again), D3D_OK);
    EXPECT_EQ(again, faces[1][D3DCUBEMAP_FACE_NEGATIVE_Y]);
    again->Release();
    for (auto& level : faces)
        for (IDirect3DSurface8* s : level)
            s->Release();
    EXPECT_EQ(Refs(cube), base);

    struct Bad {
        const char* name;
        int face;
        UINT level;
    } bad[] = {{"face 6", 6, 0}, {"level 2", 0, 2}, {"face -1", -1, 0}};
    for (const Bad& b : bad) {
        IDirect3DSurface8* s = reinterpret_cast<IDirect3DSurface8*>(uintptr_t(1));
        EXPECT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACES(b.face), b.level, &s),
                  D3DERR_INVALIDCALL)
            << b.name;
        EXPECT_EQ(s, nullptr) << b.name;
    }
    EXPECT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACE_POSITIVE_X, 0, nullptr), D3DERR_INVALIDCALL);
    cube->Release();
}

// Two faces of one level locked at the same time, written through the face objects, land in
// their faces: read back through the cube and sampled at the faces' centres.
TEST(D3d8TextureParts, TwoFacesLockedAtOnce) {
    DeviceFixture f({4, 4});
    IDirect3DCubeTexture8* cube = nullptr;
    ASSERT_EQ(f.device->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube),
              D3D_OK);
    f.owned.push_back(cube);
    const uint32_t colour[6] = {0xffff0000, 0xff00ff00, 0xff0000ff,
                                0xffffff00, 0xffff00ff, 0xff00ffff};
    IDirect3DSurface8* s[6] = {};
    D3DLOCKED_RECT lr[6];
    for (int face = 0; face < 6; ++face) {
        ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACES(face), 0, &s[face]), D3D_OK);
        ASSERT_EQ(s[face]->LockRect(&lr[face], nullptr, 0), D3D_OK) << face;
    }
    // A face already locked is refused, through its object or through the cube.
    D3DLOCKED_RECT other;
    EXPECT_EQ(s[2]->LockRect(&other, nullptr, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(cube->LockRect(D3DCUBEMAP_FACE_POSITIVE_Z, 0, &other, nullptr, 0),
              D3DERR_INVALIDCALL);
    for (int face = 0; face < 6; ++face)
        Fill(lr[face], 4, 4, colour[face]);
    // A rectangle of one face: its texel (1, 2) only.
    ASSERT_EQ(s[4]->UnlockRect(), D3D_OK);
    RECT r{1, 2, 2, 3};
    ASSERT_EQ(s[4]->LockRect(&lr[4], &r, 0), D3D_OK);
    Fill(lr[4], 1, 1, 0xff123456);
    // Unlocked in another order than locked.
    for (int face : {3, 0, 5, 4, 1, 2})
        ASSERT_EQ(s[face]->UnlockRect(), D3D_OK) << face;
    EXPECT_EQ(s[0]->UnlockRect(), D3DERR_INVALIDCALL);
    for (int face = 0; face < 6; ++face) {
        D3DLOCKED_RECT back;
        ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACES(face), 0, &back, nullptr, D3DLOCK_READONLY),
                  D3D_OK);
        EXPECT_EQ(Texel(back, 0, 0), colour[face]) << face;
        EXPECT_EQ(Texel(back, 3, 3), colour[face]) << face;
        EXPECT_EQ(Texel(back, 1, 2), face == 4 ? 0xff123456u : colour[face]) << face;
        cube->UnlockRect(D3DCUBEMAP_FACES(face), 0);
        s[face]->Release();
    }
    f.device->SetTexture(0, cube);
    f.UseTexture();
    const float dir[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int face = 0; face < 6; ++face) {
        struct V {
            float sx, sy, sz, rhw, x, y, z;
        } q[4];
        const float corner[4][2] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
        for (int k = 0; k < 4; ++k)
            q[k] = {corner[k][0], corner[k][1], .5f, 1, dir[face][0], dir[face][1], dir[face][2]};
        f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
        f.device->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
        ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(V)), D3D_OK);
        EXPECT_EQ(f.Pixel(2, 2), colour[face]) << face;
    }
}

// The device's calls that need a plain surface refuse a face rather than reading it as one.
TEST(D3d8TextureParts, CallsNeedingAPlainSurfaceRefuseAFace) {
    DeviceFixture f({4, 4});
    IDirect3DCubeTexture8* cube = nullptr;
    ASSERT_EQ(f.device->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube),
              D3D_OK);
    IDirect3DSurface8* face = nullptr;
    ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACE_POSITIVE_X, 0, &face), D3D_OK);
    EXPECT_EQ(f.device->CopyRects(f.backBuffer, nullptr, 0, face, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(f.device->CopyRects(face, nullptr, 0, f.backBuffer, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(f.device->GetFrontBuffer(face), D3DERR_INVALIDCALL);
    EXPECT_EQ(f.device->SetRenderTarget(face, nullptr), D3DERR_INVALIDCALL);
    face->Release();
    cube->Release();
}

TEST(D3d8TextureParts, VolumeLevelsAreObjectsOfTheVolume) {
    DeviceFixture f({4, 4});
    IDirect3DVolumeTexture8* vol = nullptr;
    ASSERT_EQ(f.device->CreateVolumeTexture(4, 2, 8, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &vol),
              D3D_OK);
    const ULONG base = Refs(vol);
    IDirect3DVolume8* level = nullptr;
    ASSERT_EQ(vol->GetVolumeLevel(1, &level), D3D_OK);
    EXPECT_EQ(Refs(vol), base + 1);
    D3DVOLUME_DESC d;
    ASSERT_EQ(level->GetDesc(&d), D3D_OK);
    EXPECT_EQ(d.Width, 2u);
    EXPECT_EQ(d.Height, 1u);
    EXPECT_EQ(d.Depth, 4u);
    EXPECT_EQ(d.Type, D3DRTYPE_VOLUME);
    void* container = nullptr;
    ASSERT_EQ(level->GetContainer(kAnyIid, &container), D3D_OK);
    EXPECT_EQ(container, static_cast<void*>(vol));
    static_cast<IUnknown*>(container)->Release();
    // Texel (1, 0) of slice 2, through a box, read back through the volume texture.
    D3DBOX box{1, 0, 2, 1, 2, 3};
    D3DLOCKED_BOX lb;
    ASSERT_EQ(level->LockBox(&lb, &box, 0), D3D_OK);
    const uint32_t c = 0xff102030;
    std::memcpy(lb.pBits, &c, 4);
    ASSERT_EQ(level->UnlockBox(), D3D_OK);
    ASSERT_EQ(vol->LockBox(1, &lb, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (int z = 0; z < 4; ++z)
        for (int x = 0; x < 2; ++x) {
            uint32_t t;
            std::memcpy(&t, static_cast<const uint8_t*>(lb.pBits) + z * lb.SlicePitch + x * 4, 4);
            if (z == 2 && x == 1)
                EXPECT_EQ(t, c);
            else
                EXPECT_NE(t, c) << z << "," << x;
        }
    vol->UnlockBox(1);
    // A box outside the level is refused.
    D3DBOX outside{0, 0, 3, 1, 0, 1};
    EXPECT_EQ(level->LockBox(&lb, &outside, 0), D3DERR_INVALIDCALL);
    level->Release();
    EXPECT_EQ(Refs(vol), base);
    IDirect3DVolume8* none = reinterpret_cast<IDirect3DVolume8*>(uintptr_t(1));
    EXPECT_EQ(vol->GetVolumeLevel(2, &none), D3DERR_INVALIDCALL);
    EXPECT_EQ(none, nullptr);
    vol->Release();
}

} // namespace
