// What the device knows of a render target's pixels without reading them (a whole clear's
// value, blocks a draw left holding it) lets it skip sampling, shading, writing and clearing.
// Every picture must be the one the full computation gives: the tests draw the same thing
// once with that knowledge and once after a lock has made the device forget it.
#include "d3d8_fixture.h"

#include <string>

using bwtest::DeviceFixture;
using bwtest::DeviceOptions;

namespace {

constexpr int kSize = 32;

struct TwoSetVertex {
    float x, y, z, rhw;
    D3DCOLOR diffuse;
    float u0, v0, u1, v1;
};
constexpr DWORD kTwoSetFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2;

// A full-target quad whose second set of coordinates is moved by two texels, as the scorch
// taps are.
void FullQuad(IDirect3DDevice8* d, float z = 0.5f) {
    const float s = float(kSize), o = 2.f / kSize;
    TwoSetVertex q[4] = {{-0.5f, -0.5f, z, 1, 0xffffffff, 0, 0, o, o},
                         {s - 0.5f, -0.5f, z, 1, 0xffffffff, 1, 0, 1 + o, o},
                         {s - 0.5f, s - 0.5f, z, 1, 0xffffffff, 1, 1, 1 + o, 1 + o},
                         {-0.5f, s - 0.5f, z, 1, 0xffffffff, 0, 1, o, 1 + o}};
    d->SetVertexShader(kTwoSetFvf);
    ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(TwoSetVertex)), D3D_OK);
}

struct RenderTexture {
    IDirect3DTexture8* texture = nullptr;
    IDirect3DSurface8* level = nullptr;
    RenderTexture(DeviceFixture& f) {
        EXPECT_EQ(f.device->CreateTexture(kSize, kSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                          D3DPOOL_DEFAULT, &texture),
                  D3D_OK);
        texture->GetSurfaceLevel(0, &level);
        f.owned.push_back(texture);
    }
    ~RenderTexture() { level->Release(); }
};

// Lock and unlock: the pixels stay, what the device knew of them is gone.
void Forget(IDirect3DSurface8* s) {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(s->LockRect(&lr, nullptr, 0), D3D_OK);
    s->UnlockRect();
}

enum class Shading {
    FourStageAdd,
    FourStageAddLinear,
    ProgramMul,
    ProgramUnboundAdd,
    ProgramMulUnknown, // stage 1 samples a texture the device knows nothing of
};

std::string Name(Shading s) {
    switch (s) {
    case Shading::FourStageAdd:
        return "four ADD stages";
    case Shading::FourStageAddLinear:
        return "four ADD stages, linear";
    case Shading::ProgramMul:
        return "tex t0, tex t1, mul";
    case Shading::ProgramMulUnknown:
        return "tex t0, tex t1 unknown, mul";
    default:
        return "tex t0, tex t1 unbound, add";
    }
}

DWORD Dst(DWORD type, DWORD reg) {
    return 0x80000000u | type | (0xfu << 16) | reg;
}
DWORD Src(DWORD type, DWORD reg) {
    return 0x80000000u | type | D3DVS_NOSWIZZLE | reg;
}

