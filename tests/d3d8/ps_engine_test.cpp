// The ps.1.x engine: arithmetic with every modifier and the [-1, 1] clamp, co-issue, the
// texture-addressing instructions against a sampler that reports what it was asked, and the
// streams that must be refused at creation.
#include "ps_program.h"
#include "shader_engine.h"
#include "shader_tokens.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace tok;
using bwd3d::CreatePixelProgram;
using bwd3d::kLanes;
using bwd3d::PixelBlock;

namespace {

// Samples stage s at (u, v) as the colour (u, v, (s + 1) / 8, 1 - s / 4), and records the
// coordinates it was given.
class FakeSampler : public bwd3d::TextureSampler {
  public:
    // One record per Sample call. The coordinates are copied for the whole block, dead lanes
    // included, and live is the mask exactly as the engine passed it.
    struct Call {
        int stage;
        std::array<float, kLanes> u, v;
        uint32_t live;
    };
    // The returned colour carries its own origin: red and green repeat the coordinates, blue and
    // alpha tell the stage. A test can therefore check from r0 alone which stage was read and
    // where. Lanes are filled whatever the live mask says.
    void Sample(int stage, const float* u, const float* v, uint32_t live,
                float (*out)[kLanes]) const override {
        Call call{stage, {}, {}, live};
        for (int l = 0; l < kLanes; ++l) {
            call.u[l] = u[l];
            call.v[l] = v[l];
            out[0][l] = u[l];
            out[1][l] = v[l];
            // Eighths and quarters are exact in binary, so tests can compare with plain equality.
            // Stage 2 gives blue 0.375 and alpha 0.5.
            out[2][l] = float(stage + 1) / 8;
            out[3][l] = 1 - float(stage) / 4;
        }
        calls.push_back(call);
    }
    // Hands back what the test stored for the stage. The matrix order is m00, m01, m10, m11, and
    // the stage must be below 8.
    void BumpEnv(int stage, float mat[4], float* lscale, float* loffset) const override {
        for (int i = 0; i < 4; ++i)
            mat[i] = bump[stage][i];
        *lscale = luminanceScale[stage];
        *loffset = luminanceOffset[stage];
    }
    // Mutable because Sample is const. Calls pile up over successive runs, so a test that runs
    // several programs clears the list before each one whose calls it counts.
    mutable std::vector<Call> calls;
    // Zero unless a test sets them, which means no coordinate offset and a luminance factor of 0.
    float bump[8][4] = {};
    float luminanceScale[8] = {};
    float luminanceOffset[8] = {};
};

class PsEngine : public ::testing::Test {
  protected:
    // Besides running before each test, this is called by hand inside table loops to put the block
    // and constants back. It leaves the sampler's recorded calls alone, so those need their own
    // clear. The values are binary fractions, which keeps most expected results exact.
    void SetUp() override {
        // u differs by lane and v by stage, so a mix-up of either shows. Lane 4 of stage 2 gets
        // (0.25, 0.75, 0.25, 1).
        for (int n = 0; n < 8; ++n)
            for (int l = 0; l < kLanes; ++l)
                SetCoord(n, l, float(l) / 16, 0.5f + float(n) / 8, 0.25f, 1);
        const float v0[4] = {0.5f, 0.25f, 0.75f, 1}, v1[4] = {0.125f, 0.5f, 1, 0.25f};
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < kLanes; ++l) {
                block_.color[0][c][l] = v0[c];
                block_.color[1][c][l] = v1[c];
                block_.out[c][l] = 9; // whatever the caller had there
            }
        // One bit per lane: the whole block starts alive.
        block_.live = 0xFFFF;
        SetConst(0, 0.5f, -0.5f, 1, 0.25f);
        SetConst(1, 2, -3, 0, 0.75f); // outside [-1, 1]: read as (1, -1, 0, 0.75)
        // In c2 and c3 the alpha lies on the other side of 0.5 from the colour, so the cnd cases
        // can tell a decision on alpha from one made per component.
        SetConst(2, 0.75f, 0.75f, 0.75f, 0.25f);
        SetConst(3, 0.25f, 0.25f, 0.25f, 0.75f);
    }
    // Block arrays are indexed by set, then component, then lane, so one lane's coordinate is
    // spread over four rows.
    void SetCoord(int n, int l, float u, float v, float w, float q) {
        block_.tex[n][0][l] = u;
        block_.tex[n][1][l] = v;
        block_.tex[n][2][l] = w;
        block_.tex[n][3][l] = q;
    }
    void SetCoordAll(int n, float u, float v, float w, float q) {
        for (int l = 0; l < kLanes; ++l)
            SetCoord(n, l, u, v, w, q);
    }
    void SetConst(int r, float x, float y, float z, float w) {
        c_[r][0] = x, c_[r][1] = y, c_[r][2] = z, c_[r][3] = w;
    }
    // Runs on block_ in place, so r0 and the live mask carry over to the next call unless SetUp
    // comes between. A refused program is recorded as a failure with its message and returns
    // false, which lets the caller stop or move on before reading stale output.
    bool Run(const std::vector<DWORD>& tokens) {
        std::string error;
        auto program = CreatePixelProgram(tokens.data(), tokens.size(), &error);
        EXPECT_TRUE(program) << error;
        if (!program) return false;
        program->Run(c_, block_, sampler_);
        return true;
    }
    // r0 of lane l.
    std::array<float, 4> Out(int l) const {
        // Gathers one lane out of the component-first layout, so it can be compared as a colour.
        return {block_.out[0][l], block_.out[1][l], block_.out[2][l], block_.out[3][l]};
    }

    PixelBlock block_{};
    float c_[8][4] = {};
    FakeSampler sampler_;
};

// The body holds one token list per instruction, without version or end token; the loop adds
// those. minor picks ps.1.minor and is 2 for dp4 and cmp, which ps.1.1 refuses.
struct Case {
    const char* name;
    std::vector<std::vector<DWORD>> body;
    std::array<float, 4> r0; // the same in every lane
    int minor = 1;
};

