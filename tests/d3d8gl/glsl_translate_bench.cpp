// What creating a shader costs on the GL device: the translation to GLSL (once per shader, at
// creation) and the driver's compile and link of a translated pair, for a typical transform
// and lighting vertex program and a bump-mapped pixel program.
#include "gl_context.h"
#include "gl_program.h"
#include "glsl_translate.h"
#include "shader_tokens.h"

#include <benchmark/benchmark.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

using namespace tok;

namespace {

// Lays one instruction out as the token stream has it: the opcode token, then the parameter tokens
// in the order given. The results are what Vs and Ps take as their list of instructions.
std::vector<DWORD> I(DWORD opcode, std::initializer_list<DWORD> params) {
    std::vector<DWORD> v{opcode};
    v.insert(v.end(), params.begin(), params.end());
    return v;
}

// Built on the first call and kept in a function-local static, so the returned reference stays
// good until the program ends. The benchmarks call this before their loops, so assembling the
// tokens is not part of the measured time.
const std::vector<DWORD>& VertexTokens() {
    static const auto t =
        Vs({I(D3DSIO_M4x4, {Dst(OPos()), Src(V(0)), Src(C(0))}),
            I(D3DSIO_M3x3, {Dst(R(0), kRgb), Src(V(1)), Src(C(4))}),
            I(D3DSIO_DP3, {Dst(R(1), kX), Src(R(0)), Src(C(8))}),
            I(D3DSIO_DP3, {Dst(R(1), kY), Src(R(0)), Src(C(9))}),
            I(D3DSIO_MOV, {Dst(R(1), kW), Src(C(10))}), I(D3DSIO_LIT, {Dst(R(2)), Src(R(1))}),
            I(D3DSIO_MAD, {Dst(OD(0)), Src(R(2), Swz(1, 1, 1, 1)), Src(C(11)), Src(C(12))}),
            I(D3DSIO_MUL, {Dst(OD(1)), Src(R(2), Swz(2, 2, 2, 2)), Src(C(13))}),
            I(D3DSIO_MOV, {Dst(A0(), kX), Src(V(2), Swz(3, 3, 3, 3))}),
            I(D3DSIO_ADD, {Dst(OT(0)), Src(V(2)), SrcRel(20)}),
            I(D3DSIO_DP4, {Dst(OFog(), kX), Src(V(0)), Src(C(3))})});
    return t;
}

// Order matters in this program: TEXBEM on t1 reads t0, which the TEX before it has loaded, and
// the texture instructions come before the arithmetic. The last MOV is co-issued with the MAD: one
// writes r0's alpha, the other its colour.
const std::vector<DWORD>& PixelTokens() {
    static const auto t =
        Ps({I(D3DSIO_TEX, {Dst(T(0))}), I(D3DSIO_TEXBEM, {Dst(T(1)), Src(T(0))}),
            I(D3DSIO_TEX, {Dst(T(2))}), I(D3DSIO_MUL, {Dst(R(0)), Src(T(1)), Src(V(0))}),
            I(D3DSIO_DP3, {Dst(R(1), kAll, kSat), Src(T(2), kNoSwz, D3DSPSM_SIGN),
                           Src(C(0), kNoSwz, D3DSPSM_SIGN)}),
            I(D3DSIO_MAD, {Dst(R(0), kRgb, kX2), Src(R(0)), Src(R(1)), Src(V(1))}),
            I(D3DSIO_MOV | D3DSI_COISSUE, {Dst(R(0), kW), Src(T(1))})});
    return t;
}

void BM_TranslateVertexShader(benchmark::State& state) {
    const auto& t = VertexTokens();
    for (auto _ : state) {
        // A new result each time round, so that every iteration fills an empty shader instead of
        // reusing strings the last one had allocated.
        bwd3d::gl::GlslShader out;
        benchmark::DoNotOptimize(
            bwd3d::gl::TranslateVertexShader(t.data(), t.size(), &out, nullptr));
        benchmark::DoNotOptimize(out.source.data());
    }
}
BENCHMARK(BM_TranslateVertexShader);

void BM_TranslatePixelShader(benchmark::State& state) {
    const auto& t = PixelTokens();
    for (auto _ : state) {
        bwd3d::gl::GlslShader out;
        benchmark::DoNotOptimize(
            bwd3d::gl::TranslatePixelShader(t.data(), t.size(), &out, nullptr));
        benchmark::DoNotOptimize(out.source.data());
    }
}
BENCHMARK(BM_TranslatePixelShader);

// The driver's part: compile and link of the pair (llvmpipe here, a GPU driver elsewhere).
void BM_CompileAndLinkPair(benchmark::State& state) {
    std::string error;
    // Static, because the benchmark library may call this function several times while it settles
    // on an iteration count; the context is made only once.
    static auto ctx = bwd3d::gl::HeadlessContext::Create(3, 3, &error);
    if (!ctx) {
        state.SkipWithError(("no OpenGL 3.3 context: " + error).c_str());
        return;
    }
    bwd3d::gl::GlslShader vs, ps;
    // Both translations are done ahead of the loop, so that Link alone is timed.
    bwd3d::gl::TranslateVertexShader(VertexTokens().data(), VertexTokens().size(), &vs, nullptr);
    bwd3d::gl::TranslatePixelShader(PixelTokens().data(), PixelTokens().size(), &ps, nullptr);
    state.SetLabel(ctx->Renderer());
    for (auto _ : state) {
        std::string log;
        auto program = bwd3d::gl::GlslProgram::Link(vs.source, ps.source, &log);
        if (!program) {
            state.SkipWithError(log.c_str());
            return;
        }
        // The program goes out of scope here, so the cost of destroying it is counted in each
        // iteration too.
        benchmark::DoNotOptimize(program->Id());
    }
}
BENCHMARK(BM_CompileAndLinkPair)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
