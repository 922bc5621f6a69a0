// The output merge alone, block by block over a 512 by 512 target, as the rasteriser calls
// it: depth on D24S8 and D16 (quantise, early test and write; the plane test and write, apart
// and in one call, passing or failing), colour writes without blending and with the demo's and
// the usual blends, partly covered blocks, and the alpha test.
// Counter: Mpix/s (16 pixels a block, every lane of the target once per iteration).
#include "format.h"
#include "output_merge.h"
#include "state.h"
#include "surface.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using namespace bwd3d;

constexpr int kSize = 512;

std::unique_ptr<Surface> MakeSurface(D3DFORMAT format) {
    auto s = std::make_unique<Surface>(nullptr, kSize, kSize, format, 0, D3DPOOL_DEFAULT, nullptr);
    uint32_t seed = 99;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < s->Pitch(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            s->Row(y)[x] = uint8_t(seed >> 24);
        }
    return s;
}

// A block's shader output: colours spread over [-0.1, 1.1] so that saturation has work.
struct Colours {
    float out[4][kLanes];
    Colours() {
        uint32_t seed = 7;
        for (auto& ch : out)
            for (float& v : ch) {
                seed = seed * 1664525u + 1013904223u;
                v = -0.1f + 1.2f * float(seed >> 8) / float(1u << 24);
            }
    }
};

// Render states as a draw would have them, with depth and blending off.
std::unique_ptr<DeviceState> States() {
    auto st = std::make_unique<DeviceState>();
    DWORD* rs = st->rs;
    rs[D3DRS_ZENABLE] = D3DZB_FALSE;
    rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_STENCILMASK] = rs[D3DRS_STENCILWRITEMASK] = 0xff;
    rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
    rs[D3DRS_COLORWRITEENABLE] = 0xf;
    return st;
}

