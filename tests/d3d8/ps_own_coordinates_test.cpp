// Pixel-shader texture instructions that make their own coordinates (texm3x3tex,
// texm3x3vspec, texm3x3spec, texreg2rgb) reading cube maps by the direction they make and
// volume maps at the depth it gives.
#include "d3d8_fixture.h"
#include "shader_tokens.h"

#include <cstring>
#include <vector>

using bwtest::DeviceFixture;

namespace {

using namespace tok;

const uint32_t kFace[6] = {0xffff0000, 0xff00ff00, 0xff0000ff,
                           0xffffff00, 0xffff00ff, 0xff00ffff}; // +x -x +y -y +z -z

IDirect3DCubeTexture8* SolidCube(DeviceFixture& f) {
    IDirect3DCubeTexture8* cube = nullptr;
    EXPECT_EQ(f.device->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube),
              D3D_OK);
    f.owned.push_back(cube);
    for (int face = 0; face < 6; ++face) {
        D3DLOCKED_RECT lr;
        EXPECT_EQ(cube->LockRect(D3DCUBEMAP_FACES(face), 0, &lr, nullptr, 0), D3D_OK);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &kFace[face],
                            4);
        cube->UnlockRect(D3DCUBEMAP_FACES(face), 0);
    }
    return cube;
}

// A direction as a texel that _bx2 turns back into it (128 is just above 0).
uint32_t Encoded(int x, int y, int z) {
    auto c = [](int v) { return uint32_t(v > 0 ? 255 : v < 0 ? 0 : 128); };
    return 0xff000000u | c(x) << 16 | c(y) << 8 | c(z);
}

struct V {
    float x, y, z, rhw;
    float t0[2];
    float t1[4], t2[4], t3[4];
};
constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_TEX4 | D3DFVF_TEXCOORDSIZE2(0) |
                       D3DFVF_TEXCOORDSIZE4(1) | D3DFVF_TEXCOORDSIZE4(2) | D3DFVF_TEXCOORDSIZE4(3);

// Draws a quad whose rows t1..t3 are the matrix `m` (and, in their q, the eye vector `e`),
// and returns its centre pixel.
uint32_t Draw(DeviceFixture& f, const std::vector<DWORD>& ps, const float m[3][3],
              const float e[3]) {
    DWORD handle = 0;
    EXPECT_EQ(f.device->CreatePixelShader(ps.data(), &handle), D3D_OK);
    f.device->SetPixelShader(handle);
    V q[4];
    const float corner[4][2] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    for (int k = 0; k < 4; ++k) {
        q[k] = V{corner[k][0], corner[k][1], 0.5f, 1.f, {0.5f, 0.5f}, {}, {}, {}};
        float* rows[3] = {q[k].t1, q[k].t2, q[k].t3};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                rows[r][c] = m[r][c];
            rows[r][3] = e[r];
        }
    }
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    f.device->SetVertexShader(kFvf);
    EXPECT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(V)), D3D_OK);
    f.device->SetPixelShader(0);
    f.device->DeletePixelShader(handle);
    return f.Pixel(2, 2);
}

const std::vector<DWORD> kM3x3Tex =
    Ps({{D3DSIO_TEX, Dst(T(0))},
        {D3DSIO_TEXM3x3PAD, Dst(T(1)), Src(T(0), kNoSwz, D3DSPSM_SIGN)},
        {D3DSIO_TEXM3x3PAD, Dst(T(2)), Src(T(0), kNoSwz, D3DSPSM_SIGN)},
        {D3DSIO_TEXM3x3TEX, Dst(T(3)), Src(T(0), kNoSwz, D3DSPSM_SIGN)},
        {D3DSIO_MOV, Dst(R(0)), Src(T(3))}});

TEST(D3d8PsOwnCoordinates, TexM3x3TexReadsTheCubeFaceOfItsDirection) {
    const float identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // x and z swapped: the normal's x picks the z faces.
    const float swap[3][3] = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
    const float none[3] = {0, 0, 0};
    struct Case {
        const char* name;
        int n[3];
        const float (*m)[3];
        int face;
    } cases[] = {
        {"+x", {1, 0, 0}, identity, 0},
        {"-x", {-1, 0, 0}, identity, 1},
        {"+y", {0, 1, 0}, identity, 2},
        {"-y", {0, -1, 0}, identity, 3},
        {"+z", {0, 0, 1}, identity, 4},
        {"-z", {0, 0, -1}, identity, 5},
        {"+x through the swap", {1, 0, 0}, swap, 4},
        {"-z through the swap", {0, 0, -1}, swap, 1},
    };
    for (const Case& c : cases) {
        DeviceFixture f({4, 4});
        f.device->SetTexture(0, f.MakeTexture(1, 1, {Encoded(c.n[0], c.n[1], c.n[2])}));
        f.device->SetTexture(3, SolidCube(f));
        EXPECT_EQ(Draw(f, kM3x3Tex, c.m, none), kFace[c.face]) << c.name;
    }
}

