// vs.1.1 programs translated to GLSL against the software engine: each row of the table runs
// the same vertices and constants through both, GL capturing every output of the vertex
// program by transform feedback, and every output component must agree (see kTolerance).
#include "demo_shaders.h"
#include "gl_program.h"
#include "gl_rig.h"
#include "glsl_interface.h"
#include "glsl_translate.h"
#include "shader_engine.h"
#include "shader_tokens.h"
#include "vs_program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace tok;
using glrig::I;

namespace {

// GL drivers may fuse a multiply and an add or evaluate exp2, log2 and pow by their own
// approximations (a GPU's to about 1e-6 of the value); results agree to this fraction of
// max(1, |software value|). Infinities and NaN must match exactly. llvmpipe stays within
// 1.2e-7 on every row.
constexpr float kTolerance = 1e-5f;
constexpr int kVertices = 12;
// Floats of one vertex's captured outputs: oPos, oD0, oD1, oT0..oT7, oFog, oPts.
constexpr int kCaptured = 4 + 4 + 4 + 32 + 1 + 1;

struct VsCase {
    const char* name;
    std::vector<DWORD> tokens;
};

const std::vector<VsCase>& Cases() {
    static const std::vector<VsCase> cases = {
        {"mov_all_outputs",
         Vs({I(D3DSIO_MOV, {Dst(OPos()), Src(V(0))}), I(D3DSIO_MOV, {Dst(OD(0)), Src(V(1))}),
             I(D3DSIO_MOV, {Dst(OD(1)), Src(V(2))}), I(D3DSIO_MOV, {Dst(OT(0)), Src(V(3))}),
             I(D3DSIO_MOV, {Dst(OT(1)), Src(V(4))}), I(D3DSIO_MOV, {Dst(OT(2)), Src(V(5))}),
             I(D3DSIO_MOV, {Dst(OT(3)), Src(V(6))}), I(D3DSIO_MOV, {Dst(OT(4)), Src(V(7))}),
             I(D3DSIO_MOV, {Dst(OT(5)), Src(V(8))}), I(D3DSIO_MOV, {Dst(OT(6)), Src(V(9))}),
             I(D3DSIO_MOV, {Dst(OT(7)), Src(V(10))}), I(D3DSIO_MOV, {Dst(OFog(), kX), Src(V(11))}),
             I(D3DSIO_MOV, {Dst(OPts(), kX), Src(V(12), Swz(1, 1, 1, 1))})})},
        {"unwritten_outputs_keep_defaults", Vs({I(D3DSIO_MOV, {Dst(OT(2), kY), Src(V(0))})})},
        {"mov_swizzle_negate_masks",
         Vs({I(D3DSIO_MOV, {Dst(OPos(), kX | kZ), Src(V(0), Swz(3, 2, 1, 0), D3DSPSM_NEG)}),
             I(D3DSIO_MOV, {Dst(OD(0), kY | kW), Src(C(5), Swz(2, 2, 0, 1))}),
             I(D3DSIO_MOV, {Dst(OT(0), kW), Src(V(1), Swz(0, 0, 0, 0), D3DSPSM_NEG)})})},
        {"add_sub_mul_mad",
         Vs({I(D3DSIO_ADD, {Dst(OPos()), Src(V(0)), Src(V(1), Swz(1, 2, 3, 0))}),
             I(D3DSIO_SUB, {Dst(OD(0)), Src(V(2)), Src(C(3), kNoSwz, D3DSPSM_NEG)}),
             I(D3DSIO_MUL, {Dst(OD(1), kRgb), Src(V(3)), Src(C(90))}),
             I(D3DSIO_MAD, {Dst(OT(0)), Src(V(4)), Src(C(7), Swz(3, 3, 3, 3)), Src(V(5))})})},
        {"rcp_rsq_zero_one_and_swizzle",
         Vs({I(D3DSIO_RCP, {Dst(OPos()), Src(V(0))}),
             I(D3DSIO_RCP, {Dst(OD(0), kX | kY), Src(V(1), Swz(0, 0, 0, 0))}),
             I(D3DSIO_RSQ, {Dst(OT(0)), Src(V(2), Swz(1, 1, 1, 1))}),
             I(D3DSIO_RSQ, {Dst(OT(1), kZ), Src(V(13))})})},
        {"dp3_dp4",
         Vs({I(D3DSIO_DP3, {Dst(OPos()), Src(V(0)), Src(V(1))}),
             I(D3DSIO_DP4, {Dst(OD(1), kY | kZ), Src(V(2), Swz(3, 2, 1, 0)), Src(C(10))}),
             I(D3DSIO_DP4, {Dst(OT(3)), Src(V(3)), Src(V(3), kNoSwz, D3DSPSM_NEG)})})},
        {"min_max_slt_sge", Vs({I(D3DSIO_MIN, {Dst(OPos()), Src(V(0)), Src(V(1))}),
                                I(D3DSIO_MAX, {Dst(OD(1)), Src(V(0)), Src(V(1))}),
                                I(D3DSIO_SLT, {Dst(OT(0)), Src(V(2)), Src(V(3), Swz(1, 0, 3, 2))}),
                                I(D3DSIO_SGE, {Dst(OT(1)), Src(V(2)), Src(V(3), Swz(1, 0, 3, 2))}),
                                // equal operands: slt gives 0, sge 1
                                I(D3DSIO_SGE, {Dst(OT(2)), Src(V(4)), Src(V(4))}),
                                I(D3DSIO_SLT, {Dst(OT(3)), Src(V(4)), Src(V(4))})})},
        {"exp_log_zero_and_negative", Vs({I(D3DSIO_EXP, {Dst(OPos()), Src(V(0))}),
                                          I(D3DSIO_LOG, {Dst(OT(0)), Src(V(1), Swz(2, 2, 2, 2))}),
                                          I(D3DSIO_LOG, {Dst(OT(1), kX), Src(V(13))})})},
        {"expp_logp", Vs({I(D3DSIO_EXPP, {Dst(OPos()), Src(V(0))}),
                          I(D3DSIO_LOGP, {Dst(OT(0)), Src(V(1), Swz(0, 0, 0, 0))}),
                          I(D3DSIO_LOGP, {Dst(OT(1), kX | kY | kW), Src(V(13))})})},
        {"lit_dst", Vs({I(D3DSIO_LIT, {Dst(OPos()), Src(V(0))}),
                        I(D3DSIO_LIT, {Dst(OT(0), kY | kZ), Src(V(1), Swz(1, 0, 2, 3))}),
                        I(D3DSIO_DST, {Dst(OT(1)), Src(V(2)), Src(V(3))})})},
        {"lit_power_limits", // c50, c51: powers past what the hardware holds
         Vs({I(D3DSIO_LIT, {Dst(OT(2)), Src(C(50))}), I(D3DSIO_LIT, {Dst(OT(3)), Src(C(51))})})},
        {"frc", Vs({I(D3DSIO_FRC, {Dst(OPos()), Src(V(0))}),
                    I(D3DSIO_FRC, {Dst(OT(0), kY), Src(V(1), kNoSwz, D3DSPSM_NEG)})})},
        {"m4x4_m4x3_constant_matrix", Vs({I(D3DSIO_M4x4, {Dst(OPos()), Src(V(0)), Src(C(20))}),
                                          I(D3DSIO_M4x3, {Dst(OT(0)), Src(V(1)), Src(C(24))})})},
        {"m3x4_m3x3_m3x2",
         Vs({I(D3DSIO_M3x4, {Dst(OPos()), Src(V(0)), Src(C(30))}),
             I(D3DSIO_M3x3, {Dst(OT(0), kX | kZ), Src(V(1)), Src(C(34))}),
             I(D3DSIO_M3x2, {Dst(OT(1)), Src(V(2), Swz(2, 1, 0, 3)), Src(C(37))})})},
        {"m4x4_input_matrix", Vs({I(D3DSIO_M4x4, {Dst(OPos()), Src(V(0)), Src(V(4))})})},
        {"macro_reads_its_destination",
         Vs({I(D3DSIO_MOV, {Dst(R(0)), Src(V(0))}), I(D3DSIO_MOV, {Dst(R(1)), Src(V(1))}),
             I(D3DSIO_MOV, {Dst(R(2)), Src(V(2))}), I(D3DSIO_MOV, {Dst(R(3)), Src(V(3))}),
             I(D3DSIO_M4x4, {Dst(R(0)), Src(R(0)), Src(C(20))}),
             I(D3DSIO_M3x3, {Dst(R(2)), Src(V(5)), Src(R(1))}),
             I(D3DSIO_MOV, {Dst(OPos()), Src(R(0))}), I(D3DSIO_MOV, {Dst(OT(0)), Src(R(2))})})},
        {"address_register",
         Vs({I(D3DSIO_MOV, {Dst(A0(), kX), Src(V(14))}), I(D3DSIO_MOV, {Dst(OPos()), SrcRel(2)}),
             I(D3DSIO_ADD, {Dst(OT(0)), SrcRel(40, Swz(3, 1, 2, 0), D3DSPSM_NEG), Src(V(0))}),
             I(D3DSIO_MOV, {Dst(A0(), kX), Src(V(14), Swz(1, 1, 1, 1))}),
             I(D3DSIO_MOV, {Dst(OT(1)), SrcRel(0)}),
             I(D3DSIO_M4x4, {Dst(OT(2)), Src(V(1)), SrcRel(20)})})},
        {"def_constants_direct_and_relative",
         Vs({Def(4, 0.25f, -2.5f, 1e6f, 3.0f), Def(6, 1, 2, 3, 4), Def(6, -1, -2, -3, -4),
             I(D3DSIO_MOV, {Dst(A0(), kX), Src(V(14))}),
             I(D3DSIO_ADD, {Dst(OPos()), Src(C(4)), Src(C(6))}),
             I(D3DSIO_MOV, {Dst(OT(0)), SrcRel(0)}), I(D3DSIO_MOV, {Dst(OT(1)), SrcRel(4)}),
             I(D3DSIO_MOV, {Dst(OT(2)), Src(C(5))})})},
        {"temporaries_start_at_zero",
         Vs({I(D3DSIO_ADD, {Dst(R(7), kX | kY), Src(R(7)), Src(V(0))}),
             I(D3DSIO_MOV, {Dst(OPos()), Src(R(7))}), I(D3DSIO_MOV, {Dst(OT(0)), Src(R(11))})})},
        {"transform_and_light",
         Vs({I(D3DSIO_M4x4, {Dst(OPos()), Src(V(0)), Src(C(20))}),
             I(D3DSIO_DP3, {Dst(R(0), kX), Src(V(1)), Src(C(40))}),
             I(D3DSIO_DP3, {Dst(R(0), kY), Src(V(1)), Src(C(41))}),
             I(D3DSIO_MOV, {Dst(R(0), kW), Src(C(42))}), I(D3DSIO_LIT, {Dst(R(1)), Src(R(0))}),
             I(D3DSIO_MAD, {Dst(OD(0)), Src(R(1), Swz(1, 1, 1, 1)), Src(C(43)), Src(C(44))}),
             I(D3DSIO_MUL, {Dst(OD(1)), Src(R(1), Swz(2, 2, 2, 2)), Src(C(45))}),
             I(D3DSIO_MOV, {Dst(OT(0), kX | kY), Src(V(2))}),
             I(D3DSIO_DP4, {Dst(OFog(), kX), Src(V(0)), Src(C(23))})})},
        {"vs_1_0", Program(D3DVS_VERSION(1, 0), {I(D3DSIO_MAD, {Dst(OPos()), Src(V(0)), Src(V(1)),
                                                                Src(C(1), kNoSwz, D3DSPSM_NEG)})})},
    };
    return cases;
}

// Inputs with the values that matter to these operations: zeros (rcp, rsq, log), one, exact
// halves and quarters, negatives, large and small magnitudes, address values inside and
// outside the constant file.
float InputValue(int vertex, int reg, int comp) {
    static const float kSpecial[] = {0.0f,  -0.0f, 1.0f,  -1.0f, 0.5f, 2.75f,  -3.25f,
                                     100.f, 1e-3f, -8.5f, 0.25f, 7.0f, -0.75f, 1.5f};
    if (vertex == 0) return 0.0f;
    if (vertex == 1) return 1.0f;
    if (reg == 14) { // a0.x sources: floor() of these, inside, at the edges and outside c0..c95
        static const float kAddr[][2] = {{0, 0},      {1, 1},    {2.7f, -0.5f}, {-2.2f, 3},
                                         {93.5f, 50}, {95, 96},  {-1, 10},      {1e9f, -1e9f},
                                         {40, 5.99f}, {-20, 70}, {7.25f, 1},    {60, 30}};
        return kAddr[vertex % 12][comp & 1];
    }
    int i = (vertex * 7 + reg * 3 + comp * 5) % int(sizeof kSpecial / sizeof kSpecial[0]);
    float v = kSpecial[i];
    if (vertex >= 6) v = v * 0.37f + float(reg - comp) * 0.125f; // off the special values
    return v;
}

void FillConstants(float (*c)[4]) {
    for (int r = 0; r < 96; ++r)
        for (int k = 0; k < 4; ++k)
            c[r][k] = float((r * 13 + k * 7) % 23 - 11) * 0.1875f + float(k) * 0.0625f;
    // A lit-friendly light: positive powers.
    const float light[4] = {0.5f, 0.25f, 0.75f, 12.0f};
    std::memcpy(c[42], light, sizeof light);
    const float strong[4] = {0.5f, 1.25f, 0, 300}, weak[4] = {0.5f, 0.5f, 0, -300};
    std::memcpy(c[50], strong, sizeof strong);
    std::memcpy(c[51], weak, sizeof weak);
}

float Sat(float x) {
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

void DefaultOutputs(bwd3d::VertexOutput& o) {
    // What the device puts in the record before the program runs.
    for (int i = 0; i < 4; ++i) {
        o.pos[i] = i == 3 ? 1.f : 0.f;
        o.diffuse[i] = 1.f;
        o.specular[i] = 0.f;
    }
    for (auto& t : o.tex) {
        t[0] = t[1] = t[2] = 0.f;
        t[3] = 1.f;
    }
    o.fog = 0.f;
    o.pointSize = 1.f;
}

// Runs the translated program over the vertices, returning kCaptured floats per vertex.
bool RunOnGl(const bwd3d::gl::GlslShader& shader, const bwd3d::VertexInput* in, const float (*c)[4],
             std::vector<float>* out, std::string* log,
             const std::function<void(GLuint)>& setUniforms = nullptr) {
    static const std::vector<const char*> kFeedback = {
        "gl_Position", "bw_D0", "bw_D1", "bw_T0", "bw_T1",  "bw_T2",       "bw_T3",
        "bw_T4",       "bw_T5", "bw_T6", "bw_T7", "bw_Fog", "gl_PointSize"};
    GLuint program = glrig::Link(shader.source, "", kFeedback, log);
    if (!program) return false;
    // A surfaceless context has no default framebuffer, and draws need one even when nothing
    // is rasterised.
    GLuint vao, vbo, tfb, fbo, rb;
    glGenRenderbuffers(1, &rb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 1, 1);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof(bwd3d::VertexInput) * kVertices, in, GL_STATIC_DRAW);
    for (int r = 0; r < 16; ++r) {
        if (!(shader.inputsRead & (1u << r))) continue;
        glEnableVertexAttribArray(GLuint(r));
        glVertexAttribPointer(GLuint(r), 4, GL_FLOAT, GL_FALSE, sizeof(bwd3d::VertexInput),
                              reinterpret_cast<void*>(sizeof(float) * 4 * size_t(r)));
    }
    glGenBuffers(1, &tfb);
    glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, tfb);
    glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, sizeof(float) * kCaptured * kVertices, nullptr,
                 GL_STATIC_READ);
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, tfb);
    glUseProgram(program);
    glUniform4fv(glGetUniformLocation(program, bwd3d::gl::kVertexConstants), 96, &c[0][0]);
    if (setUniforms) setUniforms(program);
    glEnable(GL_RASTERIZER_DISCARD);
    glBeginTransformFeedback(GL_POINTS);
    glDrawArrays(GL_POINTS, 0, kVertices);
    glEndTransformFeedback();
    glDisable(GL_RASTERIZER_DISCARD);
    out->assign(size_t(kCaptured) * kVertices, 0.0f);
    glGetBufferSubData(GL_TRANSFORM_FEEDBACK_BUFFER, 0, sizeof(float) * out->size(), out->data());
    glDeleteBuffers(1, &tfb);
    glDeleteFramebuffers(1, &fbo);
    glDeleteRenderbuffers(1, &rb);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
    GLenum err = glGetError();
    if (err != GL_NO_ERROR) {
        *log = "GL error " + std::to_string(err);
        return false;
    }
    return true;
}

