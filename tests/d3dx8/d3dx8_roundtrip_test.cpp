// The assembler's token streams as the device's shader engines read and run them.
#include <d3dx8.h>

#include "shader_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Uses EXPECT rather than ASSERT because googletest's ASSERT macros need a function returning
// void. A text that fails to assemble therefore records a failure, with the assembler's message
// appended, and the caller still gets a vector, empty if no code buffer came back.
std::vector<DWORD> AssembleOrFail(const std::string& text) {
    // Both start as null so that the checks below can tell which buffers the call handed out.
    LPD3DXBUFFER code = nullptr, errors = nullptr;
    HRESULT hr =
        D3DXAssembleShader(text.data(), static_cast<UINT>(text.size()), 0, nullptr, &code, &errors);
    std::vector<DWORD> tokens;
    EXPECT_EQ(S_OK, hr) << text << (errors ? static_cast<char*>(errors->GetBufferPointer()) : "");
    if (code) {
        const DWORD* p = static_cast<const DWORD*>(code->GetBufferPointer());
        // GetBufferSize counts bytes, so it is divided by the size of a DWORD: 40 bytes make 10
        // tokens. The copy has to be made before Release, because the memory belongs to the buffer
        // object.
        tokens.assign(p, p + code->GetBufferSize() / sizeof(DWORD));
        code->Release();
    }
    if (errors) errors->Release();
    return tokens;
}

// Programs covering the instructions, registers and modifiers of each version.
const char* const kVertexPrograms[] = {
    "vs.1.0\nm4x4 oPos, v0, c0\nmov oT0.xy, v7\nmov oD0, v5\nmov oD1, v6\n",
    "vs.1.1\ndef c90, 1, 0.5, 0.25, 0\nmov a0.x, v1.x\nmov r0, c[a0.x + 4]\n"
    "mad r1, v0, c90.x, -r0.yzxw\nadd r1.xz, r1, c[2+a0.x].w\nsub r2, r1, v2\nmul r3, r2, r2\n"
    "rcp r4.x, r3.x\nrsq r4.y, r3.y\ndp3 r5.x, r1, r2\ndp4 r5.y, r1, r2\nmin r6, r1, r2\n"
    "max r7, r1, r2\nslt r8, r1, r2\nsge r9, r1, r2\nexp r10, r1.x\nlog r11, r1.x\nlit r0, r1\n"
    "dst r1, r2, r3\nfrc r2, r3\nexpp r3, r4.x\nlogp r4, r5.y\nm4x3 r5.xyz, v0, c10\n"
    "m3x4 r6, v3, c20\nm3x3 r7.xyz, v3, c30\nm3x2 r8.xy, v3, c40\nnop\n"
    "mov oPos, r5\nmov oFog.x, r1.w\nmov oPts.x, r2.x\nmov oT7, r3\n",
};

// Each entry is a complete program with its own version line. The matrix sequences need separate
// programs because one takes up stages t1 to t3: two texm3x3pad lines must come before the
// instruction that ends the sequence on t3. A line starting with + is paired with the one before
// it, here colour in rgb and alpha in a.
const char* const kPixelPrograms[] = {
    "ps.1.0\ntex t0\ntexcoord t1\nmul r0, t0, v0\nadd r0.rgb, r0, t1\n+mov r0.a, v1.a\n",
    "ps.1.1\ndef c7, 0.5, 0.25, 1, 0\ntex t0\ntexbem t1, t0\ntexbeml t2, t0\ntexkill t3\n"
    "mul_x2 r0, t1_bx2, -v0_bias\nmad_sat r1, 1-t2, c7, r0\nlrp r0, v1, r1, t0\n"
    "cnd r0, r0.a, r1, c7\nsub_d2 r1, r0, t1\nadd_x4 r0, r1, -t0_bx2\ndp3 r0, r0, c0\n",
    "ps.1.1\ntex t0\ntexm3x2pad t1, t0\ntexm3x2tex t2, t0\nmov r0, t2\n",
    "ps.1.1\ntex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3spec t3, t0, c0\nmov r0, t3\n",
    "ps.1.1\ntex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3vspec t3, t0\nmov r0, t3\n",
    "ps.1.1\ntex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3tex t3, t0\nmov r0, t3\n",
    "ps.1.1\ntex t0\ntexreg2ar t1, t0\ntexreg2gb t2, t0\nadd r0, t1, t2\n",
    "ps.1.2\ntex t0\ntexreg2rgb t1, t0\ntexdp3tex t2, t0\ncmp r0, t1, t2, c1\ndp4 r1, r0, c2\n"
    "mov r0, r1\n",
    "ps.1.2\ntex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3 t3, t0\nmov r0, t3\n",
    // texm3x2depth is encoded (see the assembler's token table) but the device does not run it.
    "ps.1.3\ntex t0\ntexdp3 t1, t0\nmov r0, t1\n",
};

