// Draws are recorded into their target's stream and executed when their pixels are needed. Each
// sequence of the table runs twice: as it is, and with every surface it touches read back after
// every call, which executes each draw before the next call. Both must give the same bytes, at
// any thread count: a recorded draw sees the state and the texels of its own call, whatever
// comes after it.
#include "d3d8_fixture.h"

#include <functional>
#include <string>

namespace {

using bwtest::DeviceFixture;
using bwtest::DeviceOptions;

// Compares drawing that waits in streams with drawing forced out step by step, over a table of
// call sequences. Play builds a new device and Scene, runs one sequence and returns the pixels of
// both texture targets and the back buffer in one vector. The Scene helpers that draw, clear or
// change target end in Step, which reads the surfaces back in the synchronous run and does nothing
// otherwise; a sequence that draws through the fixture directly calls Step itself. The synchronous
// picture with one thread is the reference for the recorded runs.
constexpr UINT kSize = 48;

// Holds two references, one on the texture for sampling and one on its level 0 for use as a render
// target; Scene releases both.
struct Target {
    IDirect3DTexture8* texture = nullptr;
    IDirect3DSurface8* level = nullptr;
};

// What a sequence draws with: two render-target textures, a depth buffer of their size and a
// hook that reads every surface back when the run is the synchronous one.
struct Scene {
    DeviceFixture& f;
    bool sync;
    Target a, b;
    IDirect3DSurface8* depth = nullptr;

