// Feeds arbitrary token streams to both shader decoders; whatever they accept is also run,
// so that a stream the validation lets through can never make the engines misbehave later. A
// pixel program's kernels must also give the bytes of its instruction-by-instruction path.
#include "ps_program.h"
#include "shader_engine.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Turns the fuzzer's bytes into DWORD tokens and offers the same stream to the vertex and the
// pixel decoder. An accepted program runs on fixed inputs, so a failure depends on the token
// stream alone. FixedSampler stands in for textures with results computed from the coordinates and
// the stage. Broken expectations trap, which the fuzzer records as a crash.
class FixedSampler : public bwd3d::TextureSampler {
  public:
    void Sample(int stage, const float* u, const float* v, uint32_t,
                float (*out)[bwd3d::kLanes]) const override {
        for (int l = 0; l < bwd3d::kLanes; ++l) {
            // Reads every coordinate it is given, as the real sampler does.
            out[0][l] = u[l] * 0.5f;
            out[1][l] = v[l] * 0.5f;
            out[2][l] = float(stage) * 0.125f;
            out[3][l] = 1.0f;
        }
    }
    void BumpEnv(int, float mat[4], float* lscale, float* loffset) const override {
        mat[0] = 0.5f, mat[1] = -0.25f, mat[2] = 0.25f, mat[3] = 1.0f;
        *lscale = 2.0f;
        *loffset = -0.5f;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Rounds down to whole tokens: 10 bytes give 2 tokens and the last 2 bytes are ignored.
    std::vector<DWORD> tokens(size / sizeof(DWORD));
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!tokens.empty()) std::memcpy(tokens.data(), data, tokens.size() * sizeof(DWORD));

    if (auto vs = bwd3d::CreateVertexProgram(tokens.data(), tokens.size(), nullptr)) {
        float c[96][4];
        // Constants run from -12 (register 0, x) to 14.75 (register 95, w), so both signs occur.
        for (int r = 0; r < 96; ++r)
            for (int k = 0; k < 4; ++k)
                c[r][k] = float(r - 48) * 0.25f + float(k);
        bwd3d::VertexInput in[3];
        for (int i = 0; i < 3; ++i)
            for (int r = 0; r < 16; ++r)
                for (int k = 0; k < 4; ++k)
                    in[i].v[r][k] = float(i * 16 + r) * 0.5f - float(k);
        bwd3d::VertexOutput out[3] = {};
        vs->Run(c, in, out, 3);
        size_t count = 0;
        vs->Tokens(&count);
        // A program cannot hold more tokens than it was decoded from.
        if (count > tokens.size()) __builtin_trap();
    }
    if (auto ps = bwd3d::CreatePixelProgram(tokens.data(), tokens.size(), nullptr)) {
        float c[8][4];
        for (int r = 0; r < 8; ++r)
            for (int k = 0; k < 4; ++k)
                c[r][k] = float(r) * 0.375f - float(k);
        bwd3d::PixelBlock block;
        for (int n = 0; n < 8; ++n)
            for (int k = 0; k < 4; ++k)
                for (int l = 0; l < bwd3d::kLanes; ++l)
                    block.tex[n][k][l] = float(l - 8) * 0.125f + float(n + k) * 0.25f;
        // The remainder by 5 keeps colours between 0 and 1 in steps of a quarter.
        for (int n = 0; n < 2; ++n)
            for (int k = 0; k < 4; ++k)
                for (int l = 0; l < bwd3d::kLanes; ++l)
                    block.color[n][k][l] = float((l + n + k) % 5) * 0.25f;
        // Output that a program leaves unwritten must still have a defined value, because the
        // whole array is compared below.
        std::memset(block.out, 0, sizeof block.out);
        block.live = 0xFFFF;
        FixedSampler sampler;
        // Copied before Run, which writes its results into the block, so that both paths start
        // from the same state.
        bwd3d::PixelBlock general = block;
        ps->Run(c, block, sampler);
        // The cast is unchecked: it relies on CreatePixelProgram returning a ps::Program.
        static_cast<const bwd3d::ps::Program&>(*ps).RunGeneral(c, general, sampler);
        // Compares bits, not float values, so 0.0 against -0.0 counts as a difference. The live
        // mask must agree too.
        if (std::memcmp(block.out, general.out, sizeof block.out) != 0 ||
            block.live != general.live)
            __builtin_trap();
        size_t count = 0;
        ps->Tokens(&count);
        if (count > tokens.size()) __builtin_trap();
    }
    return 0;
}