// Assembles each text, builds a program from the tokens and reads the kept tokens back. Comparing
// whole vectors checks both the length and the content, so a token dropped or altered by the
// engine shows up.
TEST(AssemblerRoundTrip, VertexEngineAcceptsEveryProgram) {
    for (const char* text : kVertexPrograms) {
        std::vector<DWORD> tokens = AssembleOrFail(text);
        std::string error;
        auto program = bwd3d::CreateVertexProgram(tokens.data(), tokens.size(), &error);
        // Has to be an ASSERT since program is dereferenced next. It also ends the test, so
        // programs later in the list are not tried after one is refused.
        ASSERT_NE(nullptr, program) << text << error;
        size_t count = 0;
        // Tokens returns the start of the stream and writes its length, in DWORDs, through count.
        const DWORD* kept = program->Tokens(&count);
        EXPECT_EQ(tokens, std::vector<DWORD>(kept, kept + count));
    }
}

// The same check as for the vertex programs, made against the pixel engine: accepted, and kept
// token for token.
TEST(AssemblerRoundTrip, PixelEngineAcceptsEveryProgram) {
    for (const char* text : kPixelPrograms) {
        std::vector<DWORD> tokens = AssembleOrFail(text);
        std::string error;
        auto program = bwd3d::CreatePixelProgram(tokens.data(), tokens.size(), &error);
        ASSERT_NE(nullptr, program) << text << error;
        size_t count = 0;
        const DWORD* kept = program->Tokens(&count);
        EXPECT_EQ(tokens, std::vector<DWORD>(kept, kept + count));
    }
}

// Runs one vertex through inputs picked so that a wrong swizzle, sign, constant or address gives a
// different number. The values are small integers and quarters, which floats hold exactly, so
// plain equality is enough.
TEST(AssemblerRoundTrip, VertexProgramRunsAsWritten) {
    std::vector<DWORD> tokens = AssembleOrFail("vs.1.1\n"
                                               "def c4, 2, 3, 4, 5\n"
                                               "mad oPos, v0, c4, -c1.yyyy\n"
                                               "mov oT0.xy, v7.yx\n"
                                               "mov a0.x, c2.x\n"
                                               "mov oD0, c[a0.x + 1]\n");
    std::string error;
    auto program = bwd3d::CreateVertexProgram(tokens.data(), tokens.size(), &error);
    ASSERT_NE(nullptr, program) << error;
    // Everything not set below is zero, c[4] included. The 2, 3, 4, 5 used by mad can therefore
    // come only from the def line in the program.
    float c[96][4] = {};
    // c1.y is the 2 that -c1.yyyy spreads over all components. c2.x is the 1 loaded into a0.x, and
    // c2 is also the register that the indexed read should reach.
    const float c1[4] = {1, 2, 3, 4}, c2[4] = {1, 0, 0, 0};
    std::copy(c1, c1 + 4, c[1]);
    std::copy(c2, c2 + 4, c[2]);
    bwd3d::VertexInput in = {};
    // With v0 all ones, the product in mad is simply c4.
    for (float& v : in.v[0])
        v = 1.0f;
    in.v[7][0] = 0.25f;
    in.v[7][1] = 0.75f;
    bwd3d::VertexOutput out = {};
    program->Run(c, &in, &out, 1);
    // 1 * {2, 3, 4, 5} - 2 gives {0, 1, 2, 3}.
    EXPECT_EQ((std::vector<float>{0, 1, 2, 3}), std::vector<float>(out.pos, out.pos + 4));
    // v7.yx swaps the pair: 0.75 was put in y and 0.25 in x.
    EXPECT_EQ(0.75f, out.tex[0][0]);
    EXPECT_EQ(0.25f, out.tex[0][1]);
    // a0.x = 1 selects c[2].
    EXPECT_EQ((std::vector<float>{1, 0, 0, 0}), std::vector<float>(out.diffuse, out.diffuse + 4));
}

