// Volume textures: each slice read through w, wrapped or clamped in w, filtered between two
// slices, with boxes locked by rows and slices.
#include "d3d8_fixture.h"

#include <cstring>

using bwtest::DeviceFixture;

namespace {

// Each slice has its own colour, so the result tells which slice was read. Slices 1 and 2 share no
// colour channel, which makes a blend of the two easy to recognise.
const uint32_t kSlice[4] = {0xff400000, 0xff004000, 0xff000040, 0xff404040};
const uint32_t kMarker = 0xffffffff;

// 2 x 2 x 4: slice z is kSlice[z] but for its texel (0, 0), which is kMarker.
IDirect3DVolumeTexture8* MakeVolume(DeviceFixture& f) {
    // EXPECT is used throughout because gtest's ASSERT macros need a function returning void. A
    // failed creation returns null instead, and the callers stop on that with ASSERT_NE.
    IDirect3DVolumeTexture8* vol = nullptr;
    EXPECT_EQ(f.device->CreateVolumeTexture(2, 2, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &vol),
              D3D_OK);
    if (!vol) return nullptr;
    // The fixture's list holds the reference from here on; the tests use the returned pointer
    // without releasing it.
    f.owned.push_back(vol);
    D3DLOCKED_BOX box;
    EXPECT_EQ(vol->LockBox(0, &box, nullptr, 0), D3D_OK);
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                const uint32_t c = x == 0 && y == 0 ? kMarker : kSlice[z];
                // Texels are addressed through the pitches, since a row may take more than its 8
                // bytes of texels and a slice more than two such rows.
                std::memcpy(static_cast<uint8_t*>(box.pBits) + z * box.SlicePitch +
                                y * box.RowPitch + x * 4,
                            &c, 4);
            }
    EXPECT_EQ(vol->UnlockBox(0), D3D_OK);
    return vol;
}

// Draws a quad over the target with the same coordinate at all four corners, so each pixel samples
// exactly (u, v, w) and nothing is interpolated. The seven floats of V must match the vertex
// format set below: four for the position with rhw, then one coordinate set of three.
uint32_t Sample(DeviceFixture& f, float u, float v, float w) {
    struct V {
        float x, y, z, rhw, u, v, w;
    } q[4] = {{0, 0, .5f, 1, u, v, w},
              {4, 0, .5f, 1, u, v, w},
              {4, 4, .5f, 1, u, v, w},
              {0, 4, .5f, 1, u, v, w}};
    // Cleared on each call, so that a draw that does nothing shows 0 rather than the colour of the
    // previous sample, and earlier depth values cannot reject this quad.
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    f.device->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
    EXPECT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(V)), D3D_OK);
    return f.Pixel(2, 2);
}

TEST(D3d8VolumeTextures, SlicesByW) {
    DeviceFixture f({4, 4});
    IDirect3DVolumeTexture8* vol = MakeVolume(f);
    ASSERT_NE(vol, nullptr);
    f.device->SetTexture(0, vol);
    f.UseTexture();
    for (int z = 0; z < 4; ++z) {
        // The centre of slice z: 0.125, 0.375, 0.625 and 0.875. In u and v, 0.75 is the centre of
        // texel 1 and 0.25 that of texel 0, where the marker lies.
        const float w = (float(z) + 0.5f) / 4.f;
        EXPECT_EQ(Sample(f, 0.75f, 0.75f, w), kSlice[z]) << z;
        EXPECT_EQ(Sample(f, 0.25f, 0.25f, w), kMarker) << z;
    }
    // Wrapped by default: w = 1.125 is slice 0; clamped it is slice 3.
    EXPECT_EQ(Sample(f, 0.75f, 0.75f, 1.125f), kSlice[0]);
    f.device->SetTextureStageState(0, D3DTSS_ADDRESSW, D3DTADDRESS_CLAMP);
    EXPECT_EQ(Sample(f, 0.75f, 0.75f, 1.125f), kSlice[3]);
    // Clamping works at the lower end too: wrapped, -3 would also be slice 0, but here it is
    // reached by stopping at 0.
    EXPECT_EQ(Sample(f, 0.75f, 0.75f, -3.f), kSlice[0]);
    f.device->SetTextureStageState(0, D3DTSS_ADDRESSW, D3DTADDRESS_MIRROR);
    // Mirrored, 1.125 reads as 2 - 1.125 = 0.875, the centre of slice 3.
    EXPECT_EQ(Sample(f, 0.75f, 0.75f, 1.125f), kSlice[3]);
    // V wraps within a slice: v = 1.75 is row 1 of the same slice.
    f.device->SetTextureStageState(0, D3DTSS_ADDRESSW, D3DTADDRESS_WRAP);
    EXPECT_EQ(Sample(f, 0.75f, 1.75f, 0.375f), kSlice[1]);
    IDirect3DBaseTexture8* bound = nullptr;
    f.device->GetTexture(0, &bound);
    EXPECT_EQ(bound, static_cast<IDirect3DBaseTexture8*>(vol));
    // GetTexture adds a reference for its caller, which has to be given back.
    if (bound) bound->Release();
}

