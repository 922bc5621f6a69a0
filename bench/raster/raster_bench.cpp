// Workloads of the software device, each measured at 1, 2 and all threads (argument 0).
// Counters: Mpix/s for the full-screen passes, ms/pass for the geometry passes.
//   a  512x512 XYZRHW quad, 512x512 A8R8G8B8 texture, point sampling, SELECTARG1
//   b  the same with SRCCOLOR / ONE blending
//   c  a clip quad through a vs.1.1 program and a ps.1.1 program: three samples and a mad
//   d  four stages of ADD over four samples of one texture
//   e  depth only (colour writes off) for a 20 000-triangle grid covering the target
//   f  a 1024-triangle sphere with the depth test on, drawn 20 times
//   g  the full-screen quad of (a) with linear filtering over a rotated, magnified footprint
// and, on one thread, the texture sampler alone over the footprints of (g) and of an upright
// 1.4 times magnification (sampler/linear_rotated, sampler/linear_upright, sampler/point),
// and of an upright copy of texels one to one (sampler/point_upright).
#include <d3d8.h>

#include "device.h"
#include "sampler.h"
#include "texture.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Edge of the target, the depth surface and the textures alike, so a full-screen quad with
// coordinates 0 to 1 meets each texel once, and 1 / kSize is a step of one texel.
constexpr int kSize = 512;

// Owns one device and what the passes draw with. Each workload builds its own, so no render state
// carries over from one run to the next, and the destructor gives everything back when the
// function ends, early returns included.
struct Bench {
    IDirect3D8* d3d = nullptr;
    IDirect3DDevice8* device = nullptr;
    IDirect3DTexture8* target = nullptr;
    IDirect3DSurface8* targetSurface = nullptr;
    IDirect3DSurface8* depth = nullptr;
    IDirect3DTexture8* textures[3] = {};

    explicit Bench(int threads) {
        d3d = Direct3DCreate8(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = kSize;
        pp.BackBufferHeight = kSize;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.Windowed = TRUE;
        // The handle is just a number: no window is created here, since the passes draw into a
        // texture and nothing is presented.
        pp.hDeviceWindow = reinterpret_cast<HWND>(uintptr_t(0x1000));
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        d3d->CreateDevice(0, D3DDEVTYPE_REF, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                          &pp, &device);
        if (!device) {
            std::fprintf(stderr, "bench_raster: the software device could not be created\n");
            std::exit(1);
        }
        // The downcast holds only while Direct3DCreate8 is the software device's own, as its
        // devices are then bwd3d::Device objects. A count of 0 asks for all threads.
        static_cast<bwd3d::Device*>(device)->SetThreadCount(threads);
        device->CreateTexture(kSize, kSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                              D3DPOOL_DEFAULT, &target);
        // This call and GetDepthStencilSurface below each hand out a reference of their own, which
        // is why the destructor releases the surfaces as well as the texture.
        target->GetSurfaceLevel(0, &targetSurface);
        device->GetDepthStencilSurface(&depth);
        for (int i = 0; i < 3; ++i) {
            device->CreateTexture(kSize, kSize, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                  &textures[i]);
            D3DLOCKED_RECT lr;
            textures[i]->LockRect(0, &lr, nullptr, 0);
            // A fixed seed for each texture gives three different images that are the same in
            // every run, so timings can be compared.
            uint32_t seed = 1234u + uint32_t(i);
            for (int y = 0; y < kSize; ++y) {
                // Rows are found through Pitch, which may be larger than the 2048 bytes of 512
                // texels.
                uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) +
                                                            size_t(y) * size_t(lr.Pitch));
                for (int x = 0; x < kSize; ++x) {
                    seed = seed * 1664525u + 1013904223u;
                    // The shift drops the low bits of the generator, which repeat soonest. The
                    // mask holds each channel to 63 at most, so the four samples added in (d)
                    // reach 252 and never saturate.
                    row[x] = (seed >> 8) & 0x3f3f3f3fu;
                }
            }
            textures[i]->UnlockRect(0);
        }
        // Lighting is on by default, and the vertices here carry no normals. With it off, the
        // diffuse colours of (f) reach the stages unchanged.
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
    }
    // Expects every creation in the constructor to have succeeded, as no pointer is tested. What
    // the device made goes first, then the device, then the interface that created it.
    ~Bench() {
        for (auto* t : textures)
            t->Release();
        depth->Release();
        targetSurface->Release();
        target->Release();
        device->Release();
        d3d->Release();
    }
};