    // Sequences rely on depth being the device's automatic depth buffer, which has the size of the
    // targets because Play makes the back buffer kSize square.
    Scene(DeviceFixture& fixture, bool synchronous) : f(fixture), sync(synchronous) {
        for (Target* t : {&a, &b}) {
            EXPECT_EQ(f.device->CreateTexture(kSize, kSize, 1, D3DUSAGE_RENDERTARGET,
                                              D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t->texture),
                      D3D_OK);
            t->texture->GetSurfaceLevel(0, &t->level);
        }
        f.device->GetDepthStencilSurface(&depth);
    }
    ~Scene() {
        for (Target* t : {&a, &b}) {
            if (t->level) t->level->Release();
            if (t->texture) t->texture->Release();
        }
        if (depth) depth->Release();
    }
    // After each call of a sequence: in the synchronous run, every surface is read.
    void Step() {
        if (!sync) return;
        for (IDirect3DSurface8* s : {a.level, b.level, f.backBuffer, depth}) {
            D3DLOCKED_RECT lr;
            // The lock alone forces the waiting draws out; no bytes are looked at. A refusal is
            // accepted, since a depth format need not be lockable.
            if (s->LockRect(&lr, nullptr, D3DLOCK_READONLY) == D3D_OK) s->UnlockRect();
        }
    }
    void Into(IDirect3DSurface8* target, IDirect3DSurface8* z) {
        f.device->SetRenderTarget(target, z);
        Step();
    }
    void Quad(float x0, float y0, float x1, float y1, D3DCOLOR color, float z = 0.5f) {
        f.Quad(x0, y0, x1, y1, color, z);
        Step();
    }
    // UseTexture must come first: it selects the texel alone, and the colour operation is then
    // replaced by texel times diffuse. Alpha still comes from the texture only, and a white quad
    // leaves the texels unchanged.
    void Textured(IDirect3DTexture8* t, DWORD filter) {
        f.device->SetTexture(0, t);
        f.UseTexture();
        f.device->SetTextureStageState(0, D3DTSS_MAGFILTER, filter);
        f.device->SetTextureStageState(0, D3DTSS_MINFILTER, filter);
        f.device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        f.device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    }
    // UseDiffuse also puts back the colour operation that Textured changed; the filters stay as
    // they were.
    void Plain() {
        f.device->SetTexture(0, nullptr);
        f.UseDiffuse();
    }
    void Blend(bool on) {
        f.device->SetRenderState(D3DRS_ALPHABLENDENABLE, on);
        f.device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        f.device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    }
    void Clear(DWORD flags, D3DCOLOR color) {
        f.device->Clear(0, nullptr, flags, color, 1.f, 0);
        Step();
    }
};

// Each texel is computed from the one before with unsigned wrap-around, so the pattern looks
// random but the same seed gives the same texels in the runs compared.
std::vector<uint32_t> Checker(uint32_t seed) {
    std::vector<uint32_t> texels(8 * 8);
    for (uint32_t& t : texels)
        t = seed = seed * 1664525u + 1013904223u;
    return texels;
}

struct Sequence {
    const char* name;
    std::function<void(Scene&)> run;
};

const std::vector<Sequence>& Sequences() {
    static const std::vector<Sequence> table = {
        {"a pass read by the next, then drawn over while the reader waits",
         [](Scene& s) {
             s.Into(s.a.level, nullptr);
             s.Clear(D3DCLEAR_TARGET, 0xff000000);
             s.Plain();
             s.Quad(4, 4, 30, 20, 0xffff8000);
             s.Into(s.b.level, nullptr);
             s.Clear(D3DCLEAR_TARGET, 0xff202020);
             s.Textured(s.a.texture, D3DTEXF_LINEAR);
             s.Quad(0, 0, 48, 48, 0xffffffff);
             // The reader of a is still recorded: drawing into a must not reach it.
             s.Into(s.a.level, nullptr);
             s.Plain();
             s.Quad(10, 10, 40, 44, 0xff00ff00);
             s.Into(s.b.level, nullptr);
             // This second read of a must show the green quad, which the first read, recorded
             // earlier for b, must not.
             s.Textured(s.a.texture, D3DTEXF_POINT);
             s.Blend(true);
             s.Quad(8, 8, 40, 40, 0x80ffffff);
             s.Blend(false);
             s.Into(s.f.backBuffer, s.depth);
             s.Textured(s.b.texture, D3DTEXF_POINT);
             s.Quad(0, 0, 48, 48, 0xffffffff);
         }},
        {"a texture rewritten by a lock after a draw that samples it",
         [](Scene& s) {
             IDirect3DTexture8* t = s.f.MakeTexture(8, 8, Checker(3));
             s.Into(s.f.backBuffer, s.depth);
             s.Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000040);
             s.Textured(t, D3DTEXF_POINT);
             s.Quad(0, 0, 30, 30, 0xffffffff);
             D3DLOCKED_RECT lr;
             // The first quad may still be waiting here, yet it must show the Checker texels; only
             // the quad drawn after the rewrite shows the 0x5a bytes.
             ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
             for (int y = 0; y < 8; ++y)
                 std::memset(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, 0x5a, 8 * 4);
             t->UnlockRect(0);
             s.Step();
             s.Quad(18, 18, 48, 48, 0xffffffff);
         }},
        {"a texture released while a draw that samples it waits",
         [](Scene& s) {
             IDirect3DTexture8* t = nullptr;
             ASSERT_EQ(s.f.device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t),
                       D3D_OK);
             D3DLOCKED_RECT lr;
             ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
             const std::vector<uint32_t> texels = Checker(11);
             for (int y = 0; y < 8; ++y)
                 std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, &texels[y * 8], 32);
             t->UnlockRect(0);
             s.Into(s.f.backBuffer, s.depth);
             s.Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000);
             s.Textured(t, D3DTEXF_LINEAR);
             s.Quad(2, 3, 45, 40, 0xffffffff);
             // After this call and the Release, neither the stage nor the sequence refers to the
             // texture, so a waiting draw depends on what its recording keeps. The Release here is
             // also why t is not put in owned.
             s.f.device->SetTexture(0, nullptr);
             t->Release();
             s.Plain();
             s.Quad(20, 0, 30, 48, 0xff0000ff);
         }},
        {"two targets sharing one depth buffer, drawn in turn",
         [](Scene& s) {
             IDirect3DSurface8* z = nullptr;
             ASSERT_EQ(s.f.device->CreateDepthStencilSurface(kSize, kSize, D3DFMT_D24S8,
                                                             D3DMULTISAMPLE_NONE, &z),
                       D3D_OK);
             s.f.owned.push_back(z);
             s.Plain();
             // Depths go 0.8, 0.65, 0.5, 0.35 over a, b, a, b, so each draw passes if the order of
             // calls is kept. Were both draws into a run first, the 0.65 quad would fail against
             // 0.5, and columns 8 to 11 of b would stay black.
             for (int i = 0; i < 4; ++i) {
                 s.Into(i % 2 ? s.b.level : s.a.level, z);
                 if (i < 2) s.Clear(D3DCLEAR_TARGET | (i == 0 ? D3DCLEAR_ZBUFFER : 0), 0xff000000);
                 s.Quad(float(4 * i), 2, float(30 + 4 * i), 40, 0xff102030u * uint32_t(i + 1),
                        0.8f - 0.15f * float(i));
             }
             s.Into(s.f.backBuffer, s.depth);
             s.Textured(s.a.texture, D3DTEXF_POINT);
             s.Quad(0, 0, 24, 48, 0xffffffff);
             s.Textured(s.b.texture, D3DTEXF_POINT);
             s.Quad(24, 0, 48, 48, 0xffffffff);
         }},
        {"more draws than a stream keeps",
         [](Scene& s) {
             s.Into(s.f.backBuffer, s.depth);
             s.Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000);
             s.Plain();
             s.Blend(true);
             // Corners reach 39 at most, so quads end by 47 and stay inside. The 40 positions
             // repeat, and blending at alpha 0x30 makes the result depend on the order of the
             // draws. Drawing through the fixture leaves Step out, so no readback comes between
             // the 700 draws.
             for (int i = 0; i < 700; ++i) {
                 const float x = float((i * 7) % 40), y = float((i * 13) % 40);
                 s.f.Quad(x, y, x + 8, y + 8, 0x30000000u | uint32_t(i * 2654435761u >> 8));
             }
             s.Step();
             s.Blend(false);
         }},
        {"a draw over its own target, between others",
         [](Scene& s) {
             s.Into(s.a.level, nullptr);
             s.Clear(D3DCLEAR_TARGET, 0xff400000);
             s.Plain();
             s.Quad(0, 0, 20, 48, 0xff00c0c0);
             s.Textured(s.a.texture, D3DTEXF_POINT);
             // Reads a while drawing into it, with a shift: at column 10, u = 0.1 gives 0.1 * 48 =
             // 4.8, so texel column 4. The Scene's own Quad takes no texture coordinates.
             s.f.Quad(10, 0, 48, 48, 0xffffffff, 0.5f, 0.1f, 0.f, 1.1f, 1.f);
             s.Step();
             s.Plain();
             s.Quad(30, 30, 44, 44, 0xffffff00);
             s.Into(s.f.backBuffer, s.depth);
             s.Textured(s.a.texture, D3DTEXF_LINEAR);
             s.Quad(0, 0, 48, 48, 0xffffffff);
         }},
        {"state and constants changed right after each draw",
         [](Scene& s) {
             s.Into(s.f.backBuffer, s.depth);
             s.Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000);
             const DWORD ps[] = {D3DPS_VERSION(1, 1), D3DSIO_MOV, 0x800f0000u, 0xa0e40000u,
                                 D3DPS_END()};
             DWORD handle = 0;
             ASSERT_EQ(s.f.device->CreatePixelShader(ps, &handle), D3D_OK);
             s.f.device->SetPixelShader(handle);
             const float red[4] = {1.f, 0.f, 0.f, 1.f}, blue[4] = {0.f, 0.f, 1.f, 0.5f};
             s.f.device->SetPixelShaderConstant(0, red, 1);
             s.Quad(0, 0, 30, 30, 0xffffffff, 0.3f);
             s.f.device->SetPixelShaderConstant(0, blue, 1);
             s.f.device->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
             // With GREATER, 0.6 passes over the red quad's 0.3 and fails against the cleared 1.0,
             // so blue shows only in rows and columns 10 to 29. Picking up the LESSEQUAL set next
             // would show blue exactly where it must be missing.
             s.Quad(10, 10, 48, 48, 0xffffffff, 0.6f);
             s.f.device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
             s.f.device->SetPixelShader(0);
             // Both shader draws may still be waiting, so they must not depend on the handle
             // staying valid.
             s.f.device->DeletePixelShader(handle);
             s.Step();
             s.Plain();
             s.Quad(5, 20, 40, 28, 0xff00ff00, 0.1f);
         }},
    };
    return table;
}

