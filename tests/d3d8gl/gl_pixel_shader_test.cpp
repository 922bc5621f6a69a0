// ps.1.0 to 1.3 programs translated to GLSL against the software engine: each row of the table
// shades the same sixteen pixels through both. GL draws one point per pixel into a float
// target (a point's inputs reach its pixel without interpolation), sampling textures whose
// bilinear filtering gives exactly what the software side's sampler computes; the software
// engine runs the same inputs as one block.
#include "demo_shaders.h"
#include "gl_program.h"
#include "gl_rig.h"
#include "glsl_interface.h"
#include "glsl_translate.h"
#include "shader_engine.h"
#include "shader_tokens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace tok;
using bwd3d::kLanes;
using glrig::I;

namespace {

// Arithmetic results lie in [-1, 1] and agree to this (a fused multiply-add rounds once where
// the software engine rounds twice). llvmpipe stays within 6e-8.
constexpr float kArithmeticTolerance = 2e-6f;
// Sampled values go through the driver's bilinear filter, whose weights carry 8 bits on many
// GPUs: 1/512 of a texel step (1/16) here, scaled by up to 4 by later arithmetic (_x4). A
// coordinate off by half a texel moves a value by 1/32, far outside. llvmpipe stays within
// 1.2e-7.
constexpr float kSampledTolerance = 1e-3f;
// Shared by the sampler's clamp and the uploaded textures. Being a power of two, it makes the
// texel centres exact in float: (x + 0.5) / 16 needs no rounding.
constexpr int kTexSize = 16;
// 0.5 / 16 = 0.03125, the centre of the first texel; the last centre is 1 - 0.03125 = 0.96875.
constexpr float kHalfTexel = 0.5f / kTexSize;
constexpr float kKilled = -7.0f; // the target's clear value: r0 never leaves [-1, 1]

// Stage s holds (u, v, (s + 1) / 8, 1 - s / 4) at each texel centre; filtered bilinearly and
// clamped to the edge, it reads (clamp(u), clamp(v), ...) with u, v held within half a texel of
// the edges: a continuous function of the coordinates, so both devices agree everywhere.
class LinearSampler : public bwd3d::TextureSampler {
  public:
    // The unnamed argument is ignored and every lane is filled, whether or not it is still live.
    void Sample(int stage, const float* u, const float* v, uint32_t,
                float (*out)[kLanes]) const override {
        for (int l = 0; l < kLanes; ++l) {
            // Between texel centres, bilinear filtering of a linear ramp gives the coordinate
            // itself. Beyond the outermost centres, clamp-to-edge makes both taps hit the same
            // texel, so the value stays flat: u = 1.2 reads 0.96875, u = -0.2 reads 0.03125 and u
            // = 0.4 reads 0.4.
            out[0][l] = std::clamp(u[l], kHalfTexel, 1 - kHalfTexel);
            out[1][l] = std::clamp(v[l], kHalfTexel, 1 - kHalfTexel);
            // The last two components depend on the stage alone, so a sample taken from the wrong
            // unit shows up: stage 0 gives (0.125, 1), stage 3 gives (0.5, 0.25).
            out[2][l] = float(stage + 1) / 8;
            out[3][l] = 1 - float(stage) / 4;
        }
    }
    // Hands the software engine the same table rows that ExpectAgreement passes to SetBumpEnv for
    // GL.
    void BumpEnv(int stage, float mat[4], float* lscale, float* loffset) const override {
        for (int i = 0; i < 4; ++i)
            mat[i] = kBump[stage][i];
        *lscale = kLum[stage][0];
        *loffset = kLum[stage][1];
    }
    // One matrix per stage. The rows differ, so using another stage's matrix changes the result,
    // and the second and third entries of each row differ, so a transposed matrix does too. The
    // values are multiples of 1/16 and add no rounding of their own.
    static constexpr float kBump[4][4] = {{0.25f, -0.125f, 0.0625f, 0.5f},
                                          {-0.5f, 0.25f, 0.125f, 0.375f},
                                          {0.125f, 0.5f, -0.25f, 0.25f},
                                          {0.375f, 0.0f, 0.25f, -0.125f}};
    // Luminance scale and offset per stage, in that order; BumpEnv and the SetBumpEnv call both
    // index it that way.
    static constexpr float kLum[4][2] = {
        {2.0f, -0.25f}, {0.5f, 0.25f}, {1.5f, 0.0f}, {4.0f, -1.0f}};
};

// The name is a borrowed pointer and must outlive the case: the table uses string literals, the
// demo test a string held by its test parameter. The tokens are owned.
struct PsCase {
    const char* name;
    std::vector<DWORD> tokens;
};

// Like Ps but with 0 as its second argument, the minor version; it builds the ps_1_0 row.
std::vector<DWORD> Ps0(std::initializer_list<std::vector<DWORD>> body) {
    return Ps(body, 0);
}
// For the rows that need ps.1.2: dp4, cmp, texreg2rgb, texm3x3, texdp3 and texdp3tex do not exist
// in ps.1.1.
std::vector<DWORD> Ps2(std::initializer_list<std::vector<DWORD>> body) {
    return Ps(body, 2);
}
std::vector<DWORD> Ps3(std::initializer_list<std::vector<DWORD>> body) {
    return Ps(body, 3);
}

// Ored into the opcode of the second instruction of a pair, which then issues together with the
// one before it. In the rows below the first half writes rgb and the second alpha.
constexpr DWORD kCo = D3DSI_COISSUE;

// Built on the first call and kept for the rest of the process. Each program must leave its result
// in r0, the only register compared. A row's name becomes part of the test's name, so it must be
// unique and made of letters, digits and underscores only.
const std::vector<PsCase>& Cases() {
    static const std::vector<PsCase> cases = {
        // Arithmetic, one operation per row, sources from colours and constants.
        {"mov_v0", Ps({I(D3DSIO_MOV, {Dst(R(0)), Src(V(0))})})},
        {"mov_constant_outside_range_is_clamped", Ps({I(D3DSIO_MOV, {Dst(R(0)), Src(C(1))})})},
        {"add", Ps({I(D3DSIO_ADD, {Dst(R(0)), Src(V(0)), Src(V(1))})})},
        {"sub", Ps({I(D3DSIO_SUB, {Dst(R(0)), Src(V(0)), Src(C(0))})})},
        {"mul", Ps({I(D3DSIO_MUL, {Dst(R(0)), Src(V(0)), Src(C(2))})})},
        {"mad", Ps({I(D3DSIO_MAD, {Dst(R(0)), Src(V(0)), Src(V(1)), Src(C(0))})})},
        {"dp3", Ps({I(D3DSIO_DP3, {Dst(R(0)), Src(V(0), kNoSwz, D3DSPSM_SIGN), Src(C(0))})})},
        {"dp3_into_alpha_and_rgb", Ps({I(D3DSIO_DP3, {Dst(R(0), kW), Src(V(0)), Src(V(1))}),
                                       I(D3DSIO_MOV, {Dst(R(0), kRgb), Src(V(1))})})},
        {"dp4", Ps2({I(D3DSIO_DP4, {Dst(R(0)), Src(V(0)), Src(C(3))})})},
        {"lrp", Ps({I(D3DSIO_LRP, {Dst(R(0)), Src(V(1)), Src(V(0)), Src(C(0))})})},
        {"cnd_on_alpha",
         Ps({I(D3DSIO_MOV, {Dst(R(0)), Src(V(1))}),
             I(D3DSIO_CND, {Dst(R(0)), Src(R(0), Swz(3, 3, 3, 3)), Src(V(0)), Src(C(0))})})},
        {"cnd_reads_alpha_whatever_the_swizzle",
         Ps({I(D3DSIO_MOV, {Dst(R(0)), Src(V(1))}),
             I(D3DSIO_CND, {Dst(R(1)), Src(R(0)), Src(V(0)), Src(C(2))}),
             I(D3DSIO_MOV, {Dst(R(0)), Src(R(1))})})},
        {"cnd_and_cmp_at_their_thresholds", // 0.5 is not above 0.5; 0 is not below 0
         Ps2({Def(5, 0.5f, 0.5f, 0.5f, 0.5f), Def(6, 0, 0, 0, 0),
              I(D3DSIO_CND, {Dst(R(0), kRgb), Src(C(5)), Src(V(0)), Src(V(1))}),
              I(D3DSIO_CMP, {Dst(R(0), kW), Src(C(6)), Src(V(0)), Src(V(1))})})},
        {"cmp",
         Ps2({I(D3DSIO_CMP, {Dst(R(0)), Src(V(0), kNoSwz, D3DSPSM_BIAS), Src(V(1)), Src(C(0))})})},
        // Source modifiers.
        {"neg", Ps({I(D3DSIO_MOV, {Dst(R(0)), Src(V(0), kNoSwz, D3DSPSM_NEG)})})},
        {"bias", Ps({I(D3DSIO_MOV, {Dst(R(0)), Src(V(0), kNoSwz, D3DSPSM_BIAS)})})},
        {"bias_neg", Ps({I(D3DSIO_MOV, {Dst(R(0)), Src(V(0), kNoSwz, D3DSPSM_BIASNEG)})})},
        {"bx2", Ps({I(D3DSIO_MOV, {Dst(R(0)), Src(V(1), kNoSwz, D3DSPSM_SIGN)})})},
        {"bx2_neg", Ps({I(D3DSIO_MOV, {Dst(R(0)), Src(V(1), kNoSwz, D3DSPSM_SIGNNEG)})})},
        {"comp", Ps({I(D3DSIO_MOV, {Dst(R(0)), Src(V(0), kNoSwz, D3DSPSM_COMP)})})},
        {"x2", Ps({I(D3DSIO_MOV, {Dst(R(0)), Src(V(0), kNoSwz, D3DSPSM_X2)})})},
        {"x2_neg", Ps({I(D3DSIO_MOV, {Dst(R(0)), Src(V(0), kNoSwz, D3DSPSM_X2NEG)})})},
        {"modifier_on_clamped_constant",
         Ps({I(D3DSIO_ADD,
               {Dst(R(0)), Src(C(1), kNoSwz, D3DSPSM_SIGN), Src(C(4), kNoSwz, D3DSPSM_BIASNEG)})})},
        // Result modifiers and the [-1, 1] clamp after each instruction.
        {"x2_result", Ps({I(D3DSIO_ADD, {Dst(R(0), kAll, kX2), Src(V(0)), Src(V(1))})})},
        {"x4_result", Ps({I(D3DSIO_MUL, {Dst(R(0), kAll, kX4), Src(V(0)), Src(C(0))})})},
        {"d2_result", Ps({I(D3DSIO_SUB, {Dst(R(0), kAll, kD2), Src(V(0)), Src(C(1))})})},
        {"sat_result", Ps({I(D3DSIO_SUB, {Dst(R(0), kAll, kSat), Src(V(0)), Src(V(1))})})},
        {"sat_and_x4", Ps({I(D3DSIO_MAD, {Dst(R(0), kAll, kSat | kX4), Src(V(0)),
                                          Src(V(1), kNoSwz, D3DSPSM_SIGN), Src(C(0))})})},
        {"clamp_between_instructions",
         Ps({I(D3DSIO_ADD, {Dst(R(1), kAll, kX4), Src(V(0)), Src(V(1))}),
             I(D3DSIO_MUL, {Dst(R(0)), Src(R(1)), Src(C(0))})})},
        // Masks, swizzles, registers.
        {"masks_and_replicate", Ps({I(D3DSIO_MOV, {Dst(R(0), kX | kZ), Src(V(0), Swz(2, 2, 2, 2))}),
                                    I(D3DSIO_MOV, {Dst(R(0), kW), Src(V(1), Swz(3, 3, 3, 3))})})},
        {"swizzle_reads_own_result", Ps({I(D3DSIO_MOV, {Dst(R(0)), Src(V(0))}),
                                         I(D3DSIO_MOV, {Dst(R(0)), Src(R(0), Swz(3, 2, 1, 0))})})},
        {"r1_and_unwritten_r0_components",
         Ps({I(D3DSIO_MUL, {Dst(R(1)), Src(V(0)), Src(V(1))}),
             I(D3DSIO_ADD, {Dst(R(0), kY), Src(R(1)), Src(R(1), Swz(0, 0, 0, 0))})})},
        {"def_constants", Ps({Def(5, 0.5f, -0.25f, 2.0f, -3.0f), Def(6, 0.125f, 0.75f, -0.5f, 1.0f),
                              I(D3DSIO_MAD, {Dst(R(0)), Src(V(0)), Src(C(5)), Src(C(6))})})},
        {"ps_1_0", Ps0({I(D3DSIO_MUL, {Dst(R(0), kAll, kX2), Src(V(0)), Src(V(1))})})},
        {"ps_1_3",
         Ps3({I(D3DSIO_CMP, {Dst(R(0)), Src(V(0), kNoSwz, D3DSPSM_BIAS), Src(C(0)), Src(V(1))})})},
        // Co-issue: both halves read their sources before either writes.
        {"coissue_rgb_alpha", Ps({I(D3DSIO_MUL, {Dst(R(0), kRgb), Src(V(0)), Src(C(2))}),
                                  I(D3DSIO_ADD | kCo, {Dst(R(0), kW), Src(V(1)), Src(C(3))})})},
        {"coissue_second_reads_first_destination",
         Ps({I(D3DSIO_MOV, {Dst(R(0)), Src(V(1))}),
             I(D3DSIO_MUL, {Dst(R(0), kRgb), Src(V(0)), Src(C(2))}),
             I(D3DSIO_ADD | kCo, {Dst(R(0), kW), Src(R(0), Swz(0, 0, 0, 0)), Src(C(3))})})},
        // Texture instructions: each stage's coordinates, sampled or used as values.
        {"tex", Ps({I(D3DSIO_TEX, {Dst(T(0))}), I(D3DSIO_MOV, {Dst(R(0)), Src(T(0))})})},
        {"tex_all_stages_combined",
         Ps({I(D3DSIO_TEX, {Dst(T(0))}), I(D3DSIO_TEX, {Dst(T(1))}), I(D3DSIO_TEX, {Dst(T(2))}),
             I(D3DSIO_TEX, {Dst(T(3))}), I(D3DSIO_MUL, {Dst(R(0)), Src(T(0)), Src(T(1))}),
             I(D3DSIO_MAD, {Dst(R(0)), Src(T(2)), Src(T(3), kNoSwz, D3DSPSM_SIGN), Src(R(0))})})},
        {"texcoord", Ps({I(D3DSIO_TEXCOORD, {Dst(T(1))}), I(D3DSIO_MOV, {Dst(R(0)), Src(T(1))})})},
        {"texkill", Ps({I(D3DSIO_TEXKILL, {Dst(T(2))}), I(D3DSIO_MOV, {Dst(R(0)), Src(V(0))})})},
        {"texbem", Ps({I(D3DSIO_TEX, {Dst(T(0))}), I(D3DSIO_TEXBEM, {Dst(T(1)), Src(T(0))}),
                       I(D3DSIO_MOV, {Dst(R(0)), Src(T(1))})})},
        {"texbem_bx2_source", Ps({I(D3DSIO_TEX, {Dst(T(0))}),
                                  I(D3DSIO_TEXBEM, {Dst(T(2)), Src(T(0), kNoSwz, D3DSPSM_SIGN)}),
                                  I(D3DSIO_MOV, {Dst(R(0)), Src(T(2))})})},
        {"texbeml", Ps({I(D3DSIO_TEX, {Dst(T(1))}), I(D3DSIO_TEXBEML, {Dst(T(3)), Src(T(1))}),
                        I(D3DSIO_MOV, {Dst(R(0)), Src(T(3))})})},
        {"texreg2ar",
         Ps({I(D3DSIO_TEXCOORD, {Dst(T(0))}), I(D3DSIO_TEXREG2AR, {Dst(T(1)), Src(T(0))}),
             I(D3DSIO_MOV, {Dst(R(0)), Src(T(1))})})},
        {"texreg2gb",
         Ps({I(D3DSIO_TEXCOORD, {Dst(T(0))}), I(D3DSIO_TEXREG2GB, {Dst(T(2)), Src(T(0))}),
             I(D3DSIO_MOV, {Dst(R(0)), Src(T(2))})})},
        {"texreg2rgb",
         Ps2({I(D3DSIO_TEXCOORD, {Dst(T(0))}), I(D3DSIO_TEXREG2RGB, {Dst(T(3)), Src(T(0))}),
              I(D3DSIO_MOV, {Dst(R(0)), Src(T(3))})})},
        {"texm3x2pad_texm3x2tex",
         Ps({I(D3DSIO_TEXCOORD, {Dst(T(0))}), I(D3DSIO_TEXM3x2PAD, {Dst(T(1)), Src(T(0))}),
             I(D3DSIO_TEXM3x2TEX, {Dst(T(2)), Src(T(0))}), I(D3DSIO_MOV, {Dst(R(0)), Src(T(2))})})},
        {"texm3x3pad_texm3x3tex",
         Ps({I(D3DSIO_TEX, {Dst(T(0))}),
             I(D3DSIO_TEXM3x3PAD, {Dst(T(1)), Src(T(0), kNoSwz, D3DSPSM_SIGN)}),
             I(D3DSIO_TEXM3x3PAD, {Dst(T(2)), Src(T(0), kNoSwz, D3DSPSM_SIGN)}),
             I(D3DSIO_TEXM3x3TEX, {Dst(T(3)), Src(T(0), kNoSwz, D3DSPSM_SIGN)}),
             I(D3DSIO_MOV, {Dst(R(0)), Src(T(3))})})},
        {"texm3x3spec",
         Ps({I(D3DSIO_TEXCOORD, {Dst(T(0))}), I(D3DSIO_TEXM3x3PAD, {Dst(T(1)), Src(T(0))}),
             I(D3DSIO_TEXM3x3PAD, {Dst(T(2)), Src(T(0))}),
             I(D3DSIO_TEXM3x3SPEC, {Dst(T(3)), Src(T(0)), Src(C(3))}),
             I(D3DSIO_MOV, {Dst(R(0)), Src(T(3))})})},
        {"texm3x3vspec",
         Ps({I(D3DSIO_TEXCOORD, {Dst(T(0))}), I(D3DSIO_TEXM3x3PAD, {Dst(T(1)), Src(T(0))}),
             I(D3DSIO_TEXM3x3PAD, {Dst(T(2)), Src(T(0))}),
             I(D3DSIO_TEXM3x3VSPEC, {Dst(T(3)), Src(T(0))}),
             I(D3DSIO_MOV, {Dst(R(0)), Src(T(3))})})},
        {"texm3x3", Ps2({I(D3DSIO_TEXCOORD, {Dst(T(0))}),
                         I(D3DSIO_TEXM3x3PAD, {Dst(T(1)), Src(T(0), kNoSwz, D3DSPSM_SIGN)}),
                         I(D3DSIO_TEXM3x3PAD, {Dst(T(2)), Src(T(0), kNoSwz, D3DSPSM_SIGN)}),
                         I(D3DSIO_TEXM3x3, {Dst(T(3)), Src(T(0), kNoSwz, D3DSPSM_SIGN)}),
                         I(D3DSIO_MOV, {Dst(R(0)), Src(T(3))})})},
        {"texdp3tex",
         Ps2({I(D3DSIO_TEXCOORD, {Dst(T(0))}), I(D3DSIO_TEXDP3TEX, {Dst(T(1)), Src(T(0))}),
              I(D3DSIO_MOV, {Dst(R(0)), Src(T(1))})})},
        {"texdp3", Ps2({I(D3DSIO_TEXCOORD, {Dst(T(0))}),
                        I(D3DSIO_TEXDP3, {Dst(T(2)), Src(T(0), kNoSwz, D3DSPSM_SIGN)}),
                        I(D3DSIO_MOV, {Dst(R(0)), Src(T(2))})})},
        {"arithmetic_writes_texture_register",
         Ps({I(D3DSIO_TEX, {Dst(T(0))}),
             I(D3DSIO_MUL, {Dst(T(0), kAll, kX2), Src(T(0)), Src(V(0))}),
             I(D3DSIO_MOV, {Dst(R(0)), Src(T(0))})})},
    };
    return cases;
}

// The inputs of pixel l: coordinates around and beyond [0, 1] (texkill sees negatives, the
// edge clamp sees both ends), colours a little beyond [0, 1] as a vertex program may write
// them: GL gets them as they are and saturates them in the pixel program, the software engine
// gets them saturated, as its rasteriser delivers them.
void LaneInputs(int l, float tex[4][4], float color[2][4]) {
    for (int n = 0; n < 4; ++n)
        for (int k = 0; k < 4; ++k) {
            // h runs over 0..28. 37 leaves 8 modulo 29, so a given component takes sixteen
            // different values over the sixteen lanes. A coordinate is negative when h < 4. For
            // T2, which the texkill row tests, lane 0 has h = 22, 27, 3 in x, y, z, so z is -0.05
            // and the pixel goes; lane 2 has 9, 14, 19, or 0.25, 0.5, 0.75, and stays.
            int h = (l * 37 + n * 11 + k * 5) % 29;
            tex[n][k] = float(h) / 20.0f - 0.2f; // -0.2 .. 1.2
        }
    // Multiples of 1/16, exact in float, repeating every three lanes because 7 * 3 = 21. The alpha
    // of v1 is (7l + 42) % 21, giving -2/16, 5/16 and 12/16 for lanes 0, 1 and 2: only the last is
    // above 0.5, so the cnd rows take both branches.
    for (int n = 0; n < 2; ++n)
        for (int k = 0; k < 4; ++k)
            color[n][k] = float((l * 7 + n * 3 + k * 13) % 21 - 2) / 16.0f; // -1/8 .. 9/8
}

// Writes eight registers of four floats, so the caller's array must have room for c0 to c7. Both
// devices get these raw values, and the clamp to [-1, 1] is part of what is tested: c1 = (2, -3,
// 0, 0.75) must read as (1, -1, 0, 0.75). c5 and c6 are zero here, so in a row that defines them
// with Def, a program that ignored its own constants would read zeros.
void FillConstants(float (*c)[4]) {
    const float k[8][4] = {{0.5f, -0.5f, 1, 0.25f},
                           {2, -3, 0, 0.75f},
                           {0.75f, 0.375f, -0.625f, 0.25f},
                           {0.25f, -0.75f, 0.5f, 0.875f},
                           {-1.5f, 0.125f, 0.5f, 1.25f},
                           {0, 0, 0, 0},
                           {0, 0, 0, 0},
                           {0.1f, 0.2f, 0.3f, 0.4f}};
    // sizeof must be taken of k, the full 128-byte array; c is only a pointer here.
    std::memcpy(c, k, sizeof k);
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PsCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const PsCase& c, std::ostream* os) {
    *os << c.name;
}

// Holds no state: what the tests share is the GL context behind Rig().
class GlPixelShader : public ::testing::TestWithParam<PsCase> {};

// Runs the program through the software engine and through GL and expects every value to agree.
void ExpectAgreement(const PsCase& c) {
    std::string error, log;
    auto engine = bwd3d::CreatePixelProgram(c.tokens.data(), c.tokens.size(), &error);
    // A failed ASSERT returns from this function only, not from the test that called it, so
    // callers make this call their last step.
    ASSERT_TRUE(engine) << error;
    bwd3d::gl::GlslShader ps;
    ASSERT_TRUE(bwd3d::gl::TranslatePixelShader(c.tokens.data(), c.tokens.size(), &ps, &error))
        << error;
    // The translator and the engine must also agree on these two facts, because the translator's
    // answers choose the tolerance and the texkill check further down.
    EXPECT_EQ(ps.stagesSampled, engine->StagesSampled());
    EXPECT_EQ(ps.discards, engine->Discards());

    float consts[8][4];
    FillConstants(consts);
    // The block is stored by register, component, then lane, while verts is stored point by point.
    // The loop fills both from the same LaneInputs call, so lane l and point l carry the same
    // pixel.
    bwd3d::PixelBlock block = {};
    std::vector<float> verts; // per point: position, D0, D1, T0..T3
    for (int l = 0; l < kLanes; ++l) {
        float tex[4][4], color[2][4];
        LaneInputs(l, tex, color);
        for (int n = 0; n < 4; ++n)
            for (int k = 0; k < 4; ++k)
                block.tex[n][k][l] = tex[n][k];
        for (int n = 0; n < 2; ++n)
            for (int k = 0; k < 4; ++k)
                block.color[n][k][l] = std::clamp(color[n][k], 0.0f, 1.0f);
        // The centre of pixel l in clip space: l = 0 gives -0.9375, which the 16-pixel viewport
        // maps to x = 0.5, and l = 15 gives 0.9375, or x = 15.5. With w = 1 there is no
        // perspective division to alter anything.
        const float pos[4] = {(2.0f * float(l) + 1.0f) / kLanes - 1.0f, 0.0f, 0.5f, 1.0f};
        // The order of these inserts must match attribute locations 0 to 6 of the vertex shader
        // below: seven vec4s, 28 floats per point.
        verts.insert(verts.end(), pos, pos + 4);
        verts.insert(verts.end(), color[0], color[0] + 4);
        verts.insert(verts.end(), color[1], color[1] + 4);
        for (int n = 0; n < 4; ++n)
            verts.insert(verts.end(), tex[n], tex[n] + 4);
    }
    // One bit per lane, bit l for lane l, all alive at the start. After Run the cleared bits tell
    // which pixels GL must have discarded too.
    block.live = 0xFFFF;
    LinearSampler sampler;
    engine->Run(consts, block, sampler);

    // Passes the attributes through unchanged. The bw_ outputs must keep the names and types of
    // the inputs declared in the translated source, since GLSL matches the two stages by name.
    const std::string vs = "#version 330 core\n"
                           "layout(location = 0) in vec4 p;\nlayout(location = 1) in vec4 d0;\n"
                           "layout(location = 2) in vec4 d1;\nlayout(location = 3) in vec4 t0;\n"
                           "layout(location = 4) in vec4 t1;\nlayout(location = 5) in vec4 t2;\n"
                           "layout(location = 6) in vec4 t3;\n"
                           "out vec4 bw_D0;\nout vec4 bw_D1;\nout vec4 bw_T0;\nout vec4 bw_T1;\n"
                           "out vec4 bw_T2;\nout vec4 bw_T3;\n"
                           "void main() { gl_Position = p; bw_D0 = d0; bw_D1 = d1; bw_T0 = t0;\n"
                           "  bw_T1 = t1; bw_T2 = t2; bw_T3 = t3; }\n";
    // From here on a current GL context is needed; the tests ensure it with BW_REQUIRE_GL before
    // calling.
    auto program = bwd3d::gl::GlslProgram::Link(vs, ps.source, &log);
    ASSERT_TRUE(program) << log;

    GLuint target, fbo, vao, vbo, textures[4];
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    // A float format keeps negative results and the clear value of -7 as they are; a normalised
    // one would clamp them to [0, 1].
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, kLanes, 1, 0, GL_RGBA, GL_FLOAT, nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, kLanes, 1);
    glClearColor(kKilled, kKilled, kKilled, kKilled);
    // Gives every pixel the killed mark before the draw, so one that the shader discards still
    // holds it at readback.
    glClear(GL_COLOR_BUFFER_BIT);

