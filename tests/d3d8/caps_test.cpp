// The caps report what the device does: lights, texture generation, fog, projected and cube
// textures, TEMP, and the compressed formats a program would look for.
#include "d3d8_fixture.h"

using bwtest::DeviceFixture;

namespace {

TEST(D3d8Caps, ReportTheFixedFunctionFeatures) {
    DeviceFixture f;
    D3DCAPS8 caps{};
    // Must succeed before the table below is built, because its rows copy the caps fields by
    // value.
    ASSERT_EQ(f.device->GetDeviceCaps(&caps), D3D_OK);
    struct Bit {
        const char* name;
        DWORD field, bits;
    } bits[] = {
        {"texgen", caps.VertexProcessingCaps, D3DVTXPCAPS_TEXGEN},
        {"material sources", caps.VertexProcessingCaps, D3DVTXPCAPS_MATERIALSOURCE7},
        {"directional lights", caps.VertexProcessingCaps, D3DVTXPCAPS_DIRECTIONALLIGHTS},
        {"positional lights", caps.VertexProcessingCaps, D3DVTXPCAPS_POSITIONALLIGHTS},
        {"local viewer", caps.VertexProcessingCaps, D3DVTXPCAPS_LOCALVIEWER},
        {"vertex fog", caps.RasterCaps, D3DPRASTERCAPS_FOGVERTEX},
        {"table fog", caps.RasterCaps, D3DPRASTERCAPS_FOGTABLE},
        {"range fog", caps.RasterCaps, D3DPRASTERCAPS_FOGRANGE},
        {"w fog", caps.RasterCaps, D3DPRASTERCAPS_WFOG},
        {"projected", caps.TextureCaps, D3DPTEXTURECAPS_PROJECTED},
        {"cube maps", caps.TextureCaps, D3DPTEXTURECAPS_CUBEMAP},
        {"volume maps", caps.TextureCaps, D3DPTEXTURECAPS_VOLUMEMAP},
        {"temp register", caps.PrimitiveMiscCaps, D3DPMISCCAPS_TSSARGTEMP},
    };
    // Compares with the full mask instead of testing for nonzero, so an entry of several bits
    // would need them all set.
    for (const Bit& b : bits)
        EXPECT_EQ(b.field & b.bits, b.bits) << b.name;
    // The light test below draws with nine lights to check that this number holds in rendering
    // too.
    EXPECT_EQ(caps.MaxActiveLights, 8u);
    EXPECT_EQ(caps.MaxUserClipPlanes, 6u);
    struct Kind {
        D3DRESOURCETYPE type;
        D3DFORMAT format;
        bool available;
    } kinds[] = {
        {D3DRTYPE_CUBETEXTURE, D3DFMT_A8R8G8B8, true},
        {D3DRTYPE_VOLUMETEXTURE, D3DFMT_L8, true},
        {D3DRTYPE_CUBETEXTURE, D3DFMT_DXT1, false},
        {D3DRTYPE_VOLUMETEXTURE, D3DFMT_D24S8, false},
    };
    // Support is judged per resource type: DXT1 is refused for a cube texture here, yet the loop
    // below requires it for a plain one. Any code other than D3D_OK counts as not available.
    for (const Kind& k : kinds)
        EXPECT_EQ(f.d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, k.type,
                                           k.format) == D3D_OK,
                  k.available)
            << k.type << " " << k.format;
    for (D3DFORMAT fmt : {D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5})
        EXPECT_EQ(
            f.d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, fmt),
            D3D_OK);
}

TEST(D3d8Caps, EveryActiveLightCountsAndNoMore) {
    // Nine lights of 0.1 each, straight on: the first eight add up to 0.8.
    DeviceFixture f({4, 4});
    f.device->SetRenderState(D3DRS_LIGHTING, TRUE);
    D3DMATERIAL8 m{};
    // The other material colours stay zero, so ambient and emissive terms add nothing and the
    // pixel is the diffuse sum alone.
    m.Diffuse = {1, 1, 1, 1};
    f.device->SetMaterial(&m);
    for (DWORD i = 0; i < 9; ++i) {
        D3DLIGHT8 l{};
        l.Type = D3DLIGHT_DIRECTIONAL;
        // The light travels along +z and the quad's normals point to -z, so the cosine is 1 and
        // each light adds its full 0.1.
        l.Direction = {0, 0, 1};
        l.Diffuse = {0.1f, 0.1f, 0.1f, 1};
        f.device->SetLight(i, &l);
        f.device->LightEnable(i, TRUE);
    }
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    // The members must follow the order of the vertex format set below, position then normal, with
    // no gaps.
    struct V {
        float x, y, z, nx, ny, nz;
    } q[4] = {{-1, 1, .5f, 0, 0, -1},
              {1, 1, .5f, 0, 0, -1},
              {1, -1, .5f, 0, 0, -1},
              {-1, -1, .5f, 0, 0, -1}};
    // The format has no vertex colour, so the diffuse colour comes from the material.
    f.device->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL);
    ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(V)), D3D_OK);
    // 0.8 * 255 + 0.5 truncates to 204, giving 0xffcccccc. A ninth light would raise the channels
    // to about 230, and a missing one would lower them to about 179.
    const uint32_t c = uint32_t(0.8f * 255.f + 0.5f);
    EXPECT_EQ(f.Pixel(2, 2), 0xff000000u | c << 16 | c << 8 | c);
}

} // namespace