void PrintTo(const VsCase& c, std::ostream* os) {
    *os << c.name;
}

class GlVertexShader : public ::testing::TestWithParam<VsCase> {};

// Runs the program through the software engine and through GL and expects every value to agree.
void ExpectAgreement(const VsCase& c) {
    std::string error;
    auto engine = bwd3d::CreateVertexProgram(c.tokens.data(), c.tokens.size(), &error);
    ASSERT_TRUE(engine) << error;
    bwd3d::gl::GlslShader shader;
    ASSERT_TRUE(bwd3d::gl::TranslateVertexShader(c.tokens.data(), c.tokens.size(), &shader, &error))
        << error;
    EXPECT_EQ(shader.writtenOutputs, engine->WrittenOutputs());

    bwd3d::VertexInput in[kVertices];
    for (int v = 0; v < kVertices; ++v)
        for (int r = 0; r < 16; ++r)
            for (int k = 0; k < 4; ++k)
                in[v].v[r][k] = InputValue(v, r, k);
    float consts[96][4];
    FillConstants(consts);
    bwd3d::VertexOutput sw[kVertices];
    for (auto& o : sw)
        DefaultOutputs(o);
    engine->Run(consts, in, sw, kVertices);

    std::vector<float> gl;
    std::string log;
    ASSERT_TRUE(RunOnGl(shader, in, consts, &gl, &log)) << log;
    static const char* kNames[] = {"oPos", "oD0", "oD1", "oT0", "oT1",  "oT2", "oT3",
                                   "oT4",  "oT5", "oT6", "oT7", "oFog", "oPts"};
    for (int v = 0; v < kVertices; ++v) {
        const bwd3d::VertexOutput& o = sw[v];
        float want[kCaptured];
        std::memcpy(want, o.pos, 16);
        // The colours and the fog factor leave the vertex as the software device packs them:
        // saturated (NaN as 0), the factor 1 where the program does not write oFog.
        for (int k = 0; k < 4; ++k) {
            want[4 + k] = Sat(o.diffuse[k]);
            want[8 + k] = Sat(o.specular[k]);
        }
        std::memcpy(want + 12, o.tex, sizeof o.tex);
        want[44] = (engine->WrittenOutputs() & bwd3d::kOutFog) ? Sat(o.fog) : 1.0f;
        want[45] = o.pointSize;
        const float* got = gl.data() + size_t(v) * kCaptured;
        for (int i = 0; i < kCaptured; ++i) {
            const int field = i < 44 ? i / 4 : 11 + (i - 44);
            EXPECT_TRUE(glrig::Close(got[i], want[i], kTolerance))
                << kNames[field] << "."
                << "xyzw"[i < 44 ? i % 4 : 0] << " of vertex " << v << ": GL " << got[i]
                << ", software " << want[i];
        }
    }
}