// Memory layout of a pre-transformed vertex: 16 bytes of position, then four sets of 8 bytes, 48
// in all. The order is the one the FVF codes prescribe and must not change.
struct RhwTex4 {
    float x, y, z, rhw;
    float uv[4][2];
};

// Draws the whole target as a fan of two triangles, 0-1-2 and 0-2-3. `sets` runs from 1 to 4 and
// should cover the coordinate sets that the enabled stages read.
void ScreenQuad(IDirect3DDevice8* d, int sets) {
    RhwTex4 q[4];
    const float px[4][2] = {{0, 0}, {kSize, 0}, {kSize, kSize}, {0, kSize}};
    // Shift of each set in texels, so that the four samples of (d) are a texel, its right and
    // lower neighbours and the diagonal one.
    const float offsets[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
        // Direct3D 8 puts pixel centres at whole coordinates. Starting at -0.5 places pixel 0 half
        // a pixel inside the edge, where u is 0.5 / 512, the centre of texel 0; without the shift,
        // samples would fall on texel borders.
        q[i] = RhwTex4{px[i][0] - 0.5f, px[i][1] - 0.5f, 0.5f, 1.f, {}};
        for (int s = 0; s < 4; ++s) {
            // Set 1 at pixel 0 gives 1.5 / 512, the centre of texel 1. At pixel 511 it gives 512.5
            // / 512, beyond the edge, where the address mode decides.
            q[i].uv[s][0] = px[i][0] / kSize + offsets[s][0] / kSize;
            q[i].uv[s][1] = px[i][1] / kSize + offsets[s][1] / kSize;
        }
    }
    // The vertices carry four sets; the FVF names as many as the pass uses, so the stride
    // stays that of the full vertex.
    d->SetVertexShader(D3DFVF_XYZRHW | DWORD(sets << D3DFVF_TEXCOUNT_SHIFT));
    d->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(RhwTex4));
}

// Reads a pixel of the target back, as a program would to see the pass: the device has then
// finished it (opaque draws may otherwise wait, and a later one that covers them would spare
// their shading).
void Finish(IDirect3DSurface8* target) {
    // One pixel is enough to force completion and keeps the cost of the readback itself small.
    const RECT one{0, 0, 1, 1};
    D3DLOCKED_RECT lr;
    if (target->LockRect(&lr, &one, D3DLOCK_READONLY) == D3D_OK) target->UnlockRect();
}

// To be called after the loop, when the iteration count is final. One pass is 0.262144 Mpix, so
// 1000 passes in one second show as about 262.
void SetPixels(benchmark::State& state) {
    state.counters["Mpix/s"] = benchmark::Counter(
        double(kSize) * kSize * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Body of (a) and (b), which differ in the blend switch alone; the factors are set in both cases
// but have no effect while blending is off.
void CopyPass(benchmark::State& state, bool blend) {
    Bench b(int(state.range(0)));
    IDirect3DDevice8* d = b.device;
    // The null depth surface detaches depth, so neither a test nor a write is part of the figure.
    d->SetRenderTarget(b.targetSurface, nullptr);
    d->SetTexture(0, b.textures[0]);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, blend);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCCOLOR);
    // The result is src * src + dst. The target is not cleared between passes, so a channel of 63
    // adds about 63 * 63 / 255 = 15.6 each time until it saturates.
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    for (auto _ : state) {
        ScreenQuad(d, 1);
        Finish(b.targetSurface);
    }
    SetPixels(state);
}

void BM_a_TextureCopy(benchmark::State& state) {
    CopyPass(state, false);
}

void BM_b_BlendSrcColorOne(benchmark::State& state) {
    CopyPass(state, true);
}

// Builds a destination token with a full write mask. Bit 31 marks a parameter token, as opposed to
// an instruction; Src does the same for a source read without swizzle.
DWORD Dst(DWORD type, DWORD reg) {
    return 0x80000000u | type | D3DSP_WRITEMASK_ALL | reg;
}
DWORD Src(DWORD type, DWORD reg) {
    return 0x80000000u | type | D3DVS_NOSWIZZLE | reg;
}