// v0 = (0.5, 0.25, 0.75, 1), v1 = (0.125, 0.5, 1, 0.25), c0 = (0.5, -0.5, 1, 0.25).
TEST_F(PsEngine, ArithmeticModifiersAndTheClamp) {
    const DWORD r0 = Dst(R(0)), v0 = Src(V(0)), v1 = Src(V(1)), c0 = Src(C(0));
    // Worked through by hand: mad gives red 0.5 * 0.125 + 0.5 = 0.5625 and blue 0.75 * 1 + 1 =
    // 1.75, held at 1. lrp gives green 0.25 * 0.5 + 0.75 * -0.5 = -0.25. In the first co-issue
    // case alpha must be the old r0.r, 0.125; had the colour half written first, it would be 0.25.
    // In the intermediate clamp case r1 is held at 1 in each component, so the second step gives
    // v1 / 2.
    const Case cases[] = {
        {"mov", {{D3DSIO_MOV, r0, v0}}, {0.5f, 0.25f, 0.75f, 1}},
        {"add clamps at 1", {{D3DSIO_ADD, r0, v0, v1}}, {0.625f, 0.75f, 1, 1}},
        {"sub", {{D3DSIO_SUB, r0, v1, v0}}, {-0.375f, 0.25f, 0.25f, -0.75f}},
        {"mul", {{D3DSIO_MUL, r0, v0, v1}}, {0.0625f, 0.125f, 0.75f, 0.25f}},
        {"mad", {{D3DSIO_MAD, r0, v0, v1, c0}}, {0.5625f, -0.375f, 1, 0.5f}},
        {"dp3 replicates", {{D3DSIO_DP3, r0, v0, c0}}, {0.875f, 0.875f, 0.875f, 0.875f}},
        {"dp4", {{D3DSIO_DP4, r0, v0, c0}}, {1, 1, 1, 1}, 2},
        {"lrp", {{D3DSIO_LRP, r0, v0, v1, c0}}, {0.3125f, -0.25f, 1, 0.25f}},
        {"cnd takes src1 when r0.a > 0.5",
         {{D3DSIO_MOV, r0, Src(C(3))}, {D3DSIO_CND, r0, Src(R(0), D3DSP_REPLICATEALPHA), v1, c0}},
         {0.125f, 0.5f, 1, 0.25f}},
        {"cnd decides on alpha for every component",
         {{D3DSIO_MOV, r0, Src(C(2))}, {D3DSIO_CND, r0, Src(R(0)), v1, v0}},
         {0.5f, 0.25f, 0.75f, 1}},
        {"cmp", {{D3DSIO_CMP, r0, c0, v0, v1}}, {0.5f, 0.5f, 0.75f, 1}, 2},
        {"_x2", {{D3DSIO_MUL, Dst(R(0), kAll, kX2), v0, v1}}, {0.125f, 0.25f, 1, 0.5f}},
        {"_x4", {{D3DSIO_MUL, Dst(R(0), kAll, kX4), v0, v1}}, {0.25f, 0.5f, 1, 1}},
        {"_d2", {{D3DSIO_ADD, Dst(R(0), kAll, kD2), v0, v1}}, {0.3125f, 0.375f, 0.875f, 0.625f}},
        {"_sat", {{D3DSIO_SUB, Dst(R(0), kAll, kSat), v1, v0}}, {0, 0.25f, 0.25f, 0}},
        {"_x2_sat", {{D3DSIO_SUB, Dst(R(0), kAll, kSat | kX2), v1, v0}}, {0, 0.5f, 0.5f, 0}},
        {"negate",
         {{D3DSIO_ADD, r0, Src(V(0), kNoSwz, D3DSPSM_NEG), v1}},
         {-0.375f, 0.25f, 0.25f, -0.75f}},
        {"1-x", {{D3DSIO_MOV, r0, Src(V(0), kNoSwz, D3DSPSM_COMP)}}, {0.5f, 0.75f, 0.25f, 0}},
        {"_bias", {{D3DSIO_MOV, r0, Src(V(0), kNoSwz, D3DSPSM_BIAS)}}, {0, -0.25f, 0.25f, 0.5f}},
        {"-_bias",
         {{D3DSIO_MOV, r0, Src(V(0), kNoSwz, D3DSPSM_BIASNEG)}},
         {0, 0.25f, -0.25f, -0.5f}},
        {"_bx2", {{D3DSIO_MOV, r0, Src(V(0), kNoSwz, D3DSPSM_SIGN)}}, {0, -0.5f, 0.5f, 1}},
        {"-_bx2", {{D3DSIO_MOV, r0, Src(V(0), kNoSwz, D3DSPSM_SIGNNEG)}}, {0, 0.5f, -0.5f, -1}},
        {".a replicate",
         {{D3DSIO_MOV, r0, Src(V(1), D3DSP_REPLICATEALPHA)}},
         {0.25f, 0.25f, 0.25f, 0.25f}},
        {".b replicate", {{D3DSIO_MOV, r0, Src(V(1), D3DSP_REPLICATEBLUE)}}, {1, 1, 1, 1}},
        {"constants read in [-1, 1]", {{D3DSIO_MOV, r0, Src(C(1))}}, {1, -1, 0, 0.75f}},
        {"modifier after the constant's clamp",
         {{D3DSIO_MOV, r0, Src(C(1), kNoSwz, D3DSPSM_SIGN)}},
         {1, -1, -1, 0.5f}},
        {"every result is clamped, intermediate ones too",
         {{D3DSIO_ADD, Dst(R(1), kAll, kX4), v0, v0},
          {D3DSIO_MUL, Dst(R(0), kAll, kD2), Src(R(1)), v1}},
         {0.0625f, 0.25f, 0.5f, 0.125f}},
        {"clamped at -1",
         {{D3DSIO_SUB, Dst(R(1), kAll, kX4), v1, v0},
          {D3DSIO_MOV, Dst(R(0), kAll, kD2), Src(R(1))}},
         {-0.5f, 0.5f, 0.5f, -0.5f}},
        {"write masks",
         {{D3DSIO_MOV, Dst(R(0), kRgb), v0}, {D3DSIO_MOV, Dst(R(0), kW), v1}},
         {0.5f, 0.25f, 0.75f, 0.25f}},
        {"co-issued halves read before either writes",
         {{D3DSIO_MOV, r0, v1},
          {D3DSIO_MUL, Dst(R(0), kRgb), v0, c0},
          {D3DSIO_MOV | D3DSI_COISSUE, Dst(R(0), kW), Src(R(0), Swz(0, 0, 0, 0))}},
         {0.25f, -0.125f, 0.75f, 0.125f}},
        {"co-issued into different registers",
         {{D3DSIO_MOV, Dst(R(1)), v1},
          {D3DSIO_MOV, Dst(R(1), kRgb), v0},
          {D3DSIO_SUB | D3DSI_COISSUE, Dst(R(0), kW), Src(R(1), D3DSP_REPLICATEBLUE), c0},
          {D3DSIO_MOV, Dst(R(0), kRgb), Src(R(1))}},
         {0.5f, 0.25f, 0.75f, 0.75f}},
        {"swizzle reading the register it writes",
         {{D3DSIO_MOV, r0, v0}, {D3DSIO_MOV, r0, Src(R(0), Swz(3, 2, 1, 0))}},
         {1, 0.75f, 0.25f, 0.5f}},
        {"unwritten registers read zero, unwritten r0 components are zero",
         {{D3DSIO_ADD, Dst(R(0), kRgb), Src(R(1)), v0}},
         {0.5f, 0.25f, 0.75f, 0}},
        {"def replaces the constant, clamped",
         {Def(0, 0.25f, 0.5f, 0.75f, 2), {D3DSIO_MOV, r0, c0}},
         {0.25f, 0.5f, 0.75f, 1}},
        {"nop and comments",
         {{D3DSIO_NOP}, {D3DSHADER_COMMENT(2), 0x0000FFFF, 0x80000000}, {D3DSIO_MOV, r0, v1}},
         {0.125f, 0.5f, 1, 0.25f}},
        {"no instructions: r0 is zero", {}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // An earlier case leaves its r0 in the block, and this puts the filler value 9 back. A
        // component the engine fails to write then shows up, which matters for the cases that
        // expect zeros.
        SetUp();
        std::vector<DWORD> t{D3DPS_VERSION(1, DWORD(c.minor))};
        for (const auto& i : c.body)
            t.insert(t.end(), i.begin(), i.end());
        t.push_back(D3DPS_END());
        // The failure is already recorded in Run. Comparing would only report the filler values as
        // well.
        if (!Run(t)) continue;
        // Exact equality is intended, since the inputs and results are exact in binary. A mismatch
        // ends the whole test, not just this case.
        for (int l = 0; l < kLanes; ++l)
            ASSERT_EQ(Out(l), c.r0) << c.name << ", lane " << l;
        // Arithmetic must not drop lanes.
        EXPECT_EQ(block_.live, 0xFFFFu) << c.name;
    }
}

TEST_F(PsEngine, TexSamplesItsStageAtItsCoordinates) {
    auto tokens = Ps({{D3DSIO_TEX, Dst(T(0))},
                      {D3DSIO_TEX, Dst(T(2))},
                      {D3DSIO_MUL, Dst(R(0)), Src(T(0)), Src(T(2), D3DSP_REPLICATEBLUE)}});
    // Created directly instead of through Run, because the program object itself is questioned
    // below. The error pointer may be null.
    auto program = CreatePixelProgram(tokens.data(), tokens.size(), nullptr);
    ASSERT_TRUE(program);
    // One bit per stage: bits 0 and 2 for t0 and t2.
    EXPECT_EQ(program->StagesSampled(), 0x5u);
    program->Run(c_, block_, sampler_);
    // One call per tex, in program order, with nothing for the unused stages 1 and 3.
    ASSERT_EQ(sampler_.calls.size(), 2u);
    EXPECT_EQ(sampler_.calls[0].stage, 0);
    EXPECT_EQ(sampler_.calls[1].stage, 2);
    for (int l = 0; l < kLanes; ++l) {
        EXPECT_EQ(sampler_.calls[1].u[l], float(l) / 16);
        // Stage 2 has v = 0.5 + 2 / 8.
        EXPECT_EQ(sampler_.calls[1].v[l], 0.75f);
        // t0 = (l/16, 0.5, 1/8, 1) times t2.b = 3/8.
        std::array<float, 4> want{float(l) / 16 * 0.375f, 0.1875f, 0.046875f, 0.375f};
        EXPECT_EQ(Out(l), want) << "lane " << l;
    }
}

// u runs from -1 in steps of 0.25, so lanes fall below 0, inside the range and above 1. The third
// component, 2, is held at 1, and the fourth, -3, must not reach alpha.
TEST_F(PsEngine, TexcoordSaturatesTheCoordinatesWithAlphaOne) {
    for (int l = 0; l < kLanes; ++l)
        SetCoord(1, l, float(l) / 4 - 1, 0.5f, 2, -3);
    ASSERT_TRUE(Run(Ps({{D3DSIO_TEXCOORD, Dst(T(1))}, {D3DSIO_MOV, Dst(R(0)), Src(T(1))}})));
    // texcoord turns the coordinates into a colour without reading a texture.
    EXPECT_TRUE(sampler_.calls.empty());
    for (int l = 0; l < kLanes; ++l) {
        float u = float(l) / 4 - 1;
        std::array<float, 4> want{u < 0 ? 0 : u > 1 ? 1 : u, 0.5f, 1, 1};
        EXPECT_EQ(Out(l), want) << "lane " << l;
    }
}

// A lane dies when any of its first three coordinates is below zero. Exactly zero survives, as y
// in lane 0 shows.
TEST_F(PsEngine, TexkillDropsLanesWithANegativeCoordinate) {
    for (int l = 0; l < kLanes; ++l) {
        // x negative in lanes 1 and 5, y in lane 2, z in lane 3; q never counts.
        SetCoord(0, l, l == 1 || l == 5 ? -0.25f : 0.5f, l == 2 ? -1.0f : 0.0f,
                 l == 3 ? -0.001f : 0.25f, -1);
    }
    ASSERT_TRUE(Run(Ps({{D3DSIO_TEXKILL, Dst(T(0))},
                        {D3DSIO_TEX, Dst(T(1))},
                        {D3DSIO_MOV, Dst(R(0)), Src(T(1))}})));
    // Clears bits 1, 2, 3 and 5, leaving 0xFFD1.
    const uint32_t live = 0xFFFFu & ~(1u << 1 | 1u << 2 | 1u << 3 | 1u << 5);
    EXPECT_EQ(block_.live, live);
    ASSERT_EQ(sampler_.calls.size(), 1u);
    // The kill must take effect at once: the tex that follows is asked for the surviving lanes
    // only.
    EXPECT_EQ(sampler_.calls[0].live, live);
}

// The red and green of t0 go through stage 1's matrix and are added to stage 1's own coordinates.
// Red uses m00 for u and m01 for v, green uses m10 and m11. In lane 8, with red and green both
// 0.5, u = 0.5 + 0.25 - 0.25 = 0.5 and v = 0.625 + 0.125 + 0.125 = 0.875.
TEST_F(PsEngine, BumpMappingOffsetsTheCoordinatesByTheStageMatrix) {
    // t0 = (l/16, 0.5, 1/8, 1); stage 1: m00 0.5, m01 0.25, m10 -0.5, m11 0.25.
    const float m[4] = {0.5f, 0.25f, -0.5f, 0.25f};
    for (int i = 0; i < 4; ++i)
        sampler_.bump[1][i] = m[i];
    sampler_.luminanceScale[1] = 2;
    sampler_.luminanceOffset[1] = 0.5f;
    // Both instructions must ask for the same coordinates. They differ only in the luminance
    // factor, which texbeml takes from the blue of t0.
    for (DWORD op : {DWORD(D3DSIO_TEXBEM), DWORD(D3DSIO_TEXBEML)}) {
        // Without this the second pass would count the first one's calls too.
        sampler_.calls.clear();
        ASSERT_TRUE(Run(Ps({{D3DSIO_TEX, Dst(T(0))},
                            {op, Dst(T(1)), Src(T(0))},
                            {D3DSIO_MOV, Dst(R(0)), Src(T(1), D3DSP_REPLICATEALPHA)}})));
        ASSERT_EQ(sampler_.calls.size(), 2u);
        EXPECT_EQ(sampler_.calls[1].stage, 1);
        for (int l = 0; l < kLanes; ++l) {
            float r = float(l) / 16, g = 0.5f;
            EXPECT_FLOAT_EQ(sampler_.calls[1].u[l], float(l) / 16 + 0.5f * r - 0.5f * g);
            EXPECT_FLOAT_EQ(sampler_.calls[1].v[l], 0.625f + 0.25f * r + 0.25f * g);
            // Stage 1's alpha is 0.75; texbeml scales it by 1/8 * 2 + 0.5 = 0.75.
            float alpha = op == D3DSIO_TEXBEM ? 0.75f : 0.5625f;
            // The program copies alpha into each component of r0, so looking at red is enough.
            EXPECT_FLOAT_EQ(block_.out[0][l], alpha) << "lane " << l;
        }
    }
}

// Two components of t0 become the coordinates of a second read at stage 3. Lane 0 has t0 = (0,
// 0.5, 0.125, 1), so alpha and red give (1, 0), green and blue give (0.5, 0.125), and red and
// green give (0, 0.5).
TEST_F(PsEngine, RegisterReadsAsCoordinates) {
    struct {
        DWORD op;
        int minor;
        float u, v; // t0 = (l/16, 0.5, 1/8, 1): lane 0
    } cases[] = {
        {D3DSIO_TEXREG2AR, 1, 1, 0},
        {D3DSIO_TEXREG2GB, 1, 0.5f, 0.125f},
        {D3DSIO_TEXREG2RGB, 2, 0, 0.5f},
    };
    for (const auto& c : cases) {
        SetUp();
        sampler_.calls.clear();
        ASSERT_TRUE(Run(Ps({{D3DSIO_TEX, Dst(T(0))},
                            {c.op, Dst(T(3)), Src(T(0))},
                            {D3DSIO_MOV, Dst(R(0)), Src(T(3))}},
                           c.minor)));
        // The first call fetches t0, the second is the dependent read under test.
        ASSERT_EQ(sampler_.calls.size(), 2u);
        EXPECT_EQ(sampler_.calls[1].stage, 3);
        EXPECT_EQ(sampler_.calls[1].u[0], c.u) << c.op;
        EXPECT_EQ(sampler_.calls[1].v[0], c.v) << c.op;
    }
}

// The matrix instructions multiply the rows' coordinates (one row per stage) by a vector
// register; here texcoord t0 = (0.5, 0.25, 1) and row n's coordinates are (l/16, 0.5 + n/8,
// 0.25), so row n gives l/32 + 0.125 + n/32 + 0.25.
TEST_F(PsEngine, MatrixInstructionsMultiplyTheRowsCoordinates) {
    // These values lie in [0, 1], so texcoord passes them on unchanged and the row products can be
    // worked out from them directly.
    SetCoordAll(0, 0.5f, 0.25f, 1, 1);
    // Row n is the dot product 0.5 * l/16 + 0.25 * (0.5 + n/8) + 1 * 0.25. For n = 1 and lane 0
    // that is 0.40625.
    auto row = [](int n, int l) { return float(l) / 32 + 0.375f + float(n) / 32; };

    ASSERT_TRUE(Run(Ps({{D3DSIO_TEXCOORD, Dst(T(0))},
                        {D3DSIO_TEXM3x2PAD, Dst(T(1)), Src(T(0))},
                        {D3DSIO_TEXM3x2TEX, Dst(T(2)), Src(T(0))},
                        {D3DSIO_MOV, Dst(R(0)), Src(T(2))}})));
    // The pad only computes its row and does not sample. The single read belongs to the stage of
    // the closing instruction, with u from the pad's row and v from its own.
    ASSERT_EQ(sampler_.calls.size(), 1u);
    EXPECT_EQ(sampler_.calls[0].stage, 2);
    for (int l = 0; l < kLanes; ++l) {
        EXPECT_EQ(sampler_.calls[0].u[l], row(1, l));
        EXPECT_EQ(sampler_.calls[0].v[l], row(2, l));
    }

    sampler_.calls.clear();
    // Two pads now come first, so u and v are rows 1 and 2 and the read moves to stage 3. The
    // sampler receives only two coordinates, so the third row is not visible here.
    ASSERT_TRUE(Run(Ps({{D3DSIO_TEXCOORD, Dst(T(0))},
                        {D3DSIO_TEXM3x3PAD, Dst(T(1)), Src(T(0))},
                        {D3DSIO_TEXM3x3PAD, Dst(T(2)), Src(T(0))},
                        {D3DSIO_TEXM3x3TEX, Dst(T(3)), Src(T(0))},
                        {D3DSIO_MOV, Dst(R(0)), Src(T(3))}})));
    ASSERT_EQ(sampler_.calls.size(), 1u);
    EXPECT_EQ(sampler_.calls[0].stage, 3);
    for (int l = 0; l < kLanes; ++l) {
        EXPECT_EQ(sampler_.calls[0].u[l], row(1, l));
        EXPECT_EQ(sampler_.calls[0].v[l], row(2, l));
    }

    // texm3x3 (ps.1.2) keeps the product (clamped) as a colour with alpha 1.
    sampler_.calls.clear();
    // The minor version is 2 because texm3x3 is a ps.1.2 instruction.
    ASSERT_TRUE(Run(Ps({{D3DSIO_TEXCOORD, Dst(T(0))},
                        {D3DSIO_TEXM3x3PAD, Dst(T(1)), Src(T(0))},
                        {D3DSIO_TEXM3x3PAD, Dst(T(2)), Src(T(0))},
                        {D3DSIO_TEXM3x3, Dst(T(3)), Src(T(0))},
                        {D3DSIO_MOV, Dst(R(0)), Src(T(3))}},
                       2)));
    // The product is the result itself, so no texture is read.
    EXPECT_TRUE(sampler_.calls.empty());
    for (int l = 0; l < kLanes; ++l) {
        float z = row(3, l) > 1 ? 1 : row(3, l);
        EXPECT_EQ(Out(l), (std::array<float, 4>{row(1, l), row(2, l), z, 1})) << "lane " << l;
    }

    // A _bx2 source: (0, -0.5, 1) gives row n = -0.25 - n/16 + 0.25.
    sampler_.calls.clear();
    ASSERT_TRUE(Run(Ps({{D3DSIO_TEXCOORD, Dst(T(0))},
                        {D3DSIO_TEXM3x2PAD, Dst(T(1)), Src(T(0), kNoSwz, D3DSPSM_SIGN)},
                        {D3DSIO_TEXM3x2TEX, Dst(T(2)), Src(T(0), kNoSwz, D3DSPSM_SIGN)}})));
    ASSERT_EQ(sampler_.calls.size(), 1u);
    // Row 1 gives -1/16 and row 2 gives -2/16. The first source component is 0 after the modifier,
    // which cancels the part that varies by lane, so one lane is enough.
    EXPECT_EQ(sampler_.calls[0].u[7], -0.0625f);
    EXPECT_EQ(sampler_.calls[0].v[7], -0.125f);
}

TEST_F(PsEngine, DotProductTextureInstructions) {
    // Stage 1 has v = 0.625, so its product is l/32 + 0.15625 + 0.25. Stage 2 has v = 0.75, which
    // gives l/32 + 0.1875 + 0.25.
    SetCoordAll(0, 0.5f, 0.25f, 1, 1);
    ASSERT_TRUE(Run(Ps({{D3DSIO_TEXCOORD, Dst(T(0))},
                        {D3DSIO_TEXDP3TEX, Dst(T(1)), Src(T(0))},
                        {D3DSIO_TEXDP3, Dst(T(2)), Src(T(0))},
                        {D3DSIO_MOV, Dst(R(0)), Src(T(2))}},
                       2)));
    // texdp3tex uses the dot product as u with v = 0 and samples. texdp3 writes it to all four
    // components and does not sample, so only one call is recorded.
    ASSERT_EQ(sampler_.calls.size(), 1u);
    EXPECT_EQ(sampler_.calls[0].stage, 1);
    for (int l = 0; l < kLanes; ++l) {
        EXPECT_EQ(sampler_.calls[0].u[l], float(l) / 32 + 0.40625f);
        EXPECT_EQ(sampler_.calls[0].v[l], 0.0f);
        float d = float(l) / 32 + 0.4375f;
        EXPECT_EQ(Out(l), (std::array<float, 4>{d, d, d, d})) << "lane " << l;
    }
}

// Normal (0, 0, 1) from the rows' x coordinates; the eye from c0 or from the rows' q.
TEST_F(PsEngine, SpecularReflectionSamplesTheReflectedEye) {
    // With t0 = (1, 0, 0) each row's product is simply its x coordinate, so rows 1 to 3 give the
    // normal (0, 0, 1). Their q values form the eye (0.25, 0.5, 0.75) for the second case.
    SetCoordAll(0, 1, 0, 0, 1);
    SetCoordAll(1, 0, 0, 0, 0.25f);
    SetCoordAll(2, 0, 0, 0, 0.5f);
    SetCoordAll(3, 1, 0, 0, 0.75f);
    // The reflected vector is 2 * (N.E / N.N) * N - E. For the eye (0.5, -0.5, 1), N.E is 1, so
    // the result is (0, 0, 2) - (0.5, -0.5, 1) = (-0.5, 0.5, 1), and its first two components are
    // the u and v seen by the sampler.
    struct {
        DWORD op;
        float u, v;
    } cases[] = {
        {D3DSIO_TEXM3x3SPEC, -0.5f, 0.5f},    // eye c0 = (0.5, -0.5, 1)
        {D3DSIO_TEXM3x3VSPEC, -0.25f, -0.5f}, // eye (0.25, 0.5, 0.75)
    };
    for (const auto& c : cases) {
        sampler_.calls.clear();
        std::vector<DWORD> last{c.op, Dst(T(3)), Src(T(0))};
        // Only the first form names its eye in a constant, so only it takes a second source token.
        // The other takes the eye from the rows' q.
        if (c.op == D3DSIO_TEXM3x3SPEC) last.push_back(Src(C(0)));
        ASSERT_TRUE(Run(Ps({{D3DSIO_TEXCOORD, Dst(T(0))},
                            {D3DSIO_TEXM3x3PAD, Dst(T(1)), Src(T(0))},
                            {D3DSIO_TEXM3x3PAD, Dst(T(2)), Src(T(0))},
                            last})));
        ASSERT_EQ(sampler_.calls.size(), 1u);
        EXPECT_EQ(sampler_.calls[0].stage, 3);
        // The coordinates are the same in each lane, so any lane would serve.
        EXPECT_EQ(sampler_.calls[0].u[4], c.u) << c.op;
        EXPECT_EQ(sampler_.calls[0].v[4], c.v) << c.op;
    }
    // A zero normal reflects nothing: the coordinates are -eye, never a division by zero.
    SetCoordAll(3, 0, 0, 0, 0.75f);
    sampler_.calls.clear();
    // N.N is 0 here, so the plain formula would give 0 / 0 and NaN coordinates. The expected
    // result is -E, (-0.5, 0.5).
    ASSERT_TRUE(Run(Ps({{D3DSIO_TEXCOORD, Dst(T(0))},
                        {D3DSIO_TEXM3x3PAD, Dst(T(1)), Src(T(0))},
                        {D3DSIO_TEXM3x3PAD, Dst(T(2)), Src(T(0))},
                        {D3DSIO_TEXM3x3SPEC, Dst(T(3)), Src(T(0)), Src(C(0))}})));
    ASSERT_EQ(sampler_.calls.size(), 1u);
    EXPECT_EQ(sampler_.calls[0].u[0], -0.5f);
    EXPECT_EQ(sampler_.calls[0].v[0], 0.5f);
}

// A caller may pass a stream with more data behind it. What the program keeps must include the end
// token and stop there.
TEST_F(PsEngine, TokensAreKeptUpToTheEndToken) {
    auto tokens = Ps({{D3DSIO_MOV, Dst(R(0)), Src(V(0))}});
    // Measured before the stray token is added, so it is the length the program should report.
    size_t length = tokens.size();
    tokens.push_back(0xCCCCCCCC);
    auto program = CreatePixelProgram(tokens.data(), tokens.size(), nullptr);
    ASSERT_TRUE(program);
    size_t count = 0;
    const DWORD* kept = program->Tokens(&count);
    ASSERT_EQ(count, length);
    EXPECT_EQ(std::vector<DWORD>(kept, kept + count),
              std::vector<DWORD>(tokens.begin(), tokens.begin() + long(length)));
    // No texture instruction, so no stage bit is set.
    EXPECT_EQ(program->StagesSampled(), 0u);
}

// Unlike Case, this holds a complete stream, version and end token included, because some entries
// are wrong in exactly those places.
struct Bad {
    const char* name;
    std::vector<DWORD> tokens;
};

// No fixture is needed, as these programs must fail at creation and are never run.
TEST(PsEngineValidation, MalformedStreamsAreRefusedWithAMessage) {
    const DWORD r0 = Dst(R(0)), v0 = Src(V(0));
    std::vector<std::vector<DWORD>> nine, five;
    for (int i = 0; i < 9; ++i)
        nine.push_back({D3DSIO_MOV, r0, v0});
    // The limits are eight arithmetic and four texture instructions, so each of these two streams
    // goes one over.
    std::vector<DWORD> nineArithmetic{D3DPS_VERSION(1, 1)}, fiveTexture{D3DPS_VERSION(1, 1)};
    for (const auto& i : nine)
        nineArithmetic.insert(nineArithmetic.end(), i.begin(), i.end());
    nineArithmetic.push_back(D3DPS_END());
    for (DWORD t = 0; t < 4; ++t)
        fiveTexture.insert(fiveTexture.end(), {D3DSIO_TEX, Dst(T(t))});
    // With t0 to t3 already used, a fifth tex would also break the rule against sampling a
    // register twice. texkill adds an instruction without that.
    fiveTexture.insert(fiveTexture.end(), {D3DSIO_TEXKILL, Dst(T(0)), D3DPS_END()});

    // Entries with a texture source load t0 first, so the refusal is not due to reading an
    // unwritten register. Keep that when adding cases: a stream with two faults would still pass
    // if the check it is meant for disappeared.
    const Bad cases[] = {
        {"empty", {}},
        {"vertex shader version", {D3DVS_VERSION(1, 1), D3DPS_END()}},
        {"ps.1.4", {D3DPS_VERSION(1, 4), D3DPS_END()}},
        {"ps.2.0", {D3DPS_VERSION(2, 0), D3DPS_END()}},
        {"no end token", {D3DPS_VERSION(1, 1), D3DSIO_MOV, r0, v0}},
        {"unknown opcode", Ps({{0x1234, r0, v0}})},
        {"vertex instruction", Ps({{D3DSIO_RCP, r0, v0}})},
        {"dp4 in ps.1.1", Ps({{D3DSIO_DP4, r0, v0, v0}})},
        {"cmp in ps.1.1", Ps({{D3DSIO_CMP, r0, v0, v0, v0}})},
        {"texdp3 in ps.1.1", Ps({{D3DSIO_TEX, Dst(T(0))}, {D3DSIO_TEXDP3, Dst(T(1)), Src(T(0))}})},
        {"texm3x2depth", Ps({{D3DSIO_TEX, Dst(T(0))},
                             {D3DSIO_TEXM3x2PAD, Dst(T(1)), Src(T(0))},
                             {D3DSIO_TEXM3x2DEPTH, Dst(T(2)), Src(T(0))}},
                            3)},
        {"missing source", Ps({{D3DSIO_ADD, r0, v0}})},
        {"parameter where an instruction belongs", Ps({{v0}})},
        {"r2", Ps({{D3DSIO_MOV, Dst(R(2)), v0}})},
        {"c8", Ps({{D3DSIO_MOV, r0, Src(C(8))}})},
        {"v2", Ps({{D3DSIO_MOV, r0, Src(V(2))}})},
        {"t4", Ps({{D3DSIO_TEX, Dst(T(4))}})},
        {"writing v0", Ps({{D3DSIO_MOV, Dst(V(0)), v0}})},
        {"writing c0", Ps({{D3DSIO_MOV, Dst(C(0)), v0}})},
        {"relative addressing", Ps({{D3DSIO_MOV, r0, Src(C(0)) | D3DVS_ADDRMODE_RELATIVE}})},
        {"empty write mask", Ps({{D3DSIO_MOV, Dst(R(0), 0), v0}})},
        {"_x8", Ps({{D3DSIO_MOV, Dst(R(0), kAll, 3u << D3DSP_DSTSHIFT_SHIFT), v0}})},
        {"unknown result modifier",
         Ps({{D3DSIO_MOV, Dst(R(0), kAll, 2u << D3DSP_DSTMOD_SHIFT), v0}})},
        {"_dz source", Ps({{D3DSIO_MOV, r0, Src(V(0), kNoSwz, D3DSPSM_DZ)}})},
        {"reserved bits", Ps({{D3DSIO_MOV | 0x00010000, r0, v0}})},
        {"co-issue first", Ps({{D3DSIO_MOV | D3DSI_COISSUE, r0, v0}})},
        {"co-issue after co-issue", Ps({{D3DSIO_MOV, Dst(R(0), kRgb), v0},
                                        {D3DSIO_MOV | D3DSI_COISSUE, Dst(R(0), kW), v0},
                                        {D3DSIO_MOV | D3DSI_COISSUE, Dst(R(1), kW), v0}})},
        {"co-issued texture instruction",
         Ps({{D3DSIO_TEX, Dst(T(0))}, {D3DSIO_TEX | D3DSI_COISSUE, Dst(T(1))}})},
        {"texture after arithmetic", Ps({{D3DSIO_MOV, r0, v0}, {D3DSIO_TEX, Dst(T(0))}})},
        {"nine arithmetic instructions", nineArithmetic},
        {"five texture instructions", fiveTexture},
        {"t0 sampled twice", Ps({{D3DSIO_TEX, Dst(T(0))}, {D3DSIO_TEX, Dst(T(0))}})},
        {"tex with a write mask", Ps({{D3DSIO_TEX, Dst(T(0), kRgb)}})},
        {"tex into r0", Ps({{D3DSIO_TEX, r0}})},
        {"texbem reading a later stage", Ps({{D3DSIO_TEXBEM, Dst(T(0)), Src(T(1))}})},
        {"texbem reading v0", Ps({{D3DSIO_TEXBEM, Dst(T(1)), v0}})},
        {"texm3x2pad alone",
         Ps({{D3DSIO_TEX, Dst(T(0))}, {D3DSIO_TEXM3x2PAD, Dst(T(1)), Src(T(0))}})},
        {"texm3x2tex alone",
         Ps({{D3DSIO_TEX, Dst(T(0))}, {D3DSIO_TEXM3x2TEX, Dst(T(1)), Src(T(0))}})},
        {"texm3x2 rows not consecutive", Ps({{D3DSIO_TEX, Dst(T(0))},
                                             {D3DSIO_TEXM3x2PAD, Dst(T(1)), Src(T(0))},
                                             {D3DSIO_TEXM3x2TEX, Dst(T(3)), Src(T(0))}})},
        {"texm3x2 rows reading different sources", Ps({{D3DSIO_TEX, Dst(T(0))},
                                                       {D3DSIO_TEX, Dst(T(1))},
                                                       {D3DSIO_TEXM3x2PAD, Dst(T(2)), Src(T(0))},
                                                       {D3DSIO_TEXM3x2TEX, Dst(T(3)), Src(T(1))}})},
        {"texm3x3 with one pad", Ps({{D3DSIO_TEX, Dst(T(0))},
                                     {D3DSIO_TEXM3x3PAD, Dst(T(1)), Src(T(0))},
                                     {D3DSIO_TEXM3x3TEX, Dst(T(2)), Src(T(0))}})},
        {"texm3x3 interrupted by arithmetic", Ps({{D3DSIO_TEX, Dst(T(0))},
                                                  {D3DSIO_TEXM3x3PAD, Dst(T(1)), Src(T(0))},
                                                  {D3DSIO_MOV, r0, v0}})},
        {"texm3x3spec eye in a register", Ps({{D3DSIO_TEX, Dst(T(0))},
                                              {D3DSIO_TEXM3x3PAD, Dst(T(1)), Src(T(0))},
                                              {D3DSIO_TEXM3x3PAD, Dst(T(2)), Src(T(0))},
                                              {D3DSIO_TEXM3x3SPEC, Dst(T(3)), Src(T(0)), v0}})},
        {"def of a temporary", Ps({{D3DSIO_DEF, Dst(R(0)), 0, 0, 0, 0}})},
        {"def cut short", {D3DPS_VERSION(1, 1), D3DSIO_DEF, Dst(C(0)), 0}},
        {"comment past the end", {D3DPS_VERSION(1, 1), D3DSHADER_COMMENT(9), D3DPS_END()}},
    };
    for (const Bad& c : cases) {
        std::string error;
        // For the empty entry the length is 0 and the data pointer may be null, so the length has
        // to be checked before the version token is read.
        auto program = CreatePixelProgram(c.tokens.data(), c.tokens.size(), &error);
        EXPECT_FALSE(program) << c.name;
        // Callers rely on the text to explain a refusal, so a null program without a message
        // counts as a failure.
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

// The counterpart of the refused streams of nine and five: a program exactly at both limits must
// be accepted.
TEST(PsEngineValidation, LimitsAreInclusive) {
    // Eight arithmetic slots, a co-issued pair taking one, and four texture instructions.
    std::vector<DWORD> t{D3DPS_VERSION(1, 1)};
    for (DWORD n = 0; n < 4; ++n)
        t.insert(t.end(), {D3DSIO_TEX, Dst(T(n))});
    // Eight pairs are sixteen instructions but eight slots. If the co-issued half were counted on
    // its own, the stream would be refused.
    for (int i = 0; i < 8; ++i) {
        t.insert(t.end(), {D3DSIO_MOV, Dst(R(0), kRgb), Src(T(0))});
        t.insert(t.end(), {D3DSIO_MOV | D3DSI_COISSUE, Dst(R(0), kW), Src(T(1))});
    }
    t.push_back(D3DPS_END());
    std::string error;
    EXPECT_TRUE(CreatePixelProgram(t.data(), t.size(), &error)) << error;
    // One token less cuts off the end token, so the same stream must now fail, and for that
    // reason.
    EXPECT_FALSE(CreatePixelProgram(t.data(), t.size() - 1, &error));
    EXPECT_NE(error.find("end token"), std::string::npos) << error;
}

// The kernels the engine picks per instruction must give the very bytes of running each decoded
// instruction on its own: random programs (every arithmetic operation, mask, swizzle, modifier,
// scale, co-issue, def) over random inputs, with NaN and infinities among the coordinates.
TEST(PsEngineKernels, GiveTheBytesOfTheGeneralPath) {
    // The fixed seed makes each run of a build repeat the same programs, so the number in a
    // failure message leads back to the same one.
    std::mt19937 rng(20261221);
    // Gives 0 to n - 1. The remainder is taken unsigned, so the result is never negative.
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    auto value = [&](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(rng);
    };
    const DWORD ops[] = {D3DSIO_MOV, D3DSIO_ADD, D3DSIO_SUB, D3DSIO_MAD, D3DSIO_MUL,
                         D3DSIO_DP3, D3DSIO_DP4, D3DSIO_LRP, D3DSIO_CND, D3DSIO_CMP};
    // Runs parallel to ops: entry k is the number of sources of ops[k]. Both have ten entries, the
    // count drawn from in arithmetic below.
    const int sourcesOf[] = {1, 2, 2, 3, 2, 2, 2, 3, 3, 3};
    const DWORD mods[] = {D3DSPSM_NONE,    D3DSPSM_NEG,  D3DSPSM_BIAS,
                          D3DSPSM_BIASNEG, D3DSPSM_SIGN, D3DSPSM_SIGNNEG,
                          D3DSPSM_COMP,    D3DSPSM_X2,   D3DSPSM_X2NEG};
    const DWORD shifts[] = {0, kX2, kX4, kD2};
    // Half of the sources keep the plain swizzle (kinds 0 and 3), a quarter repeat one component
    // and a quarter mix freely. At least half carry no modifier. Some combinations may be refused
    // at creation, which the main loop allows for.
    auto source = [&] {
        const Reg regs[] = {R(0), R(1), V(0), V(1), T(0), T(1), T(2), T(3), C(0), C(1), C(5)};
        DWORD swz = kNoSwz;
        int kind = pick(4);
        if (kind == 1) {
            int c = pick(4);
            swz = Swz(c, c, c, c);
        } else if (kind == 2) {
            swz = Swz(pick(4), pick(4), pick(4), pick(4));
        }
        return Src(regs[pick(11)], swz, pick(2) ? DWORD(D3DSPSM_NONE) : mods[pick(9)]);
    };
    // Appends one instruction: opcode, destination, then as many sources as the opcode needs.
    auto arithmetic = [&](std::vector<DWORD>& t, bool coissue) {
        int op = pick(10);
        // r0 is listed twice to draw it more often, because it is the only register whose final
        // value is compared.
        const Reg dsts[] = {R(0), R(1), R(0), T(pick(4))};
        // Half of the masks are full. The rest are 1 to 15 shifted into place, so never empty,
        // which creation would refuse.
        DWORD mask = pick(2) ? kAll : DWORD(1 + pick(15)) << 16;
        t.push_back(ops[op] | (coissue ? D3DSI_COISSUE : 0));
        t.push_back(Dst(dsts[pick(4)], mask, (pick(3) ? 0 : kSat) | shifts[pick(4)]));
        for (int k = 0; k < sourcesOf[op]; ++k)
            t.push_back(source());
    };

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    int accepted = 0;
    for (int n = 0; n < 3000; ++n) {
        std::vector<DWORD> t{D3DPS_VERSION(1, DWORD(1 + pick(3)))};
        // Texture instructions come first because creation refuses them after arithmetic. Each
        // stage is filled two times in three, and one in five of those is a texcoord.
        for (DWORD r = 0; r < 4; ++r)
            if (pick(3)) t.insert(t.end(), {pick(5) ? D3DSIO_TEX : D3DSIO_TEXCOORD, Dst(T(r))});
        // Half of the programs define c0 or c1 themselves. The range -2 to 2 goes past the clamp
        // on purpose.
        if (pick(2)) {
            t.insert(t.end(), {D3DSIO_DEF, Dst(C(DWORD(pick(2))))});
            for (int k = 0; k < 4; ++k)
                t.push_back(F(value(-2, 2)));
        }
        // One to eight slots, within the limit. A co-issued partner is added one time in five
        // without regard to the pairing rules, so a bad pair is simply refused.
        for (int a = 1 + pick(8); a > 0; --a) {
            arithmetic(t, false);
            if (!pick(5)) arithmetic(t, true);
        }
        t.push_back(D3DPS_END());
        auto created = CreatePixelProgram(t.data(), t.size(), nullptr);
        // Refusals are expected from random tokens and are not failures. The count at the end
        // catches the case where too many are skipped.
        if (!created) continue;
        ++accepted;
        // RunGeneral and Compile are called on the concrete class. The cast is unchecked and
        // depends on CreatePixelProgram returning that type.
        auto& program = static_cast<bwd3d::ps::Program&>(*created);

        PixelBlock in{};
        // About one coordinate in twenty is not finite: half of those are NaN, the rest split
        // between the two infinities.
        for (auto& set : in.tex)
            for (auto& comp : set)
                for (float& x : comp)
                    x = pick(20) ? value(-1.5f, 1.5f) : (pick(2) ? nan : (pick(2) ? inf : -inf));
        for (auto& color : in.color)
            for (auto& comp : color)
                for (float& x : comp)
                    x = value(0, 1);
        // The old contents of r0 are random too. Both paths start from the same ones, so a
        // difference in what they leave untouched would show.
        for (auto& comp : in.out)
            for (float& x : comp)
                x = value(-4, 4);
        // Some lanes start dead, and the comparison below still covers their output.
        in.live = rng() & 0xFFFF;
        float c[8][4];
        for (auto& reg : c)
            for (float& x : reg)
                x = value(-1.5f, 1.5f);

        // This sampler returns the coordinates as colour, so a NaN or infinity in them reaches the
        // arithmetic through tex.
        FakeSampler sampler;
        PixelBlock general = in;
        // The reference result, worked out once on its own copy and compared with both kernel
        // widths.
        program.RunGeneral(c, general, sampler);
        // The four-lane kernels, and the eight-lane ones where this processor has them.
        for (bool wide : {false, bwd3d::ps::Program::WideKernelsAvailable()}) {
            // Picks the kernels again for the same program, so it has to come before Run.
            program.Compile(wide);
            // A fresh copy each time, since Run writes into the block it is given.
            PixelBlock fast = in;
            program.Run(c, fast, sampler);
            // Bytes are compared, not floats: a NaN is unequal to itself and would fail even when
            // both paths agree, while 0 and -0 are equal and would hide a difference.
            ASSERT_EQ(0, std::memcmp(fast.out, general.out, sizeof fast.out))
                << "program " << n << (wide ? ", eight lanes" : "");
            // The generator emits no texkill, but the mask the kernels leave must still match the
            // reference.
            ASSERT_EQ(fast.live, general.live) << "program " << n;
        }
    }
    // The generator must reach the kernels: most of its programs are valid.
    EXPECT_GT(accepted, 1500);
}

} // namespace
