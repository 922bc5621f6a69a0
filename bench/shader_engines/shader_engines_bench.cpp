// Throughput of the shader engines alone, with a sampler that only stores its result: what the
// engines themselves add to every block of pixels and every batch of vertices.
#include "shader_engine.h"
#include "shader_tokens.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace tok;

namespace {

// Stands in for real textures: each stage returns a constant block, whatever the coordinates or
// the live mask. Nothing changes after construction, so every iteration sees the same input.
class FillSampler : public bwd3d::TextureSampler {
  public:
    FillSampler() {
        for (int stage = 0; stage < 8; ++stage)
            for (int k = 0; k < 4; ++k)
                for (int l = 0; l < bwd3d::kLanes; ++l)
                    texels_[stage][k][l] = float(l + k + stage) / 32;
    }
    // Only the store of the result, so that the figures are the engine's own.
    void Sample(int stage, const float*, const float*, uint32_t,
                float (*out)[bwd3d::kLanes]) const override {
        std::memcpy(out, texels_[stage], sizeof texels_[stage]);
    }
    // Identity matrix, luminance scale 1 and offset 0, the values that leave a bump lookup
    // unaltered.
    void BumpEnv(int, float mat[4], float* lscale, float* loffset) const override {
        mat[0] = mat[3] = 1, mat[1] = mat[2] = 0;
        *lscale = 1, *loffset = 0;
    }