TEST_P(GlVertexShader, AgreesWithSoftwareEngine) {
    BW_REQUIRE_GL();
    ExpectAgreement(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Instructions, GlVertexShader, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The demo's own vertex programs, compiled by the project's compiler and assembled as the demo
// does: the instructions as a real program combines them.
class GlDemoVertexShader : public ::testing::TestWithParam<DemoShader> {};

TEST_P(GlDemoVertexShader, AgreesWithSoftwareEngine) {
    BW_REQUIRE_GL();
    std::string error;
    VsCase c{GetParam().file.c_str(), DemoShaderTokens(GetParam(), "dx8vs", &error)};
    ASSERT_FALSE(c.tokens.empty()) << error;
    ExpectAgreement(c);
}

INSTANTIATE_TEST_SUITE_P(Demo, GlDemoVertexShader, ::testing::ValuesIn(DemoShaders("dx8vs")),
                         [](const auto& info) { return DemoShaderName(info.param); });

// def constants reach GL bit for bit: values that need all nine digits, the extremes of the
// normal range, signed zero and the infinities.
TEST(GlVertexShaderDefs, LiteralsKeepEveryBit) {
    BW_REQUIRE_GL();
    const float inf = std::numeric_limits<float>::infinity();
    const float values[16] = {std::nextafter(0.1f, 1.0f),
                              16777215.0f,
                              std::numeric_limits<float>::min(),
                              std::numeric_limits<float>::max(),
                              -0.0f,
                              inf,
                              -inf,
                              1.0f / 3,
                              -std::nextafter(2.0f, 0.0f),
                              1e-30f,
                              123456.789f,
                              -7.0e37f,
                              0.3f,
                              2.5e-8f,
                              -1.0f / 7,
                              65504.0f};
    auto tokens =
        Vs({Def(0, values[0], values[1], values[2], values[3]),
            Def(1, values[4], values[5], values[6], values[7]),
            Def(2, values[8], values[9], values[10], values[11]),
            Def(3, values[12], values[13], values[14], values[15]),
            I(D3DSIO_MOV, {Dst(OT(0)), Src(C(0))}), I(D3DSIO_MOV, {Dst(OT(1)), Src(C(1))}),
            I(D3DSIO_MOV, {Dst(OT(2)), Src(C(2))}), I(D3DSIO_MOV, {Dst(OT(3)), Src(C(3))})});
    bwd3d::gl::GlslShader shader;
    std::string error, log;
    ASSERT_TRUE(bwd3d::gl::TranslateVertexShader(tokens.data(), tokens.size(), &shader, &error))
        << error;
    bwd3d::VertexInput in[kVertices] = {};
    float consts[96][4] = {};
    std::vector<float> gl;
    ASSERT_TRUE(RunOnGl(shader, in, consts, &gl, &log)) << log;
    for (int i = 0; i < 16; ++i) {
        uint32_t got, want;
        // Through oT0..oT3, which leave the vertex as written (the colours are saturated).
        const size_t at = 12 + size_t(i);
        std::memcpy(&got, &gl[at], 4);
        std::memcpy(&want, &values[i], 4);
        EXPECT_EQ(got, want) << "value " << i << ": GL " << gl[at] << ", def " << values[i];
    }
}

// The hooks' arithmetic, exactly: x + ox w, y (negated when flipped) + oy w, z = 2z - w.
TEST(GlVertexShaderHooks, MoveClipCoordinatesInUnitsOfW) {
    BW_REQUIRE_GL();
    auto tokens = Vs({I(D3DSIO_MOV, {Dst(OPos()), Src(V(0))})});
    bwd3d::gl::GlslShader shader;
    std::string error, log;
    ASSERT_TRUE(bwd3d::gl::TranslateVertexShader(tokens.data(), tokens.size(), &shader, &error));
    bwd3d::VertexInput in[kVertices] = {};
    for (int v = 0; v < kVertices; ++v) {
        const float p[4] = {float(v) * 0.75f - 3, 1.5f - float(v) * 0.5f, float(v) * 0.25f,
                            0.5f + float(v)};
        std::memcpy(in[v].v[0], p, sizeof p);
    }
    float consts[96][4] = {};
    struct Hooks {
        float ox, oy, flip, depth;
    };
    for (const Hooks& h : {Hooks{0, 0, 0, 0}, Hooks{1.0f / 640, -1.0f / 480, 0, 1},
                           Hooks{1.0f / 256, 1.0f / 128, 1, 0}, Hooks{-0.25f, 0.5f, 1, 1}}) {
        std::vector<float> gl;
        ASSERT_TRUE(RunOnGl(shader, in, consts, &gl, &log, [&](GLuint program) {
            glUniform2f(glGetUniformLocation(program, bwd3d::gl::kPixelOffset), h.ox, h.oy);
            glUniform1f(glGetUniformLocation(program, bwd3d::gl::kFlipY), h.flip);
            glUniform1f(glGetUniformLocation(program, bwd3d::gl::kDepthFixup), h.depth);
        })) << log;
        for (int v = 0; v < kVertices; ++v) {
            const float* p = in[v].v[0];
            const float want[4] = {p[0] + h.ox * p[3], (h.flip ? -p[1] : p[1]) + h.oy * p[3],
                                   h.depth ? 2 * p[2] - p[3] : p[2], p[3]};
            for (int k = 0; k < 4; ++k)
                EXPECT_TRUE(glrig::Close(gl[size_t(v) * kCaptured + k], want[k], 1e-6f))
                    << "vertex " << v << ", component " << k << ": GL "
                    << gl[size_t(v) * kCaptured + k] << ", expected " << want[k];
        }
    }
}

// The hooks that turn Direct3D's clip space into GL's, drawn: a point the vertex program puts
// on pixel (x, y) in Direct3D's convention (pixel centres on integer coordinates) must light
// exactly that pixel once the device sets the half-pixel offset, and z in [0, 1] must reach
// GL's depth range through the fix-up.
TEST(GlVertexShaderHooks, OffsetFlipAndDepthFixupPlacePointsOnDirect3DPixels) {
    BW_REQUIRE_GL();
    constexpr int W = 8, H = 4;
    // oPos = v0; the point's colour says which vertex it was.
    auto tokens =
        Vs({I(D3DSIO_MOV, {Dst(OPos()), Src(V(0))}), I(D3DSIO_MOV, {Dst(OD(0)), Src(V(1))})});
    bwd3d::gl::GlslShader vs;
    std::string error, log;
    ASSERT_TRUE(bwd3d::gl::TranslateVertexShader(tokens.data(), tokens.size(), &vs, &error));
    const std::string fs = "#version 330 core\nin vec4 bw_D0;\nout vec4 o;\n"
                           "void main() { o = vec4(bw_D0.xyz, gl_FragCoord.z); }\n";
    auto program = bwd3d::gl::GlslProgram::Link(vs.source, fs, &log);
    ASSERT_TRUE(program) << log;

    // Direct3D pixel (px, py), y down, at depth z: clip coordinates with w = 2 (so the offset
    // must scale with w). The viewport maps x_ndc = 2 px / W - 1, y_ndc = 1 - 2 py / H.
    struct Point {
        int px, py;
        float z;
    };
    const Point points[] = {{0, 0, 0.0f}, {7, 3, 1.0f}, {3, 1, 0.25f}, {5, 2, 0.75f}};
    std::vector<float> verts;
    for (int i = 0; i < 4; ++i) {
        const float w = 2.0f;
        float x = (2.0f * float(points[i].px) / W - 1.0f) * w;
        float y = (1.0f - 2.0f * float(points[i].py) / H) * w;
        float v0[4] = {x, y, points[i].z * w, w};
        float v1[4] = {float(i + 1) / 8, 0.5f, 0.25f, 1.0f};
        verts.insert(verts.end(), v0, v0 + 4);
        verts.insert(verts.end(), v1, v1 + 4);
    }
    GLuint tex, fbo, vao, vbo;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, W, H, 0, GL_RGBA, GL_FLOAT, nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, W, H);
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(verts.size() * sizeof(float)), verts.data(),
                 GL_STATIC_DRAW);
    for (GLuint a = 0; a < 2; ++a) {
        glEnableVertexAttribArray(a);
        glVertexAttribPointer(a, 4, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<void*>(16 * a));
    }
    program->Use();
    for (int flip = 0; flip < 2; ++flip) {
        // GL's rows run upwards: Direct3D's row py is GL row H - 1 - py as drawn. With y
        // flipped the target holds Direct3D's row order, row py in row py. Depth goes through
        // the fix-up (no clip control).
        program->SetClipHooks(bwd3d::gl::ClipHooksFor(W, H, flip != 0, false));
        glClearColor(0, 0, 0, -1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawArrays(GL_POINTS, 0, 4);
        std::vector<float> pixels(size_t(W) * H * 4);
        glReadPixels(0, 0, W, H, GL_RGBA, GL_FLOAT, pixels.data());
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

        int lit = 0;
        for (int row = 0; row < H; ++row)
            for (int x = 0; x < W; ++x)
                if (pixels[(size_t(row) * W + x) * 4 + 3] >= 0.0f) ++lit;
        EXPECT_EQ(lit, 4) << "each point lights one pixel; flip " << flip;
        for (int i = 0; i < 4; ++i) {
            const int glRow = flip ? points[i].py : H - 1 - points[i].py;
            const float* p = &pixels[(size_t(glRow) * W + points[i].px) * 4];
            EXPECT_FLOAT_EQ(p[0], float(i + 1) / 8)
                << "point " << i << " not on its pixel; flip " << flip;
            // Window depth in GL's default range [0, 1] equals Direct3D's z after the fix-up.
            EXPECT_NEAR(p[3], points[i].z, 1e-6f) << "point " << i << "; flip " << flip;
        }
    }
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
    program.reset();
}

} // namespace