std::vector<uint32_t> Play(const Sequence& sequence, bool sync, int threads) {
    DeviceFixture f(DeviceOptions{kSize, kSize, D3DFMT_A8R8G8B8, D3DFMT_D24S8, true, threads});
    std::vector<uint32_t> out;
    {
        // The inner block ends the Scene, and with it the references to the targets, before the
        // fixture releases the device. The surfaces are read inside it, while those references
        // still hold.
        Scene s(f, sync);
        sequence.run(s);
        for (IDirect3DSurface8* surface : {s.a.level, s.b.level, f.backBuffer}) {
            const std::vector<uint32_t> p = f.Pixels(surface);
            out.insert(out.end(), p.begin(), p.end());
        }
    }
    return out;
}

TEST(D3d8DeferredStreams, RecordedDrawsGiveThePictureOfDrawingAtOnce) {
    for (const Sequence& sequence : Sequences()) {
        SCOPED_TRACE(sequence.name);
        const std::vector<uint32_t> atOnce = Play(sequence, true, 1);
        // Something was drawn: the sequences do not compare two blank pictures.
        size_t distinct = 0;
        // Counts changes between neighbouring pixels; one flat colour over all three surfaces
        // would give 0.
        for (size_t i = 1; i < atOnce.size(); ++i)
            distinct += atOnce[i] != atOnce[i - 1];
        EXPECT_GT(distinct, 10u);
        for (int threads : {1, 3, 8}) {
            const std::vector<uint32_t> recorded = Play(sequence, false, threads);
            ASSERT_EQ(recorded.size(), atOnce.size());
            size_t differ = 0, first = 0;
            // The short-circuit lets differ++ run only on a mismatch, so first keeps the earliest
            // bad index. With no mismatch it stays 0, still a valid index for the message.
            for (size_t i = 0; i < atOnce.size(); ++i)
                if (recorded[i] != atOnce[i] && differ++ == 0) first = i;
            // The index splits by surface size: 2400 / 2304 is surface 1, which is b, and the
            // remainder 96 is row 2, column 0.
            EXPECT_EQ(differ, 0u) << threads << " threads; first at surface "
                                  << first / (kSize * kSize) << " pixel " << first % (kSize * kSize)
                                  << ": " << std::hex << recorded[first] << " against "
                                  << atOnce[first];
        }
    }
}

} // namespace