void SetShading(DeviceFixture& f, Shading shading, IDirect3DTexture8* source) {
    IDirect3DDevice8* d = f.device;
    if (shading == Shading::FourStageAdd || shading == Shading::FourStageAddLinear) {
        for (DWORD s = 0; s < 4; ++s) {
            d->SetTexture(s, source);
            d->SetTextureStageState(s, D3DTSS_COLOROP, s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_ADD);
            d->SetTextureStageState(s, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            d->SetTextureStageState(s, D3DTSS_COLORARG2, D3DTA_CURRENT);
            d->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, s & 1);
            d->SetTextureStageState(s, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
            d->SetTextureStageState(s, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
            const DWORD filter =
                shading == Shading::FourStageAddLinear && s == 1 ? D3DTEXF_LINEAR : D3DTEXF_POINT;
            d->SetTextureStageState(s, D3DTSS_MAGFILTER, filter);
            d->SetTextureStageState(s, D3DTSS_MINFILTER, filter);
        }
        d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        d->SetPixelShader(0);
        return;
    }
    const DWORD op = shading == Shading::ProgramUnboundAdd ? D3DSIO_ADD : D3DSIO_MUL;
    const std::vector<DWORD> ps = {
        D3DPS_VERSION(1, 1),    D3DSIO_TEX, Dst(D3DSPR_TEXTURE, 0), D3DSIO_TEX,
        Dst(D3DSPR_TEXTURE, 1), op,         Dst(D3DSPR_TEMP, 0),    Src(D3DSPR_TEXTURE, 0),
        Src(D3DSPR_TEXTURE, 1), D3DPS_END()};
    DWORD handle = 0;
    ASSERT_EQ(d->CreatePixelShader(ps.data(), &handle), D3D_OK);
    d->SetPixelShader(handle);
    d->SetTexture(0, source);
    IDirect3DTexture8* second = nullptr;
    if (shading == Shading::ProgramMul) second = source;
    if (shading == Shading::ProgramMulUnknown) {
        std::vector<uint32_t> texels(64);
        uint32_t seed = 99;
        for (uint32_t& t : texels)
            t = seed = seed * 1664525u + 1013904223u;
        second = f.MakeTexture(8, 8, texels);
    }
    d->SetTexture(1, second);
    for (DWORD s = 0; s < 2; ++s) {
        d->SetTextureStageState(s, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
        d->SetTextureStageState(s, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    }
}

void Unbind(IDirect3DDevice8* d) {
    for (DWORD s = 0; s < 4; ++s)
        d->SetTexture(s, nullptr);
    d->SetPixelShader(0);
}

// The source: cleared with a white mark, a red one near an edge and a blue one on the other. The
// target: cleared black or never touched, then shaded from the source, scribbled on in a corner,
// and shaded again. From a black source, shading gives the target's black; from a grey one it does
// not.
std::vector<uint32_t> Render(Shading shading, uint32_t sourceClear, bool clearTarget,
                             bool forgetSource, int threads) {
    DeviceFixture f(DeviceOptions{kSize, kSize, D3DFMT_A8R8G8B8, D3DFMT_D24S8, true, threads});
    IDirect3DDevice8* d = f.device;
    RenderTexture source(f), target(f);
    d->SetRenderTarget(source.level, nullptr);
    d->Clear(0, nullptr, D3DCLEAR_TARGET, sourceClear, 1.f, 0);
    f.UseDiffuse();
    f.Quad(9, 10, 13, 12, 0xffffffff);
    f.Quad(28, 1, 31, 6, 0xffff0000);
    f.Quad(0, 14, 2, 18, 0xff0000ff); // read across the wrap by the second set's taps
    if (forgetSource) Forget(source.level);

    d->SetRenderTarget(target.level, nullptr);
    if (clearTarget) d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.f, 0);
    SetShading(f, shading, source.texture);
    FullQuad(d);
    Unbind(d);
    f.UseDiffuse();
    f.Quad(2, 20, 7, 27, 0xff00ff00);
    SetShading(f, shading, source.texture);
    FullQuad(d);
    Unbind(d);
    return f.Pixels(target.level);
}

TEST(D3d8KnownContents, ShortcutsGiveTheFullComputationsPicture) {
    for (Shading shading : {Shading::FourStageAdd, Shading::FourStageAddLinear, Shading::ProgramMul,
                            Shading::ProgramUnboundAdd, Shading::ProgramMulUnknown})
        for (uint32_t sourceClear : {0xff000000u, 0xff101010u, 0x00000000u})
            for (bool clearTarget : {true, false})
                for (int threads : {1, 7}) {
                    SCOPED_TRACE(Name(shading) + ", source " + std::to_string(sourceClear) +
                                 (clearTarget ? ", cleared target" : ", new target") +
                                 ", threads " + std::to_string(threads));
                    const std::vector<uint32_t> known =
                        Render(shading, sourceClear, clearTarget, false, threads);
                    const std::vector<uint32_t> full =
                        Render(shading, sourceClear, clearTarget, true, threads);
                    int lit = 0;
                    for (size_t i = 0; i < known.size(); ++i) {
                        ASSERT_EQ(known[i], full[i]) << "pixel " << i % kSize << ", " << i / kSize;
                        lit += known[i] != known[0];
                    }
                    // The marks came through and the scribble was shaded over.
                    EXPECT_GT(lit, 0);
                    EXPECT_NE(known[size_t(22 * kSize + 4)], 0xff00ff00u);
                }
}

// Adding a known black (opaque or not) over a target of opaque and translucent pixels: the
// translucent ones take the added alpha, the rest stay as they are, red, green and blue
// everywhere. Linear filtering keeps the draw off the integer path.
TEST(D3d8KnownContents, AddingAKnownColourChangesOnlyWhatItAdds) {
    for (uint32_t sourceClear : {0xff000000u, 0x00000000u})
        for (bool forget : {false, true}) {
            SCOPED_TRACE(testing::Message() << "source " << std::hex << sourceClear
                                            << (forget ? ", forgotten" : ", known"));
            DeviceFixture f({kSize, kSize});
            IDirect3DDevice8* d = f.device;
            RenderTexture source(f), target(f);
            d->SetRenderTarget(source.level, nullptr);
            d->Clear(0, nullptr, D3DCLEAR_TARGET, sourceClear, 1.f, 0);
            f.UseDiffuse();
            f.Quad(9, 10, 13, 12, 0xffffffff);
            if (forget) Forget(source.level);
            D3DLOCKED_RECT lr;
            ASSERT_EQ(target.level->LockRect(&lr, nullptr, 0), D3D_OK);
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x)
                    reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] =
                        ((x + y) % 5 == 0 ? 0x80000000u : 0xff000000u) | uint32_t(x * 0x0701 + y);
            target.level->UnlockRect();
            d->SetRenderTarget(target.level, nullptr);
            f.UseTexture();
            d->SetTexture(0, source.texture);
            d->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
            d->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
            d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCCOLOR);
            d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
            f.Quad(-0.5f, -0.5f, kSize - 0.5f, kSize - 0.5f, 0xffffffff);
            d->SetTexture(0, nullptr);
            const std::vector<uint32_t> image = f.Pixels(target.level);
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x) {
                    if (x >= 7 && x < 15 && y >= 8 && y < 14) continue; // near the mark
                    const uint32_t rgb = uint32_t(x * 0x0701 + y);
                    const bool translucent = (x + y) % 5 == 0;
                    const uint32_t alpha = translucent && sourceClear == 0xff000000u ? 0xff000000u
                                           : translucent                             ? 0x80000000u
                                                                                     : 0xff000000u;
                    ASSERT_EQ(image[size_t(y * kSize + x)], alpha | rgb) << x << ", " << y;
                }
        }
}