void SetPixels(benchmark::State& state) {
    state.counters["Mpix/s"] = benchmark::Counter(
        double(kSize) * kSize * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Quantise, test and write the depths of every block; the plane is the same each pass, so
// after the first every lane passes LESSEQUAL and is written again.
void DepthPass(benchmark::State& state, D3DFORMAT format) {
    auto depth = MakeSurface(format);
    auto st = States();
    st->rs[D3DRS_ZENABLE] = D3DZB_TRUE;
    st->rs[D3DRS_ZWRITEENABLE] = TRUE;
    const MergeState m = BuildMergeState(*st, nullptr, depth.get());
    for (auto _ : state) {
        for (int by = 0; by < kSize; by += 4)
            for (int bx = 0; bx < kSize; bx += 4) {
                float z[kLanes];
                for (int i = 0; i < kLanes; ++i)
                    z[i] = 0.25f + float(bx + (i & 3) + by + (i >> 2)) / (4.f * kSize);
                uint32_t zi[kLanes];
                QuantiseDepth(m, z, zi);
                uint32_t mask = EarlyDepthTest(m, bx, by, zi, 0xffff);
                benchmark::DoNotOptimize(DepthStencil(m, bx, by, zi, mask));
            }
    }
    SetPixels(state);
}

// TestDepthPlane then the write, as the rasteriser runs a depth-tested draw, over a plane
// that slopes across the target. With `reject` the plane lies behind what the buffer holds
// and every lane fails; with `partial` the blocks carry triangle-edge masks.
// With `fused` the two go through TestWriteDepthPlane in one call.
void DepthPlanePass(benchmark::State& state, D3DFORMAT format, bool reject, bool partial,
                    bool fused = false) {
    auto depth = MakeSurface(format);
    auto st = States();
    st->rs[D3DRS_ZENABLE] = D3DZB_TRUE;
    st->rs[D3DRS_ZWRITEENABLE] = TRUE;
    const MergeState m = BuildMergeState(*st, nullptr, depth.get());
    const float zdx = 1.f / (4.f * kSize), zdy = 1.f / (4.f * kSize);
    const float z0 = reject ? 0.75f : 0.25f;
    static const uint32_t kEdges[8] = {0x8cef, 0xffff, 0x0137, 0xfec8,
                                       0x7310, 0x137f, 0xf000, 0x0ff0};
    auto pass = [&] {
        int k = 0;
        for (int by = 0; by < kSize; by += 4)
            for (int bx = 0; bx < kSize; bx += 4) {
                const uint32_t mask = partial ? kEdges[k++ & 7] : 0xffffu;
                if (fused) {
                    benchmark::DoNotOptimize(TestWriteDepthPlane(m, z0, zdx, zdy, float(bx) - 0.5f,
                                                                 float(by) - 0.5f, bx, by, mask));
                    continue;
                }
                uint32_t zi[kLanes];
                uint32_t live = TestDepthPlane(m, z0, zdx, zdy, float(bx) - 0.5f, float(by) - 0.5f,
                                               bx, by, mask, zi);
                if (live) live = DepthStencil(m, bx, by, zi, live);
                benchmark::DoNotOptimize(live);
            }
    };
    if (reject) {
        // Nearer depths first, so that the plane behind them fails everywhere.
        const MergeState front = BuildMergeState(*st, nullptr, depth.get());
        for (int by = 0; by < kSize; by += 4)
            for (int bx = 0; bx < kSize; bx += 4) {
                uint32_t zi[kLanes];
                TestDepthPlane(front, 0.f, 0.f, 0.f, 0.f, 0.f, bx, by, 0xffff, zi);
                DepthStencil(front, bx, by, zi, 0xffff);
            }
    }
    for (auto _ : state)
        pass();
    SetPixels(state);
}

void BM_DepthPlaneD24S8(benchmark::State& state) {
    DepthPlanePass(state, D3DFMT_D24S8, false, false);
}
void BM_DepthPlaneD16(benchmark::State& state) {
    DepthPlanePass(state, D3DFMT_D16, false, false);
}
void BM_DepthPlaneD24S8Partial(benchmark::State& state) {
    DepthPlanePass(state, D3DFMT_D24S8, false, true);
}
void BM_DepthPlaneD24S8Reject(benchmark::State& state) {
    DepthPlanePass(state, D3DFMT_D24S8, true, false);
}

void BM_DepthPlaneFusedD24S8(benchmark::State& state) {
    DepthPlanePass(state, D3DFMT_D24S8, false, false, true);
}
void BM_DepthPlaneFusedD16(benchmark::State& state) {
    DepthPlanePass(state, D3DFMT_D16, false, false, true);
}
void BM_DepthPlaneFusedD24S8Partial(benchmark::State& state) {
    DepthPlanePass(state, D3DFMT_D24S8, false, true, true);
}
void BM_DepthPlaneFusedD24S8Reject(benchmark::State& state) {
    DepthPlanePass(state, D3DFMT_D24S8, true, false, true);
}

void BM_DepthD24S8(benchmark::State& state) {
    DepthPass(state, D3DFMT_D24S8);
}
void BM_DepthD16(benchmark::State& state) {
    DepthPass(state, D3DFMT_D16);
}

// WriteColor over every block; `partial` uses a fixed set of triangle-edge masks instead of
// whole blocks.
void ColourPass(benchmark::State& state, bool blend, DWORD src, DWORD dst, DWORD writeMask,
                bool partial) {
    auto target = MakeSurface(D3DFMT_A8R8G8B8);
    auto st = States();
    st->rs[D3DRS_ALPHABLENDENABLE] = blend;
    st->rs[D3DRS_SRCBLEND] = src;
    st->rs[D3DRS_DESTBLEND] = dst;
    st->rs[D3DRS_COLORWRITEENABLE] = writeMask;
    const MergeState m = BuildMergeState(*st, target.get(), nullptr);
    Colours c;
    static const uint32_t kEdges[8] = {0x8cef, 0xffff, 0x0137, 0xfec8,
                                       0x7310, 0x137f, 0xf000, 0x0ff0};
    for (auto _ : state) {
        int k = 0;
        for (int by = 0; by < kSize; by += 4)
            for (int bx = 0; bx < kSize; bx += 4)
                WriteColor(m, bx, by, c.out, partial ? kEdges[k++ & 7] : 0xffffu);
        benchmark::ClobberMemory();
    }
    SetPixels(state);
}

void BM_WriteNoBlend(benchmark::State& state) {
    ColourPass(state, false, D3DBLEND_ONE, D3DBLEND_ZERO, 0xf, false);
}
void BM_WriteNoBlendPartial(benchmark::State& state) {
    ColourPass(state, false, D3DBLEND_ONE, D3DBLEND_ZERO, 0xf, true);
}
void BM_WriteMaskedRgb(benchmark::State& state) {
    ColourPass(state, false, D3DBLEND_ONE, D3DBLEND_ZERO, 0x7, false);
}
void BM_BlendSrcColorOne(benchmark::State& state) {
    ColourPass(state, true, D3DBLEND_SRCCOLOR, D3DBLEND_ONE, 0xf, false);
}
void BM_BlendSrcColorOnePartial(benchmark::State& state) {
    ColourPass(state, true, D3DBLEND_SRCCOLOR, D3DBLEND_ONE, 0xf, true);
}
void BM_BlendOneOne(benchmark::State& state) {
    ColourPass(state, true, D3DBLEND_ONE, D3DBLEND_ONE, 0xf, false);
}
void BM_BlendSrcAlphaInvSrcAlpha(benchmark::State& state) {
    ColourPass(state, true, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, 0xf, false);
}
void BM_BlendDestColorZero(benchmark::State& state) { // no block form of its own
    ColourPass(state, true, D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, 0xf, false);
}

void BM_AlphaTestGreater(benchmark::State& state) {
    auto st = States();
    st->rs[D3DRS_ALPHATESTENABLE] = TRUE;
    st->rs[D3DRS_ALPHAFUNC] = D3DCMP_GREATER;
    st->rs[D3DRS_ALPHAREF] = 0x80;
    const MergeState m = BuildMergeState(*st, nullptr, nullptr);
    Colours c;
    for (auto _ : state) {
        uint32_t sum = 0;
        for (int b = 0; b < kSize * kSize / kLanes; ++b)
            sum += AlphaTest(m, c.out, 0xffffu ^ uint32_t(b & 0xff));
        benchmark::DoNotOptimize(sum);
    }
    SetPixels(state);
}

BENCHMARK(BM_DepthD24S8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DepthD16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DepthPlaneD24S8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DepthPlaneD16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DepthPlaneD24S8Partial)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DepthPlaneD24S8Reject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DepthPlaneFusedD24S8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DepthPlaneFusedD16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DepthPlaneFusedD24S8Partial)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DepthPlaneFusedD24S8Reject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteNoBlend)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteNoBlendPartial)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteMaskedRgb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendSrcColorOne)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendSrcColorOnePartial)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendOneOne)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendSrcAlphaInvSrcAlpha)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendDestColorZero)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlphaTestGreater)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