void BM_c_ShaderQuad(benchmark::State& state) {
    Bench b(int(state.range(0)));
    IDirect3DDevice8* d = b.device;
    d->SetRenderTarget(b.targetSurface, nullptr);
    // Position in v0 and one coordinate pair in v1, both from stream 0: 24 bytes, which must match
    // struct V below.
    const DWORD decl[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT4),
                          D3DVSD_REG(1, D3DVSDT_FLOAT2), D3DVSD_END()};
    // Passes the position through and copies the single coordinate pair to three outputs, since in
    // ps.1.1 a tex instruction reads the coordinates of its own register number.
    const DWORD vs[] = {D3DVS_VERSION(1, 1),  D3DSIO_MOV, Dst(D3DSPR_RASTOUT, 0),
                        Src(D3DSPR_INPUT, 0), D3DSIO_MOV, Dst(D3DSPR_TEXCRDOUT, 0),
                        Src(D3DSPR_INPUT, 1), D3DSIO_MOV, Dst(D3DSPR_TEXCRDOUT, 1),
                        Src(D3DSPR_INPUT, 1), D3DSIO_MOV, Dst(D3DSPR_TEXCRDOUT, 2),
                        Src(D3DSPR_INPUT, 1), D3DVS_END()};
    // Computes r0 = t0 * t1 + t2, and r0 is the output colour. With channels up to 63 / 255 the
    // result stays below about 0.31, so nothing clamps.
    const DWORD ps[] = {D3DPS_VERSION(1, 1),
                        D3DSIO_TEX,
                        Dst(D3DSPR_TEXTURE, 0),
                        D3DSIO_TEX,
                        Dst(D3DSPR_TEXTURE, 1),
                        D3DSIO_TEX,
                        Dst(D3DSPR_TEXTURE, 2),
                        D3DSIO_MAD,
                        Dst(D3DSPR_TEMP, 0),
                        Src(D3DSPR_TEXTURE, 0),
                        Src(D3DSPR_TEXTURE, 1),
                        Src(D3DSPR_TEXTURE, 2),
                        D3DPS_END()};
    DWORD vsh = 0, psh = 0;
    if (d->CreateVertexShader(decl, vs, &vsh, 0) != D3D_OK ||
        d->CreatePixelShader(ps, &psh) != D3D_OK) {
        // Without both programs there is nothing to measure; the run is reported as skipped and
        // the loop is never entered.
        state.SkipWithError("no shader engines");
        return;
    }
    for (int i = 0; i < 3; ++i)
        d->SetTexture(DWORD(i), b.textures[i]);
    d->SetVertexShader(vsh);
    d->SetPixelShader(psh);
    struct V {
        float x, y, z, w, u, v;
    };
    // Half a texel. Clip x = -1 falls exactly on the centre of pixel 0, so here the coordinates
    // are moved instead of the positions as in ScreenQuad: pixel 0 reads 0.5 / 512 and pixel 511
    // reads 511.5 / 512.
    const float h = 0.5f / kSize;
    V q[4] = {{-1, 1, .5f, 1, h, h},
              {1, 1, .5f, 1, 1 + h, h},
              {1, -1, .5f, 1, 1 + h, 1 + h},
              {-1, -1, .5f, 1, h, 1 + h}};
    for (auto _ : state) {
        d->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(V));
        Finish(b.targetSurface);
    }
    SetPixels(state);
}

