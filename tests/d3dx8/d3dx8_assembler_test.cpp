/*
 * Runs D3DXAssembleShader on short shader texts and compares what comes back with hand-written
 * results. Most tests go through a helper that calls the assembler, copies its output buffers into
 * standard containers and releases them. Two tables drive the bulk of the checks: one pairs source
 * lines with the exact tokens they must give, the other pairs faulty texts with the line number
 * the error must name. The remaining tests cover text layout, constants returned for a vertex
 * declaration, optional outputs, the length argument and loading from a file.
 */
#include <d3dx8.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Holds copies of the outputs, so a test can fail or return early without having a buffer to
// release. The result starts as E_FAIL, so an unset value cannot pass for success.
struct Assembled {
    HRESULT hr = E_FAIL;
    std::vector<DWORD> tokens;
    std::vector<DWORD> constants;
    std::string errors;
    // Kept apart from tokens because an empty vector alone cannot tell a missing code buffer from
    // one of size zero.
    bool hasCode = false;
};

// Passes the length explicitly, so the assembler works on size() bytes and not up to a terminator.
// Each output starts as null, is copied only if the call filled it, and is released straight after
// the copy. The code and constants are counted in DWORDs, the error buffer is read as a terminated
// string.
Assembled Assemble(const std::string& text) {
    Assembled a;
    LPD3DXBUFFER code = nullptr, errors = nullptr, constants = nullptr;
    a.hr = D3DXAssembleShader(text.data(), static_cast<UINT>(text.size()), 0, &constants, &code,
                              &errors);
    if (code) {
        a.hasCode = true;
        const DWORD* p = static_cast<const DWORD*>(code->GetBufferPointer());
        a.tokens.assign(p, p + code->GetBufferSize() / sizeof(DWORD));
        code->Release();
    }
    if (constants) {
        const DWORD* p = static_cast<const DWORD*>(constants->GetBufferPointer());
        a.constants.assign(p, p + constants->GetBufferSize() / sizeof(DWORD));
        constants->Release();
    }
    if (errors) {
        a.errors = static_cast<const char*>(errors->GetBufferPointer());
        errors->Release();
    }
    return a;
}

struct TokenCase {
    const char* version;
    // May hold several lines; the test adds the version line before it and a newline after it.
    const char* body;
    std::vector<DWORD> tokens; // between the version token and the end token
};

// Expects the exact form "vs.1.x" or "ps.1.x": index 5 is the minor digit and the first letter
// selects the shader kind. For example, "vs.1.1" gives 0xFFFE0101. Anything not starting with a
// lower-case v counts as a pixel shader.
DWORD VersionToken(const std::string& version) {
    int minor = version[5] - '0';
    return version[0] == 'v' ? D3DVS_VERSION(1, minor) : D3DPS_VERSION(1, minor);
}