    glGenTextures(4, textures);
    for (int s = 0; s < 4; ++s) {
        std::vector<float> texels;
        for (int y = 0; y < kTexSize; ++y)
            for (int x = 0; x < kTexSize; ++x) {
                // The first two components are the texel's own centre, 0.03125 for x = 0 up to
                // 0.96875 for x = 15, the same limits that LinearSampler clamps to. Both formulas
                // must change together.
                const float t[4] = {(float(x) + 0.5f) / kTexSize, (float(y) + 0.5f) / kTexSize,
                                    float(s + 1) / 8, 1 - float(s) / 4};
                texels.insert(texels.end(), t, t + 4);
            }
        // The unit has to be selected before the bind: texture s then stays bound to unit s until
        // the draw.
        glActiveTexture(GLenum(GL_TEXTURE0 + s));
        glBindTexture(GL_TEXTURE_2D, textures[s]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, kTexSize, kTexSize, 0, GL_RGBA, GL_FLOAT,
                     texels.data());
        // Only level 0 exists. The default minifying filter wants mipmaps, which would leave the
        // texture incomplete and its samples meaningless.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // The default wrap mode repeats: u = 1.2 would read about 0.2 instead of 0.96875.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    // The samplers are tied to units 0..3 by the program itself.
    program->Use();
    program->SetPixelConstants(consts);
    // Read from the sampler's own tables, so the two devices cannot drift apart when a value is
    // edited.
    for (int s = 0; s < 4; ++s)
        program->SetBumpEnv(s, LinearSampler::kBump[s], LinearSampler::kLum[s][0],
                            LinearSampler::kLum[s][1]);

    glGenVertexArrays(1, &vao);
    // A core profile refuses attribute setup and drawing without a vertex array object bound.
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(verts.size() * sizeof(float)), verts.data(),
                 GL_STATIC_DRAW);
    // The stride is 7 * 16 = 112 bytes and attribute a starts at 16 * a, so T0 (a = 3) is at byte
    // 48. Each pointer call records the buffer bound to GL_ARRAY_BUFFER at that moment, hence the
    // bind above comes first.
    for (GLuint a = 0; a < 7; ++a) {
        glEnableVertexAttribArray(a);
        glVertexAttribPointer(a, 4, GL_FLOAT, GL_FALSE, 7 * 16, reinterpret_cast<void*>(16 * a));
    }
    // Point size, blending and depth test are not set here, so the draw relies on their GL
    // defaults: one-pixel points, written straight to the target.
    glDrawArrays(GL_POINTS, 0, kLanes);
    float pixels[kLanes][4];
    // Waits for the draw to finish and must come before the framebuffer is deleted. Row l of the
    // array is lane l.
    glReadPixels(0, 0, kLanes, 1, GL_RGBA, GL_FLOAT, pixels);
    // GL keeps an error flag until it is read, so this one check covers the whole sequence of
    // calls above.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // The context is shared by the tests of the process, so each case deletes what it made.
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteTextures(4, textures);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &target);
    program.reset();

    if (ps.discards) { // the inputs must show both sides of texkill
        // If no lane or every lane were killed, the comparison below would exercise only one side
        // of the discard.
        ASSERT_TRUE(block.live != 0 && block.live != 0xFFFF) << "live lanes " << block.live;
    }
    // A program that samples nothing is held to a bound 500 times tighter, as no filter hardware
    // is involved.
    const float tolerance = ps.stagesSampled ? kSampledTolerance : kArithmeticTolerance;
    for (int l = 0; l < kLanes; ++l) {
        const bool live = block.live & (1u << l);
        for (int k = 0; k < 4; ++k) {
            if (!live) {
                // Compared exactly, since -7 is exact in float and nothing may have written the
                // pixel. The opposite mistake, GL discarding a live pixel, fails the check below:
                // -7 is far from a value in [-1, 1].
                EXPECT_EQ(pixels[l][k], kKilled) << "pixel " << l << " should be discarded";
                continue;
            }
            // The indices are swapped between the two sides: GL returns pixel then component, the
            // engine component then lane.
            EXPECT_NEAR(pixels[l][k], block.out[k][l], tolerance) << "pixel " << l << ", r0."
                                                                  << "rgba"[k];
        }
    }
}