void BM_d_FourStageAdd(benchmark::State& state) {
    Bench b(int(state.range(0)));
    IDirect3DDevice8* d = b.device;
    d->SetRenderTarget(b.targetSurface, nullptr);
    for (DWORD s = 0; s < 4; ++s) {
        d->SetTexture(s, b.textures[0]);
        // Stage 0 starts the sum with its texel and the other three add theirs to the running
        // result. By default stage n reads coordinate set n, hence the four sets asked of
        // ScreenQuad.
        d->SetTextureStageState(s, D3DTSS_COLOROP, s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_ADD);
        d->SetTextureStageState(s, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        d->SetTextureStageState(s, D3DTSS_COLORARG2, D3DTA_CURRENT);
        // Clamping keeps the shifted sets on the last column and row instead of wrapping to the
        // opposite edge.
        d->SetTextureStageState(s, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
        d->SetTextureStageState(s, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
    }
    for (auto _ : state) {
        ScreenQuad(d, 4);
        Finish(b.targetSurface);
    }
    SetPixels(state);
}

void BM_g_LinearRotated(benchmark::State& state) {
    Bench b(int(state.range(0)));
    IDirect3DDevice8* d = b.device;
    d->SetRenderTarget(b.targetSurface, nullptr);
    d->SetTexture(0, b.textures[0]);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    d->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    // Each texel covers about 1.4 pixels, turned by 30 degrees: every lane has its own weights.
    RhwTex4 q[4];
    const float px[4][2] = {{0, 0}, {kSize, 0}, {kSize, kSize}, {0, kSize}};
    // About 0.606 and 0.35. Crossing the target moves the sample 0.7 of the texture, 358 texels
    // over 512 pixels. Over the quad u runs from -0.25 to about 0.71 and v from 0.2 to about 1.16,
    // so the default wrap addressing is exercised too.
    const float c = 0.7f * std::cos(0.5235988f), s = 0.7f * std::sin(0.5235988f);
    for (int i = 0; i < 4; ++i) {
        float x = px[i][0] / kSize, y = px[i][1] / kSize;
        q[i] = RhwTex4{px[i][0] - 0.5f, px[i][1] - 0.5f, 0.5f, 1.f, {}};
        q[i].uv[0][0] = 0.1f + c * x - s * y;
        q[i].uv[0][1] = 0.2f + s * x + c * y;
    }
    // One set is declared, while the stride of the draw below still skips all four.
    d->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_TEX1);
    for (auto _ : state) {
        d->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(RhwTex4));
        Finish(b.targetSurface);
    }
    SetPixels(state);
}

// The sampler on its own: 4 by 4 blocks covering a 512 by 512 target, coordinates turned
// by `angle` and scaled by `scale` (0.7 as in (g)).
void SamplerOnly(benchmark::State& state, DWORD filter, float angle, float scale = 0.7f) {
    // The device serves only to create and fill the texture; nothing is drawn with it.
    Bench b(1);
    DWORD tss[D3D_MAX_TEXTURESTAGESTATES] = {};
    // The stage states are handed over as an array indexed by D3DTSS_ value. Wrap addressing
    // matches the default that (g) runs with.
    tss[D3DTSS_ADDRESSU] = tss[D3DTSS_ADDRESSV] = D3DTADDRESS_WRAP;
    tss[D3DTSS_MAGFILTER] = tss[D3DTSS_MINFILTER] = filter;
    tss[D3DTSS_MIPFILTER] = D3DTEXF_NONE;
    bwd3d::DeviceSampler sampler;
    sampler.Configure(0, static_cast<const bwd3d::Texture*>(b.textures[0]), tss);
    const float c = scale * std::cos(angle), s = scale * std::sin(angle);
    // Coordinates are worked out before the timed loop, so that it holds sampling alone.
    std::vector<float> us(size_t(kSize) * kSize), vs(us.size());
    // Entries are stored block by block, 16 in a row for each 4 by 4 block, rows first. Pixel (5,
    // 2) is in the second block at lx = 1, ly = 2, so its index is 16 + 2 * 4 + 1 = 25.
    for (int by = 0, n = 0; by < kSize; by += 4)
        for (int bx = 0; bx < kSize; bx += 4)
            for (int ly = 0; ly < 4; ++ly)
                for (int lx = 0; lx < 4; ++lx, ++n) {
                    float x = (float(bx + lx) + 0.5f) / kSize, y = (float(by + ly) + 0.5f) / kSize;
                    us[size_t(n)] = 0.1f + c * x - s * y;
                    vs[size_t(n)] = 0.2f + s * x + c * y;
                }
    float out[4][bwd3d::kLanes];
    float sink = 0.f;
    for (auto _ : state) {
        for (size_t i = 0; i < us.size(); i += bwd3d::kLanes) {
            // The mask marks 16 lanes as live, so one call takes exactly one block when kLanes is
            // 16.
            sampler.Sample(0, &us[i], &vs[i], 0xffffu, out);
            // Using one lane of each result, together with DoNotOptimize, keeps the compiler from
            // dropping the calls.
            sink += out[0][5];
        }
        benchmark::DoNotOptimize(sink);
    }
    SetPixels(state);
}

void BM_sampler_linear_rotated(benchmark::State& state) {
    SamplerOnly(state, D3DTEXF_LINEAR, 0.5235988f);
}
void BM_sampler_linear_upright(benchmark::State& state) {
    SamplerOnly(state, D3DTEXF_LINEAR, 0.f);
}
void BM_sampler_point(benchmark::State& state) {
    SamplerOnly(state, D3DTEXF_POINT, 0.5235988f);
}
// Scale 1 and no rotation step one texel per pixel. The offset of 0.1 puts the first sample at
// 51.2 + 0.5 = 51.7 texels across, inside texel 51 and clear of its border.
void BM_sampler_point_upright(benchmark::State& state) {
    SamplerOnly(state, D3DTEXF_POINT, 0.f, 1.f);
}

// The rate is thousands of passes per second, and inverting it gives milliseconds per pass: 200
// passes in one second make 0.2, shown as 5.
void SetMsPerPass(benchmark::State& state) {
    state.counters["ms/pass"] =
        benchmark::Counter(double(state.iterations()) * 1e-3,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_e_DepthOnlyGrid(benchmark::State& state) {
    Bench b(int(state.range(0)));
    IDirect3DDevice8* d = b.device;
    d->SetRenderTarget(b.targetSurface, b.depth);
    // 100 by 100 quads over clip space: 20 000 triangles, depth sloping across.
    struct V {
        float x, y, z;
    };
    constexpr int kN = 100;
    std::vector<V> verts;
    for (int j = 0; j <= kN; ++j)
        for (int i = 0; i <= kN; ++i) {
            float x = -1.f + 2.f * float(i) / kN, y = 1.f - 2.f * float(j) / kN;
            // Depth runs from 0.25 at the top left to 0.75 at the bottom right, inside the clip
            // range and nearer than the cleared 1.0. The transforms keep their identity default,
            // so these positions are clip coordinates already.
            verts.push_back({x, y, 0.25f + 0.5f * (float(i + j) / (2 * kN))});
        }
    std::vector<uint16_t> idx;
    for (int j = 0; j < kN; ++j)
        for (int i = 0; i < kN; ++i) {
            // Corners of one quad: a and b2 on the upper row, c and e below them. For j = 1, i = 2
            // they are 103, 104, 204 and 205. The grid has 101 * 101 = 10201 vertices, so 16 bits
            // suffice.
            uint16_t a = uint16_t(j * (kN + 1) + i), b2 = uint16_t(a + 1), c = uint16_t(a + kN + 1),
                     e = uint16_t(c + 1);
            idx.insert(idx.end(), {a, b2, c, b2, e, c});
        }
    IDirect3DVertexBuffer8* vb = nullptr;
    IDirect3DIndexBuffer8* ib = nullptr;
    d->CreateVertexBuffer(UINT(verts.size() * sizeof(V)), 0, D3DFVF_XYZ, D3DPOOL_MANAGED, &vb);
    d->CreateIndexBuffer(UINT(idx.size() * 2), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib);
    BYTE* p = nullptr;
    vb->Lock(0, 0, &p, 0);
    std::memcpy(p, verts.data(), verts.size() * sizeof(V));
    vb->Unlock();
    ib->Lock(0, 0, &p, 0);
    std::memcpy(p, idx.data(), idx.size() * 2);
    ib->Unlock();
    d->SetStreamSource(0, vb, sizeof(V));
    d->SetIndices(ib, 0);
    d->SetVertexShader(D3DFVF_XYZ);
    d->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    for (auto _ : state) {
        // Puts depth back to the far value so that each pass starts alike; the clear is part of
        // the measured time.
        d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.f, 0);
        d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, UINT(verts.size()), 0, kN * kN * 2);
    }
    SetMsPerPass(state);
    vb->Release();
    ib->Release();
}

void BM_f_SphereTwentyTimes(benchmark::State& state) {
    Bench b(int(state.range(0)));
    IDirect3DDevice8* d = b.device;
    d->SetRenderTarget(b.targetSurface, b.depth);
    // The demo's globe: 17 rings by 33 segments, 1024 triangles, filling half the target.
    struct V {
        float x, y, z;
        D3DCOLOR c;
    };
    std::vector<V> verts;
    // Each ring repeats its first vertex at the seam, giving 17 * 33 = 561 vertices. The 16 * 32 *
    // 2 = 1024 triangles include one in each quad touching a pole that collapses to practically no
    // area.
    const int rings = 16, segs = 32;
    for (int r = 0; r <= rings; ++r)
        for (int s = 0; s <= segs; ++s) {
            float th = 3.14159265f * float(r) / rings, ph = 6.2831853f * float(s) / segs;
            float x = std::sin(th) * std::cos(ph), y = std::cos(th),
                  z = std::sin(th) * std::sin(ph);
            // The radius of 0.5 in clip space makes the sphere 256 pixels across, with depth from
            // 0.25 to 0.75. The colour terms stay within 0 to 254, so they fit a byte.
            verts.push_back({0.5f * x, 0.5f * y, 0.5f + 0.25f * z,
                             D3DCOLOR_XRGB(int(127 + 127 * x), int(127 + 127 * y), 200)});
        }
    std::vector<uint16_t> idx;
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segs; ++s) {
            uint16_t a = uint16_t(r * (segs + 1) + s), b2 = uint16_t(a + 1),
                     c = uint16_t(a + segs + 1), e = uint16_t(c + 1);
            idx.insert(idx.end(), {a, c, b2, b2, c, e});
        }
    IDirect3DVertexBuffer8* vb = nullptr;
    IDirect3DIndexBuffer8* ib = nullptr;
    d->CreateVertexBuffer(UINT(verts.size() * sizeof(V)), 0, 0, D3DPOOL_MANAGED, &vb);
    d->CreateIndexBuffer(UINT(idx.size() * 2), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib);
    BYTE* p = nullptr;
    vb->Lock(0, 0, &p, 0);
    std::memcpy(p, verts.data(), verts.size() * sizeof(V));
    vb->Unlock();
    ib->Lock(0, 0, &p, 0);
    std::memcpy(p, idx.data(), idx.size() * 2);
    ib->Unlock();
    d->SetStreamSource(0, vb, sizeof(V));
    d->SetIndices(ib, 0);
    // Position and colour make 16 bytes, the size of V. The buffer was created with FVF 0, so this
    // call alone tells the device the layout.
    d->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    for (auto _ : state) {
        d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.f, 0);
        // Depth is cleared once for all 20 draws. The default comparison is less-or-equal, so the
        // later draws pass again on the visible surface and are rejected where it hides the far
        // side.
        for (int i = 0; i < 20; ++i)
            d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, UINT(verts.size()), 0, 1024);
    }
    SetMsPerPass(state);
    vb->Release();
    ib->Release();
}

// The argument reaches a workload as state.range(0). Real time is needed because the drawing may
// run on other threads, whose work the CPU time of the calling thread would leave out.
void Threads(benchmark::internal::Benchmark* b) {
    b->ArgName("threads")->Arg(1)->Arg(2)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_a_TextureCopy)->Apply(Threads);
BENCHMARK(BM_b_BlendSrcColorOne)->Apply(Threads);
BENCHMARK(BM_c_ShaderQuad)->Apply(Threads);
BENCHMARK(BM_d_FourStageAdd)->Apply(Threads);
BENCHMARK(BM_e_DepthOnlyGrid)->Apply(Threads);
BENCHMARK(BM_f_SphereTwentyTimes)->Apply(Threads);
BENCHMARK(BM_g_LinearRotated)->Apply(Threads);
// The sampler runs take no thread argument: SamplerOnly fixes the count at 1 and does not read
// state.range.
BENCHMARK(BM_sampler_linear_rotated)->Name("sampler/linear_rotated")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sampler_linear_upright)->Name("sampler/linear_upright")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sampler_point)->Name("sampler/point")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sampler_point_upright)->Name("sampler/point_upright")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