namespace {

// Vertex constants set through GlslProgram, in runs and at the ends of the file, read back by
// drawing: vertex i reads c[a0.x] with a0.x = i and its point lands on pixel i; the pixel
// program passes the colour through (the constants stay in [0, 1] so saturation keeps them).
TEST(GlslProgramConstants, RunsAndEndsOfTheFileReachTheProgram) {
    BW_REQUIRE_GL();
    constexpr int N = 96;
    auto vsTokens =
        Vs({I(D3DSIO_MOV, {Dst(A0(), kX), Src(V(1))}), I(D3DSIO_MOV, {Dst(OPos()), Src(V(0))}),
            I(D3DSIO_MOV, {Dst(OD(0)), SrcRel(0)})});
    auto psTokens = Ps({I(D3DSIO_MOV, {Dst(R(0)), Src(V(0))})});
    bwd3d::gl::GlslShader vs, ps;
    std::string error, log;
    ASSERT_TRUE(bwd3d::gl::TranslateVertexShader(vsTokens.data(), vsTokens.size(), &vs, &error));
    ASSERT_TRUE(bwd3d::gl::TranslatePixelShader(psTokens.data(), psTokens.size(), &ps, &error));
    auto program = bwd3d::gl::GlslProgram::Link(vs.source, ps.source, &log);
    ASSERT_TRUE(program) << log;

    std::vector<float> verts;
    for (int i = 0; i < N; ++i) {
        // Direct3D's pixel (i, 0) centre; it would sit on GL pixel edges without the hooks.
        const float v[8] = {2.0f * float(i) / N - 1.0f, 1, 0.5f, 1, float(i), 0, 0, 1};
        verts.insert(verts.end(), v, v + 8);
    }
    // Set in pieces: all of it, then a run in the middle, then one past the end is cut.
    float all[N][4], middle[10][4], tail[10][4];
    for (int r = 0; r < N; ++r)
        for (int k = 0; k < 4; ++k)
            all[r][k] = float(r) / 128 + float(k) / 1024;
    for (int r = 0; r < 10; ++r)
        for (int k = 0; k < 4; ++k) {
            middle[r][k] = 0.9f - float(r) / 64 - float(k) / 512;
            tail[r][k] = 0.05f + float(r) / 32 + float(k) / 256;
        }
    program->Use();
    program->SetVertexConstants(0, N, &all[0][0]);
    program->SetVertexConstants(40, 10, &middle[0][0]);
    program->SetVertexConstants(N - 2, 10, &tail[0][0]); // only c94, c95
    program->SetVertexConstants(-1, 4, &tail[0][0]);     // nothing
    program->SetVertexConstants(N, 4, &tail[0][0]);      // nothing
    program->SetClipHooks(bwd3d::gl::ClipHooksFor(N, 1, false, false));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    GLuint tex, fbo, vao, vbo;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, N, 1, 0, GL_RGBA, GL_FLOAT, nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    glViewport(0, 0, N, 1);
    glClearColor(-1, -1, -1, -1);
    glClear(GL_COLOR_BUFFER_BIT);
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(verts.size() * sizeof(float)), verts.data(),
                 GL_STATIC_DRAW);
    for (GLuint a = 0; a < 2; ++a) {
        glEnableVertexAttribArray(a);
        glVertexAttribPointer(a, 4, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<void*>(16 * a));
    }
    glDrawArrays(GL_POINTS, 0, N);
    std::vector<float> px(size_t(N) * 4);
    glReadPixels(0, 0, N, 1, GL_RGBA, GL_FLOAT, px.data());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    for (int r = 0; r < N; ++r) {
        const float* want = r >= 40 && r < 50 ? middle[r - 40]
                            : r >= N - 2      ? tail[r - (N - 2)]
                                              : all[r];
        for (int k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(px[size_t(r) * 4 + k], want[k]) << "c" << r << "."
                                                            << "xyzw"[k];
    }
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
}

} // namespace