// The reflection of the eye vector about the normal: R = 2 n (n . e) / (n . n) - e.
TEST(D3d8PsOwnCoordinates, TexM3x3SpecAndVSpecReadTheReflectedFace) {
    const float identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    struct Case {
        const char* name;
        int n[3];
        float e[3];
        int face;
    } cases[] = {
        {"straight back", {0, 0, 1}, {0.5f, 0, 1}, 4},       // R = (-0.5, 0, 1)
        {"glancing", {0, 0, 1}, {1, 0, 0.2f}, 1},            // R = (-1, 0, 0.2)
        {"off a +y normal", {0, 1, 0}, {0.2f, 0.5f, -1}, 4}, // R = (-0.2, 0.5, 1)
    };
    for (const Case& c : cases) {
        // The faces are worked from the exact normals; the texels' 128 is close enough to 0
        // not to change them.
        const int face = c.face;
        for (bool vspec : {true, false}) {
            DeviceFixture f({4, 4});
            f.device->SetTexture(0, f.MakeTexture(1, 1, {Encoded(c.n[0], c.n[1], c.n[2])}));
            f.device->SetTexture(3, SolidCube(f));
            std::vector<DWORD> ps;
            const float zero[3] = {0, 0, 0};
            if (vspec) {
                ps = Ps({{D3DSIO_TEX, Dst(T(0))},
                         {D3DSIO_TEXM3x3PAD, Dst(T(1)), Src(T(0), kNoSwz, D3DSPSM_SIGN)},
                         {D3DSIO_TEXM3x3PAD, Dst(T(2)), Src(T(0), kNoSwz, D3DSPSM_SIGN)},
                         {D3DSIO_TEXM3x3VSPEC, Dst(T(3)), Src(T(0), kNoSwz, D3DSPSM_SIGN)},
                         {D3DSIO_MOV, Dst(R(0)), Src(T(3))}});
                EXPECT_EQ(Draw(f, ps, identity, c.e), kFace[face]) << c.name << " texm3x3vspec";
            } else {
                // texm3x3spec takes the eye vector from a constant.
                const float eye[4] = {c.e[0], c.e[1], c.e[2], 0};
                f.device->SetPixelShaderConstant(0, eye, 1);
                ps =
                    Ps({{D3DSIO_TEX, Dst(T(0))},
                        {D3DSIO_TEXM3x3PAD, Dst(T(1)), Src(T(0), kNoSwz, D3DSPSM_SIGN)},
                        {D3DSIO_TEXM3x3PAD, Dst(T(2)), Src(T(0), kNoSwz, D3DSPSM_SIGN)},
                        {D3DSIO_TEXM3x3SPEC, Dst(T(3)), Src(T(0), kNoSwz, D3DSPSM_SIGN), Src(C(0))},
                        {D3DSIO_MOV, Dst(R(0)), Src(T(3))}});
                EXPECT_EQ(Draw(f, ps, identity, zero), kFace[face]) << c.name << " texm3x3spec";
            }
        }
    }
}

// texreg2rgb (ps.1.2) reads a cube map by a colour's red, green and blue.
TEST(D3d8PsOwnCoordinates, TexReg2RgbReadsACubeByAColour) {
    const float identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const float none[3] = {0, 0, 0};
    // The texel's colour as it is (0..1): (0.5, 0.5, 1) points at +z, (1, 0.5, 0.5) at +x.
    for (auto [texel, face] : {std::pair{0xff8080ffu, 4}, {0xffff8080u, 0}, {0xff80ff80u, 2}}) {
        DeviceFixture f({4, 4});
        f.device->SetTexture(0, f.MakeTexture(1, 1, {texel}));
        f.device->SetTexture(1, SolidCube(f));
        const std::vector<DWORD> ps = Ps({{D3DSIO_TEX, Dst(T(0))},
                                          {D3DSIO_TEXREG2RGB, Dst(T(1)), Src(T(0))},
                                          {D3DSIO_MOV, Dst(R(0)), Src(T(1))}},
                                         2);
        EXPECT_EQ(Draw(f, ps, identity, none), kFace[face]) << std::hex << texel;
    }
}

// A volume read by texm3x3tex: the third row's product is the depth, which picks the slice.
TEST(D3d8PsOwnCoordinates, TexM3x3TexReadsAVolumeAtItsDepth) {
    const uint32_t slice[4] = {0xff400000, 0xff004000, 0xff000040, 0xff404040};
    const float identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const float none[3] = {0, 0, 0};
    // Blue 207 is 0.623 after _bx2: slice 2 of 4; 128 is 0.004: slice 0; 240 is 0.882: slice 3.
    for (auto [blue, want] : {std::pair{207u, 2}, {128u, 0}, {240u, 3}}) {
        DeviceFixture f({4, 4});
        f.device->SetTexture(0, f.MakeTexture(1, 1, {0xff808000u | blue}));
        IDirect3DVolumeTexture8* vol = nullptr;
        ASSERT_EQ(
            f.device->CreateVolumeTexture(1, 1, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &vol),
            D3D_OK);
        f.owned.push_back(vol);
        D3DLOCKED_BOX lb;
        ASSERT_EQ(vol->LockBox(0, &lb, nullptr, 0), D3D_OK);
        for (int z = 0; z < 4; ++z)
            std::memcpy(static_cast<uint8_t*>(lb.pBits) + z * lb.SlicePitch, &slice[z], 4);
        vol->UnlockBox(0);
        f.device->SetTexture(3, vol);
        EXPECT_EQ(Draw(f, kM3x3Tex, identity, none), slice[want]) << blue;
    }
}

} // namespace