// In texel units w becomes w * 4 - 0.5, so 0.5 gives 1.5: half of slice 1 and half of slice 2,
// turning the 0x40 in green and in blue into 0x20 each. At u = v = 0.75 the same sum gives exactly
// 1, so texel 0 has no weight and the marker does not leak in.
TEST(D3d8VolumeTextures, LinearFilteringBlendsTwoSlices) {
    DeviceFixture f({4, 4});
    IDirect3DVolumeTexture8* vol = MakeVolume(f);
    ASSERT_NE(vol, nullptr);
    f.device->SetTexture(0, vol);
    f.UseTexture();
    f.device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    f.device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    // At a texel centre in u and v, halfway between slices 1 and 2 in w.
    EXPECT_EQ(Sample(f, 0.75f, 0.75f, 0.5f), 0xff002020u);
    // At slice 2's centre: slice 2 alone.
    EXPECT_EQ(Sample(f, 0.75f, 0.75f, 0.625f), kSlice[2]);
}

TEST(D3d8VolumeTextures, PixelShaderTexReadsBySlice) {
    DeviceFixture f({4, 4});
    IDirect3DVolumeTexture8* vol = MakeVolume(f);
    ASSERT_NE(vol, nullptr);
    f.device->SetTexture(0, vol);
    // A destination token: bit 31 marks a parameter, and 0xf at bit 16 writes all four channels.
    auto dst = [](DWORD type, DWORD reg) { return 0x80000000u | type | (0xfu << 16) | reg; };
    // The program is "tex t0" then "mov r0, t0"; r0 is the pixel's colour. The third component of
    // the coordinate has to reach the sampler this way as well as through the fixed-function
    // stages.
    const DWORD ps[] = {
        D3DPS_VERSION(1, 1), D3DSIO_TEX,          dst(D3DSPR_TEXTURE, 0),
        D3DSIO_MOV,          dst(D3DSPR_TEMP, 0), 0x80000000u | D3DSPR_TEXTURE | D3DVS_NOSWIZZLE,
        D3DPS_END()};
    DWORD handle = 0;
    ASSERT_EQ(f.device->CreatePixelShader(ps, &handle), D3D_OK);
    f.device->SetPixelShader(handle);
    EXPECT_EQ(Sample(f, 0.75f, 0.75f, 0.625f), kSlice[2]);
    EXPECT_EQ(Sample(f, 0.25f, 0.25f, 0.875f), kMarker);
}

TEST(D3d8VolumeTextures, LevelsAndBoxes) {
    DeviceFixture f;
    IDirect3DVolumeTexture8* vol = nullptr;
    // Zero levels asks for the full chain: 8x4x2, 4x2x1, 2x1x1, 1x1x1. Each dimension halves on
    // its own and stops at 1, so there are four levels, set by the largest dimension.
    ASSERT_EQ(f.device->CreateVolumeTexture(8, 4, 2, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &vol),
              D3D_OK);
    f.owned.push_back(vol);
    EXPECT_EQ(vol->GetLevelCount(), 4u);
    D3DVOLUME_DESC desc;
    ASSERT_EQ(vol->GetLevelDesc(1, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, 4u);
    EXPECT_EQ(desc.Height, 2u);
    EXPECT_EQ(desc.Depth, 1u);
    D3DLOCKED_BOX box;
    // The order is left, top, right, bottom, front, back, with right, bottom and back exclusive:
    // two texels of row 1 in slice 1.
    const D3DBOX inside = {1, 1, 3, 2, 1, 2};
    ASSERT_EQ(vol->LockBox(0, &box, &inside, 0), D3D_OK);
    // The pitches describe the whole level, four rows to a slice, though the locked box is one row
    // high.
    EXPECT_EQ(box.SlicePitch, box.RowPitch * 4);
    vol->UnlockBox(0);
    // Back is 3 where the level has two slices. The next box has left equal to right and so holds
    // no texels. Both must be refused, not cut down to fit.
    const D3DBOX deep = {0, 0, 8, 4, 0, 3};
    EXPECT_EQ(vol->LockBox(0, &box, &deep, 0), D3DERR_INVALIDCALL);
    const D3DBOX empty = {2, 0, 2, 4, 0, 1};
    EXPECT_EQ(vol->LockBox(0, &box, &empty, 0), D3DERR_INVALIDCALL);
    IDirect3DVolumeTexture8* bad = nullptr;
    EXPECT_EQ(f.device->CreateVolumeTexture(4, 4, 0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &bad),
              D3DERR_INVALIDCALL);
}

} // namespace
