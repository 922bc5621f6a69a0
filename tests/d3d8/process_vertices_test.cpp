// ProcessVertices: the current streams through the fixed-function transform and lighting (or
// a vertex program) into pretransformed vertices, with the viewport applied, and drawing them
// gives the picture of drawing the originals.
#include "d3d8_fixture.h"

#include <cstring>

using bwtest::DeviceFixture;

namespace {

// Field order follows kSrcFvf: position, diffuse colour, one pair of texture coordinates. There is
// no padding, so an array of these can be copied straight into a vertex buffer.
struct Src {
    float x, y, z;
    D3DCOLOR c;
    float u, v;
};
// Matches kDstFvf in the same way. The struct and the flags must change together, because the
// first test reads the output buffer back as this type.
struct Dst {
    float x, y, z, rhw;
    D3DCOLOR c;
    float u, v;
};
constexpr DWORD kSrcFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
constexpr DWORD kDstFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// The buffer goes into the fixture's owned list, so a test must not release it itself.
IDirect3DVertexBuffer8* Buffer(DeviceFixture& f, UINT bytes, DWORD fvf) {
    IDirect3DVertexBuffer8* b = nullptr;
    EXPECT_EQ(f.device->CreateVertexBuffer(bytes, 0, fvf, D3DPOOL_MANAGED, &b), D3D_OK);
    f.owned.push_back(b);
    return b;
}

TEST(D3d8ProcessVertices, TransformsIntoScreenSpace) {
    DeviceFixture f({16, 16});
    // A projection giving w = 2 for every vertex: clip = (x, y, z, 2).
    D3DMATRIX proj{};
    proj._11 = proj._22 = proj._33 = 1.f;
    proj._44 = 2.f;
    f.device->SetTransform(D3DTS_PROJECTION, &proj);
    // The offset, the non-square size and the halved depth range make each part of the viewport
    // mapping show in the expected numbers.
    D3DVIEWPORT8 vp{4, 0, 8, 16, 0.f, 0.5f};
    f.device->SetViewport(&vp);
    const Src src[3] = {{-1, 1, 0.5f, 0x80112233, 0.25f, 0.75f},
                        {1, -1, 1.f, 0xff445566, 1.f, 0.f},
                        {0, 0, 0, 0x00778899, 0.5f, 0.5f}};
    IDirect3DVertexBuffer8* in = Buffer(f, sizeof src, kSrcFvf);
    BYTE* p = nullptr;
    in->Lock(0, 0, &p, 0);
    std::memcpy(p, src, sizeof src);
    in->Unlock();
    // Room for four vertices although three are written, because the destination index below is 1.
    IDirect3DVertexBuffer8* out = Buffer(f, 4 * sizeof(Dst), kDstFvf);
    f.device->SetStreamSource(0, in, sizeof(Src));
    f.device->SetVertexShader(kSrcFvf);
    ASSERT_EQ(f.device->ProcessVertices(0, 1, 3, out, 0), D3D_OK);
    Dst d[4];
    out->Lock(0, 0, &p, 0);
    std::memcpy(d, p, sizeof d);
    out->Unlock();
    // x = 4 + (1 + x / 2) * 4, y = (1 - y / 2) * 8, z = z / 2 * 0.5, rhw = 1 / 2.
    const Dst want[3] = {{6, 4, 0.125f, 0.5f, 0x80112233, 0.25f, 0.75f},
                         {10, 12, 0.25f, 0.5f, 0xff445566, 1.f, 0.f},
                         {8, 8, 0, 0.5f, 0x00778899, 0.5f, 0.5f}};
    // Output starts at slot 1, so slot 0 is not compared. For vertex 0, x = 4 + (1 - 0.5) * 4 = 6
    // and y = (1 - 0.5) * 8 = 4.
    for (int i = 0; i < 3; ++i) {
        const Dst& g = d[i + 1];
        EXPECT_FLOAT_EQ(g.x, want[i].x) << i;
        EXPECT_FLOAT_EQ(g.y, want[i].y) << i;
        EXPECT_FLOAT_EQ(g.z, want[i].z) << i;
        EXPECT_FLOAT_EQ(g.rhw, want[i].rhw) << i;
        EXPECT_EQ(g.c, want[i].c) << i;
        EXPECT_FLOAT_EQ(g.u, want[i].u) << i;
        EXPECT_FLOAT_EQ(g.v, want[i].v) << i;
    }
}

TEST(D3d8ProcessVertices, LightsAndDrawsAsTheOriginals) {
    DeviceFixture f({8, 8});
    f.device->SetRenderState(D3DRS_LIGHTING, TRUE);
    D3DMATERIAL8 m{};
    // The test sets no light, so the colour is the emissive term alone, while alpha comes from the
    // diffuse term.
    m.Emissive = {0.25f, 0.5f, 0.75f, 1.f};
    m.Diffuse = {0, 0, 0, 0.5f};
    f.device->SetMaterial(&m);
    // With vertex colours off the material is used, and the white stored in the quad has no say.
    f.device->SetRenderState(D3DRS_COLORVERTEX, FALSE);
    const Src quad[4] = {{-1, 1, .5f, 0xffffffff, 0, 0},
                         {1, 1, .5f, 0xffffffff, 1, 0},
                         {1, -1, .5f, 0xffffffff, 1, 1},
                         {-1, -1, .5f, 0xffffffff, 0, 1}};
    IDirect3DVertexBuffer8* in = Buffer(f, sizeof quad, kSrcFvf);
    BYTE* p = nullptr;
    in->Lock(0, 0, &p, 0);
    std::memcpy(p, quad, sizeof quad);
    in->Unlock();
    f.device->SetStreamSource(0, in, sizeof(Src));
    f.device->SetVertexShader(kSrcFvf);
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    ASSERT_EQ(f.device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2), D3D_OK);
    const std::vector<uint32_t> direct = f.Pixels(f.backBuffer);
    // Row 3, column 3. Alpha 0.5 gives 0x80, red 0.25 gives 0x40 (63.75 rounded), green 0.5 gives
    // 0x80 and blue 0.75 gives 0xbf.
    EXPECT_EQ(direct[3 * 8 + 3], 0x804080bfu);

