// The translator's contract beyond the instruction tables: it refuses exactly what the software
// decoders refuse, with their message, and every program they accept becomes GLSL that the
// driver compiles and links, alone and paired (random programs over every operation, register
// and modifier).
#include "gl_rig.h"
#include "glsl_translate.h"
#include "shader_engine.h"
#include "shader_tokens.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace tok;
using glrig::I;

namespace {

// A stream that both the software decoder and the translator must turn down. The flag picks the
// pair of functions it is given to, and the name appears in failure messages.
struct Refused {
    const char* name;
    bool pixel;
    std::vector<DWORD> tokens;
};

// Gives each stream first to the software decoder, then to the translator, and compares the two
// messages. The expected text is taken from the decoder at run time, so the table needs no copy of
// any message.
TEST(GlslTranslate, RefusesWhatTheDecodersRefuseWithTheirMessage) {
    const std::vector<Refused> cases = {
        {"empty_vertex", false, {}},
        {"empty_pixel", true, {}},
        {"pixel_version_as_vertex", false, Ps({I(D3DSIO_MOV, {Dst(R(0)), Src(V(0))})})},
        {"vertex_version_as_pixel", true, Vs({I(D3DSIO_MOV, {Dst(OPos()), Src(V(0))})})},
        {"no_end_token", false, {D3DVS_VERSION(1, 1), D3DSIO_MOV, Dst(OPos()), Src(V(0))}},
        {"vertex_register_out_of_range", false, Vs({I(D3DSIO_MOV, {Dst(R(12)), Src(V(0))})})},
        {"pixel_dp4_before_1_2", true, Ps({I(D3DSIO_DP4, {Dst(R(0)), Src(V(0)), Src(V(1))})})},
        {"pixel_texture_after_arithmetic", true,
         Ps({I(D3DSIO_MOV, {Dst(R(0)), Src(V(0))}), I(D3DSIO_TEX, {Dst(T(0))})})},
        {"pixel_unfinished_matrix", true,
         Ps({I(D3DSIO_TEXCOORD, {Dst(T(0))}), I(D3DSIO_TEXM3x3PAD, {Dst(T(1)), Src(T(0))})})},
        {"relative_address_in_vs_1_0", false,
         Program(D3DVS_VERSION(1, 0), {I(D3DSIO_MOV, {Dst(OPos()), SrcRel(0)})})},
    };
    for (const Refused& c : cases) {
        std::string want, got;
        bwd3d::gl::GlslShader out;
        // A marker value: a refused translation must leave the caller's shader as it was, which
        // the last check of the loop verifies.
        out.source = "untouched";
        bool ok;
        if (c.pixel) {
            EXPECT_FALSE(bwd3d::CreatePixelProgram(c.tokens.data(), c.tokens.size(), &want));
            ok = bwd3d::gl::TranslatePixelShader(c.tokens.data(), c.tokens.size(), &out, &got);
        } else {
            EXPECT_FALSE(bwd3d::CreateVertexProgram(c.tokens.data(), c.tokens.size(), &want));
            ok = bwd3d::gl::TranslateVertexShader(c.tokens.data(), c.tokens.size(), &out, &got);
        }
        EXPECT_FALSE(ok) << c.name;
        // Needed beside the comparison below, which two empty messages would also satisfy.
        EXPECT_FALSE(got.empty()) << c.name;
        EXPECT_EQ(got, want) << c.name;
        EXPECT_EQ(out.source, "untouched") << c.name;
    }
}

// Random vs.1.1 streams from every opcode, register file, mask, swizzle and negation; many
// are refused, the rest must compile.
std::vector<DWORD> RandomVs(std::mt19937& rng) {
    // Each row is an opcode and the number of source operands it takes. The row count must match
    // the pick(25) below: a larger number there would read past the table, a smaller one would
    // never reach the last rows.
    static const DWORD kOps[][2] = {
        {D3DSIO_MOV, 1},  {D3DSIO_ADD, 2},  {D3DSIO_SUB, 2},  {D3DSIO_MAD, 3},  {D3DSIO_MUL, 2},
        {D3DSIO_RCP, 1},  {D3DSIO_RSQ, 1},  {D3DSIO_DP3, 2},  {D3DSIO_DP4, 2},  {D3DSIO_MIN, 2},
        {D3DSIO_MAX, 2},  {D3DSIO_SLT, 2},  {D3DSIO_SGE, 2},  {D3DSIO_EXP, 1},  {D3DSIO_LOG, 1},
        {D3DSIO_LIT, 1},  {D3DSIO_DST, 2},  {D3DSIO_FRC, 1},  {D3DSIO_EXPP, 1}, {D3DSIO_LOGP, 1},
        {D3DSIO_M4x4, 2}, {D3DSIO_M4x3, 2}, {D3DSIO_M3x4, 2}, {D3DSIO_M3x3, 2}, {D3DSIO_M3x2, 2}};
    // Gives a number from 0 to n - 1, so n must be above zero. All randomness comes from the
    // caller's generator, whose state moves on from one program to the next.
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    std::vector<DWORD> t{D3DVS_VERSION(1, 1)};
    // About one stream in three defines a constant. The definition goes straight after the version
    // token, ahead of all instructions.
    if (pick(3) == 0) {
        auto d = Def(DWORD(pick(96)), 0.5f, -1.0f / 3, 1e-20f, 7.0f);
        t.insert(t.end(), d.begin(), d.end());
    }
    const int count = 1 + pick(10);
    for (int i = 0; i < count; ++i) {
        const auto& op = kOps[pick(25)];
        // All seven candidates are built before one is picked, so each instruction draws the same
        // count of random numbers here whichever destination wins.
        Reg dsts[] = {R(DWORD(pick(12))),
                      OPos(),
                      OD(DWORD(pick(2))),
                      OT(DWORD(pick(8))),
                      OFog(),
                      OPts(),
                      A0()};
        Reg dst = dsts[pick(7)];
        // At least one component is always written: the draw gives 1 to 15, moved up to the write
        // mask bits. A draw of 3, for example, gives 0x30000, which is x and y.
        DWORD mask = DWORD(1 + pick(15)) << 16;
        if (dst.type == D3DSPR_ADDR || dst.type == D3DSPR_RASTOUT) mask = kX;
        // In vs.1.1 only MOV may write the address register, so the opcode drawn from the table is
        // replaced for that destination.
        DWORD opcode = dst.type == D3DSPR_ADDR ? DWORD(D3DSIO_MOV) : op[0];
        t.push_back(opcode);
        t.push_back(Dst(dst, mask));
        // The count is taken from the final opcode, not from the drawn row. If MAD was drawn and
        // the destination turned out to be the address register, the instruction is now a MOV and
        // gets one source instead of three.
        for (DWORD k = 0; k < (opcode == D3DSIO_MOV ? 1 : op[1]); ++k) {
            DWORD swz = Swz(pick(4), pick(4), pick(4), pick(4));
            DWORD mod = pick(2) ? D3DSPSM_NEG : D3DSPSM_NONE;
            switch (pick(4)) {
            case 0:
                t.push_back(Src(R(DWORD(pick(12))), swz, mod));
                break;
            case 1:
                t.push_back(Src(V(DWORD(pick(16))), swz, mod));
                break;
            case 2:
                t.push_back(Src(C(DWORD(pick(96))), swz, mod));
                break;
            default:
                t.push_back(SrcRel(DWORD(pick(96)), swz, mod));
                break;
            }
        }
    }
    t.push_back(D3DVS_END());
    return t;
}

// Random ps.1.x streams: texture instructions on increasing registers, then arithmetic with
// every modifier, result shift and co-issue.
std::vector<DWORD> RandomPs(std::mt19937& rng) {
    // As in the vertex table, the second number counts the source operands. The 17 rows must match
    // the pick(17) below.
    static const DWORD kTex[][2] = {
        {D3DSIO_TEX, 0},         {D3DSIO_TEXCOORD, 0},     {D3DSIO_TEXKILL, 0},
        {D3DSIO_TEXBEM, 1},      {D3DSIO_TEXBEML, 1},      {D3DSIO_TEXREG2AR, 1},
        {D3DSIO_TEXREG2GB, 1},   {D3DSIO_TEXREG2RGB, 1},   {D3DSIO_TEXM3x2PAD, 1},
        {D3DSIO_TEXM3x2TEX, 1},  {D3DSIO_TEXM3x3PAD, 1},   {D3DSIO_TEXM3x3TEX, 1},
        {D3DSIO_TEXM3x3SPEC, 2}, {D3DSIO_TEXM3x3VSPEC, 1}, {D3DSIO_TEXM3x3, 1},
        {D3DSIO_TEXDP3TEX, 1},   {D3DSIO_TEXDP3, 1}};
    static const DWORD kArith[][2] = {
        {D3DSIO_MOV, 1}, {D3DSIO_ADD, 2}, {D3DSIO_SUB, 2}, {D3DSIO_MAD, 3}, {D3DSIO_MUL, 2},
        {D3DSIO_DP3, 2}, {D3DSIO_DP4, 2}, {D3DSIO_LRP, 3}, {D3DSIO_CND, 3}, {D3DSIO_CMP, 3}};
    static const DWORD kMods[] = {D3DSPSM_NONE,    D3DSPSM_NEG,  D3DSPSM_BIAS,
                                  D3DSPSM_BIASNEG, D3DSPSM_SIGN, D3DSPSM_SIGNNEG,
                                  D3DSPSM_COMP,    D3DSPSM_X2,   D3DSPSM_X2NEG};
    static const DWORD kShift[] = {0, kX2, kX4, kD2};
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    // Covers ps.1.0 to ps.1.3. The instructions are drawn without regard to the version, so a
    // stream may use one that its version does not have and be refused.
    std::vector<DWORD> t{D3DPS_VERSION(1, DWORD(pick(4)))};
    if (pick(3) == 0) {
        auto d = Def(DWORD(pick(8)), 0.5f, -0.25f, 2.0f, 0.1f);
        t.insert(t.end(), d.begin(), d.end());
    }
    // Makes one source operand. Texture instructions get a plain t register, signed half of the
    // time; arithmetic may read any of the four register files with any modifier, and about one
    // operand in three has a random swizzle.
    auto source = [&](bool textureOnly) {
        DWORD swz = pick(3) ? kNoSwz : Swz(pick(4), pick(4), pick(4), pick(4));
        DWORD mod = kMods[pick(9)];
        if (textureOnly) return Src(T(DWORD(pick(4))), kNoSwz, pick(2) ? D3DSPSM_SIGN : 0);
        Reg regs[] = {R(DWORD(pick(2))), V(DWORD(pick(2))), C(DWORD(pick(8))), T(DWORD(pick(4)))};
        return Src(regs[pick(4)], swz, mod);
    };
    // The destination register goes up with each texture instruction, from t0. With at most four
    // instructions the last possible one is t3.
    int reg = 0;
    for (int i = pick(5); i > 0 && reg < 4; --i, ++reg) {
        const auto& op = kTex[pick(17)];
        t.push_back(op[0]);
        t.push_back(Dst(T(DWORD(reg))));
        if (op[1] > 0) t.push_back(source(true));
        // Only TEXM3x3SPEC has a second source in the table, and it is a constant register.
        if (op[1] > 1) t.push_back(Src(C(DWORD(pick(8)))));
    }
    for (int i = 1 + pick(8); i > 0; --i) {
        const auto& op = kArith[pick(10)];
        // A quarter of the instructions are marked as co-issued whatever precedes them, the first
        // one included, so the pairing rules are exercised as well.
        t.push_back(op[0] | (pick(4) == 0 ? DWORD(D3DSI_COISSUE) : 0));
        Reg dst = pick(4) ? R(DWORD(pick(2))) : T(DWORD(pick(4)));
        DWORD masks[] = {kAll, kRgb, kW, DWORD(1 + pick(15)) << 16};
        t.push_back(Dst(dst, masks[pick(4)], kShift[pick(4)] | (pick(3) ? 0 : kSat)));
        for (DWORD k = 0; k < op[1]; ++k)
            t.push_back(source(false));
    }
    t.push_back(D3DPS_END());
    return t;
}

// Draws programs from a fixed seed and skips those the translator refuses. Each accepted one is
// linked alone, then together with the latest accepted program of the other kind.
TEST(GlslTranslate, EveryAcceptedRandomProgramCompiles) {
    BW_REQUIRE_GL();
    std::mt19937 rng(1234);
    // Stands in for the vertex stage when a pixel program is linked alone. It writes all the
    // colour and texture coordinate outputs, because a pixel program that reads an input no vertex
    // output matches would not link.
    const std::string passThrough =
        "#version 330 core\nlayout(location = 0) in vec4 p;\nout vec4 bw_D0;\nout vec4 bw_D1;\n"
        "out vec4 bw_T0;\nout vec4 bw_T1;\nout vec4 bw_T2;\nout vec4 bw_T3;\n"
        "void main() { gl_Position = p; bw_D0 = p; bw_D1 = p; bw_T0 = p; bw_T1 = p;\n"
        "  bw_T2 = p; bw_T3 = p; }\n";
    int accepted[2] = {};
    std::string lastVs, lastPs;
    // Even rounds make vertex programs and odd rounds pixel programs, so each kind has up to 2000
    // tries. The loop ends early once both have 150 accepted; a kind that gets there first is
    // skipped from then on.
    for (int i = 0; i < 4000 && (accepted[0] < 150 || accepted[1] < 150); ++i) {
        const bool pixel = i & 1;
        if (accepted[pixel] >= 150) continue;
        std::vector<DWORD> t = pixel ? RandomPs(rng) : RandomVs(rng);
        bwd3d::gl::GlslShader out;
        std::string error, log;
        bool ok = pixel ? bwd3d::gl::TranslatePixelShader(t.data(), t.size(), &out, &error)
                        : bwd3d::gl::TranslateVertexShader(t.data(), t.size(), &out, &error);
        if (!ok) continue;
        ++accepted[pixel];
        GLuint p = pixel ? glrig::Link(passThrough, out.source, {}, &log)
                         : glrig::Link(out.source, "", {}, &log);
        ASSERT_NE(p, 0u) << log;
        glDeleteProgram(p);
        // Any translated vertex program links with any translated pixel program: their
        // interfaces and uniforms must not clash.
        (pixel ? lastPs : lastVs) = out.source;
        // Both strings live across rounds. A new vertex program is thus linked with the last pixel
        // program accepted, and the other way round, as soon as there is one of each.
        if (!lastVs.empty() && !lastPs.empty()) {
            p = glrig::Link(lastVs, lastPs, {}, &log);
            ASSERT_NE(p, 0u) << log;
            glDeleteProgram(p);
        }
    }
    // The generators must reach both translators often enough to mean something.
    EXPECT_GE(accepted[0], 50);
    EXPECT_GE(accepted[1], 50);
}

} // namespace
