// The vs.1.1 engine: every instruction and macro against hand-worked results, outputs and
// batching, relative addressing, and the streams that must be refused at creation.
#include "shader_engine.h"
#include "shader_tokens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace tok;
using bwd3d::CreateVertexProgram;
using bwd3d::VertexInput;
using bwd3d::VertexOutput;

namespace {

// Expected from rcp, rsq and log at zero; ExpectVec compares infinities exactly.
constexpr float kInf = std::numeric_limits<float>::infinity();
// No instruction case below computes -7, so finding it there means that the component was not
// written.
constexpr float kUntouched = -7.0f; // what the caller left in every output field

// Holds the inputs and constants that the tests share, and runs a token stream on one vertex.
// gtest builds a new fixture for each test, so constants changed by one test do not reach another.
class VsEngine : public ::testing::Test {
  protected:
    // The inputs are short binary fractions, so most results can be worked out by hand. v2 carries
    // the edge cases: y is 0 for the reciprocals and the logarithm, z is -4 for the operations
    // that take the absolute value, and w is 0.5 for flooring.
    void SetUp() override {
        SetInput(in_.v[0], 1, 2, 3, 4);
        SetInput(in_.v[1], -0.5f, 0.25f, 2, -3);
        SetInput(in_.v[2], 8, 0, -4, 0.5f);
        // c0..c3: identity rows, with a translation in the last row for the m4xN forms.
        Set(0, 1, 0, 0, 0);
        Set(1, 0, 1, 0, 0);
        Set(2, 0, 0, 1, 0);
        // Used as the fourth row, this gives v0 = (1, 2, 3, 4) a w of 10 + 40 + 90 + 4 = 144 with
        // dp4 and 140 with dp3, which separates the m4x4 and m3x4 cases.
        Set(3, 10, 20, 30, 1);
        // c4 is the usual target of the relative reads. c5 to c7 feed single cases: exponent and
        // logarithm from c5, lit from c6, and lit with a negative first component from c7.
        Set(4, 0.5f, -2, 0, 3);
        Set(5, 2.5f, 6, 0, 0);
        Set(6, 0.5f, 0.25f, 0, 2);
        Set(7, -0.5f, 0.25f, 0, 2);
        // c8..c11 swap x with y and z with w.
        Set(8, 0, 1, 0, 0);
        Set(9, 1, 0, 0, 0);
        Set(10, 0, 0, 0, 1);
        Set(11, 0, 0, 1, 0);
    }
    static void SetInput(float* v, float x, float y, float z, float w) {
        v[0] = x, v[1] = y, v[2] = z, v[3] = w;
    }
    // r must lie within 0 to 95; nothing here checks it.
    void Set(int r, float x, float y, float z, float w) { SetInput(c_[r], x, y, z, w); }

    // The output is filled before the run, so the caller can tell written components from
    // untouched ones. If creation fails, the failure is recorded with its message and the filled
    // output is returned, so that the comparison fails too instead of reading indeterminate
    // values.
    VertexOutput Run(const std::vector<DWORD>& tokens) {
        std::string error;
        auto program = CreateVertexProgram(tokens.data(), tokens.size(), &error);
        EXPECT_TRUE(program) << error;
        VertexOutput out;
        Fill(&out);
        if (program) program->Run(c_, &in_, &out, 1);
        return out;
    }
    // Treats the output as a plain array of floats. This works only while each field of
    // VertexOutput is a float or an array of floats.
    static void Fill(VertexOutput* o) {
        float* f = reinterpret_cast<float*>(o);
        for (size_t i = 0; i < sizeof *o / sizeof(float); ++i)
            f[i] = kUntouched;
    }