// Each row lists an opcode, then the destination, then the sources. In a destination, bits 16 to
// 19 are the write mask, so .x gives 1 and a full mask gives F. In a source, bits 16 to 23 hold
// four two-bit component numbers, lowest first: .yzxw is 1, 2, 0, 3, which packs to 0xC9. A short
// swizzle repeats its last letter, so .xy packs as x, y, y, y to 0x54. Bit 13 marks relative
// addressing, so c[a0.x + 5] ends in 2005. A co-issued instruction carries 0x40000000 in its
// opcode.
const TokenCase kTokenCases[] = {
    // Vertex shaders: register files, masks, swizzles, negation, relative addressing.
    {"vs.1.1", "mov r0, v0", {0x00000001, 0x800F0000, 0x90E40000}},
    {"vs.1.0", "dp4 oPos.x, v0, c0", {0x00000009, 0xC0010000, 0x90E40000, 0xA0E40000}},
    {"vs.1.1", "mov oFog.x, r1.w", {0x00000001, 0xC0010001, 0x80FF0001}},
    {"vs.1.1", "mov oPts.x, c2.x", {0x00000001, 0xC0010002, 0xA0000002}},
    {"vs.1.1", "mov oD1, -r2.yzxw", {0x00000001, 0xD00F0001, 0x81C90002}},
    {"vs.1.1", "mov oT7.xy, v15", {0x00000001, 0xE0030007, 0x90E4000F}},
    {"vs.1.1", "add r11.xz, r1.xy, c95", {0x00000002, 0x8005000B, 0x80540001, 0xA0E4005F}},
    {"vs.1.1", "mov a0.x, r0.x", {0x00000001, 0xB0010000, 0x80000000}},
    {"vs.1.1", "mov r1, c[a0.x + 5]", {0x00000001, 0x800F0001, 0xA0E42005}},
    {"vs.1.1", "mov r1, c[ 7+a0.x ]", {0x00000001, 0x800F0001, 0xA0E42007}},
    {"vs.1.1", "mov r1, -c[a0.x].zw", {0x00000001, 0x800F0001, 0xA1FE2000}},
    {"vs.1.1", "m4x4 oPos, v0, c4", {0x00000014, 0xC00F0000, 0x90E40000, 0xA0E40004}},
    {"vs.1.1", "mad r0, v1, c1.x, -r1", {4, 0x800F0000, 0x90E40001, 0xA0000001, 0x81E40001}},
    {"vs.1.1",
     "rcp r0.w, r1.x\nrsq r0.w, r1.y\nexpp r2, r3.x\nlogp r2, r3.x",
     {6, 0x80080000, 0x80000001, 7, 0x80080000, 0x80550001, 78, 0x800F0002, 0x80000003, 79,
      0x800F0002, 0x80000003}},
    {"vs.1.1",
     "frc r0.xy, r1\nlit r0, r1\ndst r0, r1, r2\nm3x2 r0.xy, v0, c0\nsge r0, r1, r2\nnop",
     {19, 0x80030000, 0x80E40001, 16, 0x800F0000, 0x80E40001, 17, 0x800F0000, 0x80E40001,
      0x80E40002, 24, 0x80030000, 0x90E40000, 0xA0E40000, 13, 0x800F0000, 0x80E40001, 0x80E40002,
      0}},
    {"vs.1.1",
     "def c10, 1.0, -0.5, 0, 2",
     {0x00000051, 0xA00F000A, 0x3F800000, 0xBF000000, 0x00000000, 0x40000000}},
    // Pixel shaders: texture addressing, result and source modifiers, co-issue, def.
    {"ps.1.1", "tex t0", {0x00000042, 0xB00F0000}},
    {"ps.1.0", "texcoord t1", {0x00000040, 0xB00F0001}},
    {"ps.1.1", "texkill t2", {0x00000041, 0xB00F0002}},
    {"ps.1.1", "tex t0\ntexbem t1, t0", {0x42, 0xB00F0000, 0x43, 0xB00F0001, 0xB0E40000}},
    {"ps.1.1", "texm3x3spec t3, t0, c0", {0x4C, 0xB00F0003, 0xB0E40000, 0xA0E40000}},
    {"ps.1.3", "texm3x2depth t1, t0", {0x54, 0xB00F0001, 0xB0E40000}},
    {"ps.1.2", "texreg2rgb t1, t0", {0x52, 0xB00F0001, 0xB0E40000}},
    {"ps.1.1", "mul r0, t0, v0", {0x00000005, 0x800F0000, 0xB0E40000, 0x90E40000}},
    {"ps.1.1",
     "mul r0.rgb, t0, v0\n+mov r0.a, t1.a",
     {0x05, 0x80070000, 0xB0E40000, 0x90E40000, 0x40000001, 0x80080000, 0xB0FF0001}},
    {"ps.1.1", "mul_x2 r0, r1, c0", {5, 0x810F0000, 0x80E40001, 0xA0E40000}},
    {"ps.1.1", "mul_x4 r0, r1, c0", {5, 0x820F0000, 0x80E40001, 0xA0E40000}},
    {"ps.1.1", "add_d2 r0, r1, c0", {2, 0x8F0F0000, 0x80E40001, 0xA0E40000}},
    {"ps.1.1", "mad_sat r0, r1, c0, v1", {4, 0x801F0000, 0x80E40001, 0xA0E40000, 0x90E40001}},
    {"ps.1.1", "mul_x2_sat r0, r1, c0", {5, 0x811F0000, 0x80E40001, 0xA0E40000}},
    {"ps.1.1", "mov r0, r1_bias", {1, 0x800F0000, 0x82E40001}},
    {"ps.1.1", "mov r0, -r1_bias", {1, 0x800F0000, 0x83E40001}},
    {"ps.1.1", "mov r0, t0_bx2", {1, 0x800F0000, 0xB4E40000}},
    {"ps.1.1", "mov r0, -t0_bx2", {1, 0x800F0000, 0xB5E40000}},
    {"ps.1.1", "mov r0, 1-r1", {1, 0x800F0000, 0x86E40001}},
    {"ps.1.1", "mov r0, 1 - v0.a", {1, 0x800F0000, 0x96FF0000}},
    {"ps.1.1", "mov r0, -v0", {1, 0x800F0000, 0x91E40000}},
    {"ps.1.1", "mov r0, r1_x2", {1, 0x800F0000, 0x87E40001}},
    {"ps.1.1", "mov r0, -r1_x2", {1, 0x800F0000, 0x88E40001}},
    {"ps.1.1", "mov r0, t1_dz", {1, 0x800F0000, 0xB9E40001}},
    {"ps.1.1", "mov r0, t1_dw", {1, 0x800F0000, 0xBAE40001}},
    {"ps.1.1", "mov r0, r1_bx2.b", {1, 0x800F0000, 0x84AA0001}},
    {"ps.1.1", "mov r0, r1.b_bx2", {1, 0x800F0000, 0x84AA0001}},
    {"ps.1.1", "cnd r0, r0.a, t0, t1", {0x50, 0x800F0000, 0x80FF0000, 0xB0E40000, 0xB0E40001}},
    {"ps.1.1", "lrp r0, v0, t0, c7", {0x12, 0x800F0000, 0x90E40000, 0xB0E40000, 0xA0E40007}},
    {"ps.1.2", "cmp r0, r1, c0, c1", {0x58, 0x800F0000, 0x80E40001, 0xA0E40000, 0xA0E40001}},
    {"ps.1.2", "dp4 r0, t0, c0", {0x09, 0x800F0000, 0xB0E40000, 0xA0E40000}},
    {"ps.1.1",
     "def c0, 0.5, 0.25, 1, 0",
     {0x51, 0xA00F0000, 0x3F000000, 0x3E800000, 0x3F800000, 0x00000000}},
};