  private:
    // Indexed by stage, channel and lane. The stage is used as it comes, so it must lie in 0 to 7.
    float texels_[8][4][bwd3d::kLanes];
};

// Compiles the tokens once, outside the timed loop, then runs the program over one block again and
// again. A null program means the tokens were refused, and the run is reported as skipped.
void RunPixels(benchmark::State& state, const std::vector<DWORD>& tokens) {
    auto program = bwd3d::CreatePixelProgram(tokens.data(), tokens.size(), nullptr);
    if (!program) {
        state.SkipWithError("program refused");
        return;
    }
    bwd3d::PixelBlock block{};
    for (int n = 0; n < 8; ++n)
        for (int k = 0; k < 4; ++k)
            for (int l = 0; l < bwd3d::kLanes; ++l)
                block.tex[n][k][l] = float(l) / 16;
    for (int k = 0; k < 4; ++k)
        for (int l = 0; l < bwd3d::kLanes; ++l)
            block.color[0][k][l] = block.color[1][k][l] = 0.5f;
    // Only c0 and c1 have values, the rest being zero; a program that reads further constants
    // needs them added here.
    float c[8][4] = {{0.5f, 0.25f, 1, 1}, {0.9f, 0.7f, 0.35f, 1}};
    FillSampler sampler;
    for (auto _ : state) {
        // The block is reused, so the mask is set afresh and no run depends on what the previous
        // one left in it.
        block.live = 0xFFFF;
        program->Run(c, block, sampler);
        benchmark::DoNotOptimize(block.out);
    }
    // One iteration counts as kLanes pixels: with 16 lanes, a million iterations per second are 16
    // Mpixels/s.
    state.counters["Mpixels/s"] = benchmark::Counter(
        double(state.iterations()) * bwd3d::kLanes / 1e6, benchmark::Counter::kIsRate);
}

// Workload (c) of the device benchmarks: three textures combined with a mad.
void BM_PixelThreeTexturesMad(benchmark::State& state) {
    RunPixels(state, Ps({{D3DSIO_TEX, Dst(T(0))},
                         {D3DSIO_TEX, Dst(T(1))},
                         {D3DSIO_TEX, Dst(T(2))},
                         {D3DSIO_MAD, Dst(R(0)), Src(T(0)), Src(T(1)), Src(T(2))}}));
}
BENCHMARK(BM_PixelThreeTexturesMad);

// The demo's burn pass as the compiler writes it.
void BM_PixelBurn(benchmark::State& state) {
    // Blends c1 towards c0 by t2, scales by t0 and adds t1 * t2 * t2. For lane 8 of channel 0 the
    // samples are 0.25, 0.28125 and 0.3125: the blend gives 0.775, the added term about 0.027, and
    // the result is about 0.221.
    RunPixels(state, Ps({{D3DSIO_TEX, Dst(T(0))},
                         {D3DSIO_TEX, Dst(T(1))},
                         {D3DSIO_TEX, Dst(T(2))},
                         {D3DSIO_LRP, Dst(R(0)), Src(T(2)), Src(C(0)), Src(C(1))},
                         {D3DSIO_MUL, Dst(R(1)), Src(T(2)), Src(T(2))},
                         {D3DSIO_MUL, Dst(R(1)), Src(T(1)), Src(R(1))},
                         {D3DSIO_MAD, Dst(R(0), kAll, kSat), Src(T(0)), Src(R(0)), Src(R(1))}}));
}
BENCHMARK(BM_PixelBurn);

// Eight arithmetic slots with modifiers and a co-issued pair: the dispatch-heavy end.
void BM_PixelEightModifiedSlots(benchmark::State& state) {
    // Nine arithmetic instructions fill eight slots, because the MOV is issued together with the
    // DP3: one writes colour, the other alpha. In the first MUL a sample of 0.25 becomes -0.5
    // through the sign modifier, -0.25 after v0 = 0.5, and -0.5 after the doubling.
    RunPixels(state,
              Ps({{D3DSIO_TEX, Dst(T(0))},
                  {D3DSIO_MUL, Dst(R(0), kAll, kX2), Src(T(0), kNoSwz, D3DSPSM_SIGN), Src(V(0))},
                  {D3DSIO_ADD, Dst(R(1)), Src(R(0)), Src(C(0), kNoSwz, D3DSPSM_NEG)},
                  {D3DSIO_DP3, Dst(R(1), kRgb, kSat), Src(R(1)), Src(V(1), kNoSwz, D3DSPSM_BIAS)},
                  {D3DSIO_MOV | D3DSI_COISSUE, Dst(R(1), kW), Src(T(0), D3DSP_REPLICATEBLUE)},
                  {D3DSIO_LRP, Dst(R(0)), Src(R(1), D3DSP_REPLICATEALPHA), Src(R(0)), Src(V(0))},
                  {D3DSIO_MAD, Dst(R(0), kAll, kD2), Src(R(0)), Src(R(1)), Src(C(1))},
                  {D3DSIO_SUB, Dst(R(1)), Src(V(1), kNoSwz, D3DSPSM_COMP), Src(R(0))},
                  {D3DSIO_CND, Dst(R(0)), Src(R(0), D3DSP_REPLICATEALPHA), Src(R(1)), Src(V(0))},
                  {D3DSIO_MUL, Dst(R(0), kAll, kSat), Src(R(0)), Src(C(0))}}));
}
BENCHMARK(BM_PixelEightModifiedSlots);

// A transform with texture coordinates and colour, over a batch of vertices.
void BM_VertexTransform(benchmark::State& state) {
    // The matrix product takes c0 to c3, which is why the other constants start at c4. The DP3
    // writes only r0.x, so the colour must read it replicated to all four components.
    auto tokens = Vs({{D3DSIO_M4x4, Dst(OPos()), Src(V(0)), Src(C(0))},
                      {D3DSIO_MOV, Dst(OT(0), kX | kY), Src(V(7))},
                      {D3DSIO_MAD, Dst(OT(1), kX | kY), Src(V(7)), Src(C(4)), Src(C(5))},
                      {D3DSIO_DP3, Dst(R(0), kX), Src(V(3)), Src(C(6))},
                      {D3DSIO_MUL, Dst(OD(0)), Src(R(0), Swz(0, 0, 0, 0)), Src(C(7))}});
    auto program = bwd3d::CreateVertexProgram(tokens.data(), tokens.size(), nullptr);
    if (!program) {
        state.SkipWithError("program refused");
        return;
    }
    const int count = int(state.range(0));
    std::vector<bwd3d::VertexInput> in(static_cast<size_t>(count));
    std::vector<bwd3d::VertexOutput> out(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        for (int r = 0; r < 16; ++r)
            for (int k = 0; k < 4; ++k)
                in[size_t(i)].v[r][k] = float(i % 97) * 0.01f + float(k);
    // All 96 registers are filled, so the program's reads of c0 to c7 find nonzero values beyond
    // c0.x.
    float c[96][4] = {};
    for (int r = 0; r < 96; ++r)
        for (int k = 0; k < 4; ++k)
            c[r][k] = float(r + k) * 0.125f;
    for (auto _ : state) {
        // The whole batch goes through in one call, so the cost of entering the engine is spread
        // over `count` vertices.
        program->Run(c, in.data(), out.data(), count);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["Mvertices/s"] =
        benchmark::Counter(double(state.iterations()) * count / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VertexTransform)->Arg(10000);

} // namespace

BENCHMARK_MAIN();