// A draw whose colour the target already holds still writes its depth: a shaded one, and a
// known black added over the picture.
TEST(D3d8KnownContents, DepthIsWrittenWhereTheColourWasAlreadyThere) {
    for (bool added : {false, true}) {
        SCOPED_TRACE(added ? "added black" : "shaded black");
        DeviceFixture f({kSize, kSize});
        IDirect3DDevice8* d = f.device;
        RenderTexture black(f);
        IDirect3DSurface8* depth = nullptr;
        ASSERT_EQ(d->GetDepthStencilSurface(&depth), D3D_OK);
        d->SetRenderTarget(black.level, nullptr);
        d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.f, 0);
        // A white mark: the blocks beside it are known black one by one, not as a span.
        if (added) f.Quad(20, 20, 23, 23, 0xffffffff);
        d->SetRenderTarget(f.backBuffer, depth);
        depth->Release();
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.f, 0);
        if (added) {
            f.UseTexture();
            d->SetTexture(0, black.texture);
            d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCCOLOR);
            d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
            f.Quad(-0.5f, -0.5f, kSize - 0.5f, kSize - 0.5f, 0xffffffff, 0.2f);
            d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
            d->SetTexture(0, nullptr);
        } else {
            // Unbound stages sample opaque black: the cleared colour.
            SetShading(f, Shading::ProgramUnboundAdd, nullptr);
            FullQuad(d, 0.2f);
            Unbind(d);
        }
        f.UseDiffuse();
        f.Quad(0, 0, kSize, kSize, 0xffff0000, 0.5f); // behind: hidden everywhere
        f.Quad(4, 4, 8, 8, 0xff0000ff, 0.1f);         // in front
        const std::vector<uint32_t> image = f.Pixels(f.backBuffer);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const bool front = x >= 4 && x < 8 && y >= 4 && y < 8;
                const bool mark = added && x >= 20 && x < 23 && y >= 20 && y < 23;
                ASSERT_EQ(image[size_t(y * kSize + x)], front  ? 0xff0000ffu
                                                        : mark ? 0xffffffffu
                                                               : 0xff000000u)
                    << x << ", " << y;
            }
    }
}

// A clear that finds the target holding its colour outside a few blocks clears only those;
// every pixel must end with the colour, whatever wrote the others.
TEST(D3d8KnownContents, ClearsReachEveryPixelWrittenSince) {
    enum Writer { kDraw, kLock, kPartialClear };
    for (Writer w : {kDraw, kLock, kPartialClear})
        for (uint32_t second : {0xff000000u, 0xff204060u}) {
            SCOPED_TRACE(testing::Message()
                         << "writer " << int(w) << ", then " << std::hex << second);
            DeviceFixture f({kSize, kSize});
            IDirect3DDevice8* d = f.device;
            d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.f, 0);
            if (w == kDraw) {
                f.Quad(5, 6, 11, 9, 0xffffffff);
            } else if (w == kLock) {
                D3DLOCKED_RECT lr;
                ASSERT_EQ(f.backBuffer->LockRect(&lr, nullptr, 0), D3D_OK);
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + 13 * lr.Pitch)[27] =
                    0xffffffffu;
                f.backBuffer->UnlockRect();
            } else {
                D3DRECT r{17, 2, 19, 30};
                d->Clear(1, &r, D3DCLEAR_TARGET, 0xffffffff, 1.f, 0);
            }
            d->Clear(0, nullptr, D3DCLEAR_TARGET, second, 1.f, 0);
            for (uint32_t p : f.Pixels(f.backBuffer))
                ASSERT_EQ(p, second);
        }
}

} // namespace