    // Registers that SetUp does not set are zero, in the inputs as in the 96 constants below.
    VertexInput in_{};
    float c_[96][4] = {};
};

// The tolerance is 1e-5, scaled up with results larger than 1: for 144 it is 0.00144. Infinities
// need the exact branch, because the difference of two equal infinities is NaN and EXPECT_NEAR
// would fail on it.
void ExpectVec(const float* got, const float* want, const std::string& what) {
    for (int k = 0; k < 4; ++k) {
        if (std::isinf(want[k])) {
            EXPECT_EQ(got[k], want[k]) << what << " component " << k;
        } else {
            float tolerance = 1e-5f * std::fmax(1.0f, std::fabs(want[k]));
            EXPECT_NEAR(got[k], want[k], tolerance) << what << " component " << k;
        }
    }
}

struct Case {
    const char* name;
    // One inner vector per instruction, the opcode token first and its parameters after it. The
    // test adds the version and end tokens.
    std::vector<std::vector<DWORD>> body;
    float pos[4]; // expected oPos
};

// Short form for the expected components that a write mask leaves alone.
constexpr float U = kUntouched;

// Some cases fix choices that are easy to change by accident. A scalar source without a swizzle
// reads w, so rcp of v2 is 1 / 0.5 = 2. Negative zero gives +inf from rcp, not -inf. rsq and log
// take the absolute value, so -4 gives 0.5 and 2. An address outside c0 to c95 reads zeros: a0 = 8
// with c90 means c98, and a0 = -3 with c2 means c-1.
TEST_F(VsEngine, InstructionsGiveTheDocumentedResults) {
    // Writes all four components; cases that test masks build their own destination.
    const DWORD pos = Dst(OPos());
    // The less obvious sums: expp of 2.5 is 2^2, the fraction 0.5, 2^2.5 and 1. logp of 6 = 1.5 *
    // 2^2 is the exponent 2, the mantissa 1.5, log2 of 6 and 1. lit of c6 is 1, 0.5, 0.25^2 and 1.
    // A macro has to behave as if all rows were read before any write: with r0 as source and
    // destination, storing x = 2 first would make y 2 instead of 1. The address floors rather than
    // truncates, so -0.5 with c5 reads c4, not c5.
    const Case cases[] = {
        {"mov", {{D3DSIO_MOV, pos, Src(V(1))}}, {-0.5f, 0.25f, 2, -3}},
        {"add", {{D3DSIO_ADD, pos, Src(V(0)), Src(V(1))}}, {0.5f, 2.25f, 5, 1}},
        {"sub", {{D3DSIO_SUB, pos, Src(V(0)), Src(V(1))}}, {1.5f, 1.75f, 1, 7}},
        {"mad", {{D3DSIO_MAD, pos, Src(V(0)), Src(V(1)), Src(C(4))}}, {0, -1.5f, 6, -9}},
        {"mul", {{D3DSIO_MUL, pos, Src(V(0)), Src(V(1))}}, {-0.5f, 0.5f, 6, -12}},
        {"dp3 replicates", {{D3DSIO_DP3, pos, Src(V(0)), Src(V(1))}}, {6, 6, 6, 6}},
        {"dp4 replicates", {{D3DSIO_DP4, pos, Src(V(0)), Src(V(1))}}, {-6, -6, -6, -6}},
        {"min", {{D3DSIO_MIN, pos, Src(V(0)), Src(V(1))}}, {-0.5f, 0.25f, 2, -3}},
        {"max", {{D3DSIO_MAX, pos, Src(V(0)), Src(V(1))}}, {1, 2, 3, 4}},
        {"slt", {{D3DSIO_SLT, pos, Src(V(1)), Src(C(4))}}, {1, 0, 0, 1}},
        {"sge", {{D3DSIO_SGE, pos, Src(V(1)), Src(C(4))}}, {0, 1, 1, 0}},
        {"rcp of a replicated component",
         {{D3DSIO_RCP, pos, Src(V(1), Swz(1, 1, 1, 1))}},
         {4, 4, 4, 4}},
        {"rcp without swizzle reads w", {{D3DSIO_RCP, pos, Src(V(2))}}, {2, 2, 2, 2}},
        {"rcp of 0 is +inf",
         {{D3DSIO_RCP, pos, Src(V(2), Swz(1, 1, 1, 1))}},
         {kInf, kInf, kInf, kInf}},
        {"rcp of -0 is +inf",
         {{D3DSIO_RCP, pos, Src(V(2), Swz(1, 1, 1, 1), D3DSPSM_NEG)}},
         {kInf, kInf, kInf, kInf}},
        {"rsq of |x|", {{D3DSIO_RSQ, pos, Src(V(2), Swz(2, 2, 2, 2))}}, {0.5f, 0.5f, 0.5f, 0.5f}},
        {"rsq of 0 is +inf",
         {{D3DSIO_RSQ, pos, Src(V(2), Swz(1, 1, 1, 1))}},
         {kInf, kInf, kInf, kInf}},
        {"exp", {{D3DSIO_EXP, pos, Src(V(0), Swz(2, 2, 2, 2))}}, {8, 8, 8, 8}},
        {"log of |x|", {{D3DSIO_LOG, pos, Src(V(2), Swz(2, 2, 2, 2))}}, {2, 2, 2, 2}},
        {"log of 0 is -inf",
         {{D3DSIO_LOG, pos, Src(V(2), Swz(1, 1, 1, 1))}},
         {-kInf, -kInf, -kInf, -kInf}},
        {"expp", {{D3DSIO_EXPP, pos, Src(C(5), Swz(0, 0, 0, 0))}}, {4, 0.5f, 5.656854f, 1}},
        {"logp", {{D3DSIO_LOGP, pos, Src(C(5), Swz(1, 1, 1, 1))}}, {2, 1.5f, 2.5849625f, 1}},
        {"lit lit", {{D3DSIO_LIT, pos, Src(C(6))}}, {1, 0.5f, 0.0625f, 1}},
        {"lit facing away", {{D3DSIO_LIT, pos, Src(C(7))}}, {1, 0, 0, 1}},
        {"dst", {{D3DSIO_DST, pos, Src(V(0)), Src(V(1))}}, {1, 0.5f, 3, -3}},
        {"frc", {{D3DSIO_FRC, pos, Src(V(1))}}, {0.5f, 0.25f, 0, 0}},
        {"negate and swizzle",
         {{D3DSIO_MOV, pos, Src(V(0), Swz(3, 2, 1, 0), D3DSPSM_NEG)}},
         {-4, -3, -2, -1}},
        {"write mask", {{D3DSIO_MOV, Dst(OPos(), kX | kZ), Src(V(0))}}, {1, U, 3, U}},
        {"m4x4", {{D3DSIO_M4x4, pos, Src(V(0)), Src(C(0))}}, {1, 2, 3, 144}},
        {"m4x3", {{D3DSIO_M4x3, Dst(OPos(), kRgb), Src(V(0)), Src(C(0))}}, {1, 2, 3, U}},
        {"m3x4", {{D3DSIO_M3x4, pos, Src(V(0)), Src(C(0))}}, {1, 2, 3, 140}},
        {"m3x3", {{D3DSIO_M3x3, Dst(OPos(), kRgb), Src(V(0)), Src(C(0))}}, {1, 2, 3, U}},
        {"m3x2", {{D3DSIO_M3x2, Dst(OPos(), kX | kY), Src(V(0)), Src(C(0))}}, {1, 2, U, U}},
        {"macro writing its own source",
         {{D3DSIO_MOV, Dst(R(0)), Src(V(0))},
          {D3DSIO_M4x4, Dst(R(0)), Src(R(0)), Src(C(8))},
          {D3DSIO_MOV, pos, Src(R(0))}},
         {2, 1, 4, 3}},
        {"macro with its matrix in temporaries",
         {{D3DSIO_MOV, Dst(R(4)), Src(C(8))},
          {D3DSIO_MOV, Dst(R(5)), Src(C(9))},
          {D3DSIO_MOV, Dst(R(6)), Src(C(10))},
          {D3DSIO_MOV, Dst(R(7)), Src(C(11))},
          {D3DSIO_M4x4, Dst(R(5)), Src(V(0)), Src(R(4))},
          {D3DSIO_MOV, pos, Src(R(5))}},
         {2, 1, 4, 3}},
        {"swizzle reading the register it writes",
         {{D3DSIO_MOV, Dst(R(1)), Src(V(0))},
          {D3DSIO_MOV, Dst(R(1)), Src(R(1), Swz(3, 2, 1, 0))},
          {D3DSIO_MOV, pos, Src(R(1))}},
         {4, 3, 2, 1}},
        {"relative address",
         {{D3DSIO_MOV, Dst(A0(), kX), Src(V(2), Swz(3, 3, 3, 3))}, // floor(0.5) = 0
          {D3DSIO_MOV, pos, SrcRel(4)}},
         {0.5f, -2, 0, 3}},
        {"address register floors",
         {{D3DSIO_MOV, Dst(A0(), kX), Src(V(1))}, // floor(-0.5) = -1
          {D3DSIO_MOV, pos, SrcRel(5)}},
         {0.5f, -2, 0, 3}},
        {"relative address past c95 reads zeros",
         {{D3DSIO_MOV, Dst(A0(), kX), Src(V(2))}, {D3DSIO_MOV, pos, SrcRel(90)}},
         {0, 0, 0, 0}},
        {"relative address below c0 reads zeros",
         {{D3DSIO_MOV, Dst(A0(), kX), Src(V(1), Swz(3, 3, 3, 3))}, {D3DSIO_MOV, pos, SrcRel(2)}},
         {0, 0, 0, 0}},
        {"def replaces the caller's constant",
         {Def(4, 9, 8, 7, 6), {D3DSIO_MOV, pos, Src(C(4))}},
         {9, 8, 7, 6}},
        {"temporaries start at zero", {{D3DSIO_ADD, pos, Src(R(5)), Src(V(0))}}, {1, 2, 3, 4}},
        {"comments are skipped",
         {{D3DSHADER_COMMENT(3), 0x0000FFFF, D3DSIO_MOV, 0xDEADBEEF},
          {D3DSIO_NOP},
          {D3DSIO_MOV, pos, Src(V(0))}},
         {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        // Each case becomes a complete shader of its own, so temporaries and the address register
        // start afresh.
        std::vector<DWORD> t{D3DVS_VERSION(1, 1)};
        for (const auto& i : c.body)
            t.insert(t.end(), i.begin(), i.end());
        t.push_back(D3DVS_END());
        VertexOutput out = Run(t);
        ExpectVec(out.pos, c.pos, c.name);
    }
}

TEST_F(VsEngine, OutputsGoToTheirFieldsAndOthersKeepTheCallersValues) {
    // The position is deliberately not written, and oT3 only in x and y. A misplaced field offset
    // would show either as a missing value or as a -7 overwritten elsewhere.
    VertexOutput out = Run(Vs({
        {D3DSIO_MOV, Dst(OD(0)), Src(V(0))},
        {D3DSIO_MOV, Dst(OD(1)), Src(V(1))},
        {D3DSIO_MOV, Dst(OT(3), kX | kY), Src(V(2))},
        {D3DSIO_MOV, Dst(OFog(), kX), Src(V(0), Swz(1, 1, 1, 1))},
        {D3DSIO_MOV, Dst(OPts(), kX), Src(V(0), Swz(2, 2, 2, 2))},
    }));
    const float d0[4] = {1, 2, 3, 4}, d1[4] = {-0.5f, 0.25f, 2, -3}, t3[4] = {8, 0, U, U},
                none[4] = {U, U, U, U};
    ExpectVec(out.diffuse, d0, "oD0");
    ExpectVec(out.specular, d1, "oD1");
    ExpectVec(out.tex[3], t3, "oT3");
    ExpectVec(out.pos, none, "oPos");
    // The seven coordinate sets besides oT3, each of which must still hold the fill value.
    for (int t : {0, 1, 2, 4, 5, 6, 7})
        ExpectVec(out.tex[t], none, "oT" + std::to_string(t));
    EXPECT_EQ(out.fog, 2.0f);
    EXPECT_EQ(out.pointSize, 3.0f);

    auto tokens = Vs({{D3DSIO_MOV, Dst(OD(0)), Src(V(0))},
                      {D3DSIO_MOV, Dst(OD(1)), Src(V(1))},
                      {D3DSIO_MOV, Dst(OT(3)), Src(V(2))},
                      {D3DSIO_MOV, Dst(OFog(), kX), Src(V(0))},
                      {D3DSIO_MOV, Dst(OPts(), kX), Src(V(0))}});
    // The error string is optional; null is passed here.
    auto program = CreateVertexProgram(tokens.data(), tokens.size(), nullptr);
    ASSERT_TRUE(program);
    // Compared for equality, so a bit for an output the program does not write, such as the
    // position, fails as well as a missing one. The bit for oT3 is that of oT0 shifted by 3.
    EXPECT_EQ(program->WrittenOutputs(),
              uint32_t(bwd3d::kOutDiffuse | bwd3d::kOutSpecular | (bwd3d::kOutTex0 << 3) |
                       bwd3d::kOutFog | bwd3d::kOutPointSize));
}

// More vertices than one batch, each with its own input and its own relative address: every
// vertex gets its own result, the last partial batch included.
TEST_F(VsEngine, ManyVerticesEachGetTheirOwnResult) {
    // An odd count, so batches of 4 or 8 vertices, for example, would leave 1 or 5 over.
    constexpr int kCount = 37;
    for (int i = 0; i < kCount; ++i)
        Set(20 + i, float(i), float(-i), 0.5f * float(i), 1);
    std::vector<VertexInput> in(kCount);
    std::vector<VertexOutput> out(kCount);
    for (int i = 0; i < kCount; ++i) {
        // The input's x is the vertex's own index, which the shader moves into a0. Vertex i
        // therefore reads c(20 + i), from c20 up to c56, and neighbours in one batch need
        // different constants.
        SetInput(in[i].v[0], float(i), float(2 * i), float(-i), 1);
        Fill(&out[i]);
    }
    auto tokens = Vs({
        {D3DSIO_M4x4, Dst(OPos()), Src(V(0)), Src(C(0))},
        {D3DSIO_MOV, Dst(A0(), kX), Src(V(0))},
        {D3DSIO_MOV, Dst(OD(0)), SrcRel(20)},
    });
    auto program = CreateVertexProgram(tokens.data(), tokens.size(), nullptr);
    ASSERT_TRUE(program);
    program->Run(c_, in.data(), out.data(), kCount);
    for (int i = 0; i < kCount; ++i) {
        float f = float(i);
        // The identity rows copy x, y and z. The last row gives w = 20 * i + 1, so 721 for vertex
        // 36; its colour is (36, -36, 18, 1).
        const float pos[4] = {f, 2 * f, -f, 10 * f + 40 * f - 30 * f + 1};
        const float color[4] = {f, -f, 0.5f * f, 1};
        ExpectVec(out[i].pos, pos, "oPos of vertex " + std::to_string(i));
        ExpectVec(out[i].diffuse, color, "oD0 of vertex " + std::to_string(i));
    }
}

TEST_F(VsEngine, TokensAreKeptUpToTheEndToken) {
    auto tokens = Vs({{D3DSHADER_COMMENT(1), 0x12345678}, {D3DSIO_MOV, Dst(OPos()), Src(V(0))}});
    // Taken before the extra token is added: the length that the program must report, end token
    // included.
    size_t length = tokens.size();
    tokens.push_back(0xCCCCCCCC); // beyond the end token: not part of the shader
    auto program = CreateVertexProgram(tokens.data(), tokens.size(), nullptr);
    ASSERT_TRUE(program);
    size_t count = 0;
    // The comment and its payload must be kept as well, since the whole stream is compared. The
    // pointer is used while program is still alive, and the vector made from it is a copy.
    const DWORD* kept = program->Tokens(&count);
    ASSERT_EQ(count, length);
    EXPECT_EQ(std::vector<DWORD>(kept, kept + count),
              std::vector<DWORD>(tokens.begin(), tokens.begin() + long(length)));
}

// A token stream that creation must refuse, with a name to report when it does not.
struct Bad {
    const char* name;
    std::vector<DWORD> tokens;
};

TEST(VsEngineValidation, MalformedStreamsAreRefusedWithAMessage) {
    const DWORD pos = Dst(OPos());
    const DWORD v0 = Src(V(0));
    std::vector<DWORD> tooLong{D3DVS_VERSION(1, 1)};
    // One more than the 128 slots that a program may take.
    for (int i = 0; i < 129; ++i)
        tooLong.insert(tooLong.end(), {D3DSIO_MOV, pos, v0});
    tooLong.push_back(D3DVS_END());
    std::vector<DWORD> macrosTooLong{D3DVS_VERSION(1, 1)};
    for (int i = 0; i < 33; ++i) // 33 m4x4 take 132 slots
        macrosTooLong.insert(macrosTooLong.end(), {D3DSIO_M4x4, pos, v0, Src(C(0))});
    macrosTooLong.push_back(D3DVS_END());

    // The register cases sit just past the limits: r12, v16, c96, oD2 and oT8. Macros are checked
    // by the rows they reach, so a matrix starting at c93 needs c96 and one at r9 needs r12. m3x2
    // yields only x and y, so a mask of z alone leaves it nothing to write. The streams listed
    // without Vs are those whose version, end or length is itself wrong.
    const Bad cases[] = {
        {"empty", {}},
        {"pixel shader version", {D3DPS_VERSION(1, 1), D3DVS_END()}},
        {"vs.2.0", {D3DVS_VERSION(2, 0), D3DVS_END()}},
        {"no end token", {D3DVS_VERSION(1, 1), D3DSIO_MOV, pos, v0}},
        {"unknown opcode", Vs({{0x7777, pos, v0}})},
        {"lrp is a pixel instruction", Vs({{D3DSIO_LRP, pos, v0, v0, v0}})},
        {"texture instruction", Vs({{D3DSIO_TEX, Dst(T(0))}})},
        {"missing source", Vs({{D3DSIO_ADD, pos, v0}})},
        {"instruction where a parameter belongs", {D3DVS_VERSION(1, 1), D3DSIO_MOV, D3DSIO_MOV}},
        {"parameter where an instruction belongs", Vs({{v0}})},
        {"r12", Vs({{D3DSIO_MOV, pos, Src(R(12))}})},
        {"v16", Vs({{D3DSIO_MOV, pos, Src(V(16))}})},
        {"c96", Vs({{D3DSIO_MOV, pos, Src(C(96))}})},
        {"oD2", Vs({{D3DSIO_MOV, Dst(OD(2)), v0}})},
        {"oT8", Vs({{D3DSIO_MOV, Dst(OT(8)), v0}})},
        {"rasteriser output 3", Vs({{D3DSIO_MOV, Dst({D3DSPR_RASTOUT, 3}), v0}})},
        {"writing an input", Vs({{D3DSIO_MOV, Dst(V(0)), v0}})},
        {"writing a constant", Vs({{D3DSIO_MOV, Dst(C(0)), v0}})},
        {"reading an output", Vs({{D3DSIO_MOV, pos, Src(OD(0))}})},
        {"reading the address register", Vs({{D3DSIO_MOV, pos, Src(A0())}})},
        {"register type 7", Vs({{D3DSIO_MOV, pos, Src({7u << 28, 0})}})},
        {"empty write mask", Vs({{D3DSIO_MOV, Dst(OPos(), 0), v0}})},
        {"saturate", Vs({{D3DSIO_MOV, Dst(OPos(), kAll, kSat), v0}})},
        {"result shift", Vs({{D3DSIO_MOV, Dst(OPos(), kAll, kX2), v0}})},
        {"pixel source modifier", Vs({{D3DSIO_MOV, pos, Src(V(0), kNoSwz, D3DSPSM_BIAS)}})},
        {"relative temporary", Vs({{D3DSIO_MOV, pos, v0 | D3DVS_ADDRMODE_RELATIVE}})},
        {"a0 in vs.1.0", Program(D3DVS_VERSION(1, 0),
                                 {{D3DSIO_MOV, Dst(A0(), kX), v0}, {D3DSIO_MOV, pos, SrcRel(0)}})},
        {"a0.xy", Vs({{D3DSIO_MOV, Dst(A0(), kX | kY), v0}})},
        {"add into a0", Vs({{D3DSIO_ADD, Dst(A0(), kX), v0, v0}})},
        {"reserved instruction bits", Vs({{D3DSIO_MOV | D3DSI_COISSUE, pos, v0}})},
        {"reserved parameter bits", Vs({{D3DSIO_MOV, pos | 0x4000, v0}})},
        {"comment past the end", {D3DVS_VERSION(1, 1), D3DSHADER_COMMENT(5), 0, D3DVS_END()}},
        {"m4x4 rows past c95", Vs({{D3DSIO_M4x4, pos, v0, Src(C(93))}})},
        {"m4x4 rows past r11", Vs({{D3DSIO_M4x4, pos, v0, Src(R(9))}})},
        {"m3x2 writing z only", Vs({{D3DSIO_M3x2, Dst(OPos(), kZ), v0, Src(C(0))}})},
        {"def of a temporary", Vs({{D3DSIO_DEF, Dst(R(0)), 0, 0, 0, 0}})},
        {"def cut short", {D3DVS_VERSION(1, 1), D3DSIO_DEF, Dst(C(0)), 0, 0}},
        {"129 instructions", tooLong},
        {"macros over 128 slots", macrosTooLong},
    };
    for (const Bad& c : cases) {
        std::string error;
        // For the empty case the size is 0 and data() may be null, so the count has to be looked
        // at before the first token.
        auto program = CreateVertexProgram(c.tokens.data(), c.tokens.size(), &error);
        EXPECT_FALSE(program) << c.name;
        // Refusal alone is not enough: each failure must also explain itself.
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

// The bound is tested in two ways. In cut the end token is absent from the memory altogether; with
// tokens and a size one short it lies directly behind the bound and still must not be seen. The
// full size is then accepted, which shows that only the bound made the difference.
TEST(VsEngineValidation, ReadsNoFurtherThanMaxTokens) {
    auto tokens = Vs({{D3DSIO_MOV, Dst(OPos()), Src(V(0))}});
    // The same stream with a bound that stops before its end token.
    std::vector<DWORD> cut(tokens.begin(), tokens.end() - 1);
    std::string error;
    EXPECT_FALSE(CreateVertexProgram(cut.data(), cut.size(), &error));
    // Depends on the wording: the message must contain "end token".
    EXPECT_NE(error.find("end token"), std::string::npos) << error;
    EXPECT_FALSE(CreateVertexProgram(tokens.data(), tokens.size() - 1, nullptr));
    EXPECT_TRUE(CreateVertexProgram(tokens.data(), tokens.size(), nullptr));
    // A null stream is refused even with a count that promises tokens.
    EXPECT_FALSE(CreateVertexProgram(nullptr, 100, &error));

    // 128 slots are allowed, the macros counted by their rows.
    std::vector<DWORD> full{D3DVS_VERSION(1, 1)};
    // 32 macros of four rows each make exactly 128 slots, the largest program accepted; the test
    // above refuses 33.
    for (int i = 0; i < 32; ++i)
        full.insert(full.end(), {D3DSIO_M4x4, Dst(OPos()), Src(V(0)), Src(C(0))});
    full.push_back(D3DVS_END());
    EXPECT_TRUE(CreateVertexProgram(full.data(), full.size(), &error)) << error;
}

} // namespace