    IDirect3DVertexBuffer8* out = Buffer(f, sizeof(Dst) * 4, kDstFvf);
    // Reads stream 0, which is still the original quad, so it has to run before the stream is
    // switched. The lit colour is stored in the output, and the second draw does no lighting of
    // its own.
    ASSERT_EQ(f.device->ProcessVertices(0, 0, 4, out, 0), D3D_OK);
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    f.device->SetStreamSource(0, out, sizeof(Dst));
    f.device->SetVertexShader(kDstFvf);
    ASSERT_EQ(f.device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2), D3D_OK);
    EXPECT_EQ(f.Pixels(f.backBuffer), direct);
}

TEST(D3d8ProcessVertices, RefusesWhatItCannotWrite) {
    DeviceFixture f;
    IDirect3DVertexBuffer8* in = Buffer(f, 4 * sizeof(Src), kSrcFvf);
    f.device->SetStreamSource(0, in, sizeof(Src));
    f.device->SetVertexShader(kSrcFvf);
    // Same format as the source, so it has no place for a screen position with rhw.
    IDirect3DVertexBuffer8* notScreen = Buffer(f, 4 * sizeof(Src), kSrcFvf);
    EXPECT_EQ(f.device->ProcessVertices(0, 0, 4, notScreen, 0), D3DERR_INVALIDCALL);
    // Holds two vertices: four are too many, two starting at index 1 would end at 3, and two
    // starting at index 0 fill it exactly.
    IDirect3DVertexBuffer8* small = Buffer(f, 2 * sizeof(Dst), kDstFvf);
    EXPECT_EQ(f.device->ProcessVertices(0, 0, 4, small, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(f.device->ProcessVertices(0, 1, 2, small, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(f.device->ProcessVertices(0, 0, 2, small, 0), D3D_OK);
    // Reading past the source stream.
    EXPECT_EQ(f.device->ProcessVertices(3, 0, 2, small, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(f.device->ProcessVertices(0, 0, 1, nullptr, 0), D3DERR_INVALIDCALL);
}

} // namespace