// A wrong result code ends the whole loop, because the tokens would mean nothing then. A token
// mismatch is only recorded, and the remaining rows still run. The text is printed with each
// failure since the row number is not.
TEST(D3DXAssembleShader, LinesGiveTheirExactTokens) {
    for (const TokenCase& c : kTokenCases) {
        std::string text = std::string(c.version) + "\n" + c.body + "\n";
        Assembled a = Assemble(text);
        ASSERT_EQ(S_OK, a.hr) << text << a.errors;
        std::vector<DWORD> expected = {VersionToken(c.version)};
        expected.insert(expected.end(), c.tokens.begin(), c.tokens.end());
        expected.push_back(0x0000FFFF);
        EXPECT_EQ(expected, a.tokens) << text;
        EXPECT_TRUE(a.errors.empty()) << text;
    }
}

TEST(D3DXAssembleShader, CommentsCaseAndLineEndings) {
    // Mixes both line endings, both comment markers, lines starting with #, blank lines and
    // upper-case names. The version may follow any number of skipped lines. Just two instructions
    // remain, so the expected code is one version token, two moves of three tokens and the end
    // token.
    const std::string text = "// generated\r\n"
                             "#line 1 \"vs.cg\"\r\n"
                             "  # indented preprocessor line\n"
                             "VS.1.1 ; the version\n"
                             "\n"
                             "   \t\n"
                             "MOV oPos, V0 // copy\n"
                             "mov oT0.xy, v7 ; texcoord\n";
    Assembled a = Assemble(text);
    ASSERT_EQ(S_OK, a.hr) << a.errors;
    EXPECT_EQ((std::vector<DWORD>{0xFFFE0101, 1, 0xC00F0000, 0x90E40000, 1, 0xE0030000, 0x90E40007,
                                  0xFFFF}),
              a.tokens);
}