// Stands in for real textures because Run takes a sampler. The program below reads no texture
// register, so these values should not reach its result.
class NoTextures : public bwd3d::TextureSampler {
  public:
    // Fills all lanes with opaque black. The array is indexed by channel first and lane second,
    // and channel 3 is alpha.
    void Sample(int, const float*, const float*, uint32_t,
                float (*out)[bwd3d::kLanes]) const override {
        for (int ch = 0; ch < 4; ++ch)
            for (int i = 0; i < bwd3d::kLanes; ++i)
                out[ch][i] = ch == 3 ? 1.0f : 0.0f;
    }
    // A zero matrix gives no displacement, and scale 1 with offset 0 leaves luminance as it is.
    void BumpEnv(int, float mat[4], float* lscale, float* loffset) const override {
        for (int i = 0; i < 4; ++i)
            mat[i] = 0.0f;
        *lscale = 1.0f;
        *loffset = 0.0f;
    }
};

// Checks a paired colour and alpha instruction, the _x2 modifier and the 1- source modifier in one
// program.
TEST(AssemblerRoundTrip, PixelProgramRunsAsWritten) {
    std::vector<DWORD> tokens = AssembleOrFail("ps.1.1\n"
                                               "def c0, 0.5, 0.5, 0.5, 0.5\n"
                                               "mul_x2 r0.rgb, v0, c0\n"
                                               "+mov r0.a, 1-v1.b\n");
    std::string error;
    auto program = bwd3d::CreatePixelProgram(tokens.data(), tokens.size(), &error);
    ASSERT_NE(nullptr, program) << error;
    bwd3d::PixelBlock block = {};
    // v0.a is 1 so that an alpha wrongly taken from the colour half would give 1 * 0.5 * 2 = 1,
    // not the expected 0.75.
    const float v0[4] = {0.25f, 0.5f, 0.75f, 1.0f}, v1[4] = {0.0f, 0.0f, 0.25f, 0.0f};
    for (int ch = 0; ch < 4; ++ch)
        for (int i = 0; i < bwd3d::kLanes; ++i) {
            // color[0] feeds v0 and color[1] feeds v1. All lanes get the same input, so looking at
            // a single lane afterwards is enough.
            block.color[0][ch][i] = v0[ch];
            block.color[1][ch][i] = v1[ch];
        }
    block.live = 0xffff;
    // Left at zero, so the 0.5 factors have to come from the program's def; a c0 read from this
    // array would turn the colour black.
    float c[8][4] = {};
    program->Run(c, block, NoTextures());
    // Lane 5 stands for all of them. Multiplying by 0.5 and doubling returns v0 unchanged, so rgb
    // is 0.25, 0.5, 0.75, and alpha is 1 - v1.b = 1 - 0.25 = 0.75.
    EXPECT_FLOAT_EQ(0.25f, block.out[0][5]);
    EXPECT_FLOAT_EQ(0.5f, block.out[1][5]);
    EXPECT_FLOAT_EQ(0.75f, block.out[2][5]);
    EXPECT_FLOAT_EQ(0.75f, block.out[3][5]);
}

} // namespace