TEST_P(GlPixelShader, AgreesWithSoftwareEngine) {
    // Has to stand in the test body, because the skip works by returning from the function it is
    // expanded in. The first use also creates the shared context.
    BW_REQUIRE_GL();
    ExpectAgreement(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Instructions, GlPixelShader, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The demo's own pixel programs, compiled by the project's compiler and assembled as the demo
// does: the instructions as a real program combines them.
class GlDemoPixelShader : public ::testing::TestWithParam<DemoShader> {};

TEST_P(GlDemoPixelShader, AgreesWithSoftwareEngine) {
    BW_REQUIRE_GL();
    std::string error;
    // The name points into the string of the test parameter, which lives longer than this case.
    PsCase c{GetParam().file.c_str(), DemoShaderTokens(GetParam(), "dx8ps", &error)};
    // An empty token list is how a failed compile or assembly shows up here, with the reason in
    // error.
    ASSERT_FALSE(c.tokens.empty()) << error;
    ExpectAgreement(c);
}

// The profile given here must be the one passed to DemoShaderTokens above, so that the programs
// listed are built as pixel shaders.
INSTANTIATE_TEST_SUITE_P(Demo, GlDemoPixelShader, ::testing::ValuesIn(DemoShaders("dx8ps")),
                         [](const auto& info) { return DemoShaderName(info.param); });

} // namespace