TEST(D3DXAssembleShader, VertexDefinesAlsoComeAsDeclarationConstants) {
    Assembled a = Assemble("vs.1.1\ndef c3, 1, 2, 3, 4\nmov oPos, c3\n");
    ASSERT_EQ(S_OK, a.hr);
    // The constants output is a declaration fragment: a D3DVSD_CONST token naming register 3 and a
    // count of one, then the four values as raw float bits. For example, 1 becomes 0x3F800000.
    EXPECT_EQ(
        (std::vector<DWORD>{D3DVSD_CONST(3, 1), 0x3F800000, 0x40000000, 0x40400000, 0x40800000}),
        a.constants);
    // Null outputs are allowed for the constants and the errors.
    LPD3DXBUFFER code = nullptr;
    // The size passed leaves out the string's terminator. The seven tokens are one for the
    // version, two for tex, three for mov and one for the end.
    const char text[] = "ps.1.1\ntex t0\nmov r0, t0\n";
    ASSERT_EQ(S_OK, D3DXAssembleShader(text, sizeof text - 1, 0, nullptr, &code, nullptr));
    ASSERT_NE(nullptr, code);
    EXPECT_EQ(7u * sizeof(DWORD), code->GetBufferSize());
    code->Release();
}

struct ErrorCase {
    const char* text;
    int line; // the line of the (first) error
};

// Most rows break one rule on the line after the version, so the expected number is 2. The
// exceptions fix the less obvious positions. An unsupported version is reported on its own line.
// If the first real line is not a version, that line is blamed, even when a version follows. A +
// cannot follow another co-issued line, so the fourth line of that row fails while the third is
// accepted. With no version at all, the error names the line where the text ends: 2 after one
// newline, 1 for empty text.
const ErrorCase kErrorCases[] = {
    {"vs.1.1\nfoo r0, v0", 2},
    {"vs.1.1\nmov r12, v0", 2},
    {"vs.1.1\nmov r0, v16", 2},
    {"vs.1.1\nmov r0, c96", 2},
    {"vs.1.1\nmov r0, c[a0.x+96]", 2},
    {"vs.1.1\nmov v0, r0", 2},
    {"vs.1.1\nmov c0, r0", 2},
    {"vs.1.1\nmov r0, oPos", 2},
    {"vs.1.1\nmov r0, t0", 2},
    {"vs.1.1\nmov oT8, r0", 2},
    {"vs.1.1\nmov r0.yx, v0", 2},
    {"vs.1.1\nmov r0.xx, v0", 2},
    {"vs.1.1\nmov r0., v0", 2},
    {"vs.1.1\nmov r0, v0.xyzwx", 2},
    {"vs.1.1\nmov r0, v0.q", 2},
    {"vs.1.1\nmov r0, v0_bias", 2},
    {"vs.1.1\nmov r0, 1-v0", 2},
    {"vs.1.1\nmul_x2 r0, v0, v1", 2},
    {"vs.1.1\nmov r0", 2},
    {"vs.1.1\nmov r0, v0, v1", 2},
    {"vs.1.1\nmov", 2},
    {"vs.1.0\nmov a0.x, r0.x", 2},
    {"vs.1.0\nmov r0, c[a0.x]", 2},
    {"vs.1.1\nmov r0, c[a0.y+1]", 2},
    {"vs.1.1\nmov r0, c[a0.x-1]", 2},
    {"vs.1.1\nmov r0, c[a0.x+1+2]", 2},
    {"vs.1.1\nmov c[a0.x], r0", 2},
    {"vs.1.1\n+mov r0, v0", 2},
    {"vs.1.1\nlrp r0, v0, v1, v2", 2},
    {"vs.1.1\ntex t0", 2},
    {"vs.1.1\ndef c0, 1, 2, 3", 2},
    {"vs.1.1\ndef c0, 1, 2, 3, abc", 2},
    {"vs.1.1\ndef r0, 1, 2, 3, 4", 2},
    {"vs.1.1\ndef_sat c0, 1, 2, 3, 4", 2},
    {"ps.1.1\ntex r0", 2},
    {"ps.1.1\ntexbem t1, r0", 2},
    {"ps.1.1\ntex_x2 t0", 2},
    {"ps.1.1\ncmp r0, r1, c0, c1", 2},
    {"ps.1.2\ntexm3x2depth t1, t0", 2},
    {"ps.1.1\nmul r2, r0, r1", 2},
    {"ps.1.1\nmov r0, t4", 2},
    {"ps.1.1\nmov r0, c8", 2},
    {"ps.1.1\nmov r0, v2", 2},
    {"ps.1.1\nmov v0, r0", 2},
    {"ps.1.1\nmov r0, c[a0.x]", 2},
    {"ps.1.1\nm4x4 r0, t0, c0", 2},
    {"ps.1.1\nmul_x3 r0, r0, r0", 2},
    {"ps.1.1\nmul_x2_x4 r0, r0, r0", 2},
    {"ps.1.1\nmul_sat_sat r0, r0, r0", 2},
    {"ps.1.1\nmov r0, r1_foo", 2},
    {"ps.1.1\nmov r0, 1-r1_bias", 2},
    {"ps.1.1\nmov r0, -t0_dz", 2},
    {"ps.1.1\nmov r0, r1_bias_bias", 2},
    {"ps.1.1\n+mov r0, r1", 2},
    {"ps.1.1\ntex t0\n+tex t1", 3},
    {"ps.1.1\nmov r0, r1\n+mov r0.a, r1\n+mov r1.a, r1", 4},
    {"ps.1.4\nmov r0, r1", 1},
    {"vs.2.0\nmov r0, v0", 1},
    {"vs.1.1 extra\nmov r0, v0", 1},
    {"\n\nmov r0, v0\nvs.1.1", 3},
    {"vs.1.1\nmov r0, v0\nvs.1.1", 3},
    {"; only a comment\n", 2},
    {"", 1},
};

TEST(D3DXAssembleShader, BadLinesGiveTheirLineNumberAndNoCode) {
    for (const ErrorCase& c : kErrorCases) {
        Assembled a = Assemble(c.text);
        EXPECT_TRUE(FAILED(a.hr)) << c.text;
        EXPECT_FALSE(a.hasCode) << c.text;
        EXPECT_TRUE(a.constants.empty()) << c.text;
        std::string prefix = "(" + std::to_string(c.line) + "): error: ";
        // rfind with position 0 matches only at the very start, so this tests that the message
        // begins with the prefix.
        EXPECT_EQ(0u, a.errors.rfind(prefix, 0)) << c.text << "\n" << a.errors;
        EXPECT_GT(a.errors.size(), prefix.size() + 1) << c.text; // some text after the prefix
    }
}

// Assembly carries on after an error, but a single bad line is enough to withhold the code. Each
// message takes one line, so two newlines mean two messages. They come in source order, and the
// valid fifth line adds none.
TEST(D3DXAssembleShader, EveryBadLineIsReported) {
    Assembled a = Assemble("vs.1.1\nmov r0, v0\nbogus\nmov r0, v99\nmov oPos, r0\n");
    EXPECT_EQ(D3DXERR_INVALIDDATA, a.hr);
    EXPECT_FALSE(a.hasCode);
    ASSERT_EQ(2, std::count(a.errors.begin(), a.errors.end(), '\n')) << a.errors;
    EXPECT_EQ(0u, a.errors.find("(3): error: "));
    EXPECT_NE(std::string::npos, a.errors.find("\n(4): error: "));
}

TEST(D3DXAssembleShader, LengthBoundsTheText) {
    // Only the first two lines are inside the given length; the rest must not be read.
    const char text[] = "vs.1.1\nmov oPos, v0\ngarbage";
    LPD3DXBUFFER code = nullptr;
    // The first line takes 7 bytes and the second 13, both with their newline, which makes 20.
    // Reading further would meet "garbage" and fail. The five tokens are the version, a
    // three-token mov and the end.
    ASSERT_EQ(S_OK, D3DXAssembleShader(text, 20, 0, nullptr, &code, nullptr));
    EXPECT_EQ(5u * sizeof(DWORD), code->GetBufferSize());
    code->Release();
}

TEST(D3DXAssembleShader, FromFile) {
    std::string path = ::testing::TempDir() + "d3dx8_asm_test.vsh";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fputs("vs.1.1\nmov oPos, v0\n", f);
    std::fclose(f);
    LPD3DXBUFFER code = nullptr, errors = nullptr;
    ASSERT_EQ(S_OK, D3DXAssembleShaderFromFileA(path.c_str(), 0, nullptr, &code, &errors));
    EXPECT_EQ(5u * sizeof(DWORD), code->GetBufferSize());
    code->Release();
    std::remove(path.c_str());
    // The file is gone now, so this is the failure path. The pointer in code still holds the
    // released buffer's address, and the call must overwrite it with null and supply an error
    // text.
    EXPECT_TRUE(FAILED(D3DXAssembleShaderFromFileA(path.c_str(), 0, nullptr, &code, &errors)));
    EXPECT_EQ(nullptr, code);
    ASSERT_NE(nullptr, errors);
    errors->Release();
}

} // namespace
