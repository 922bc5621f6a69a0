// The context container and loading programs through it (with the tests' stand-in compiler).
#include <gtest/gtest.h>

#include <string>

#include "RecordingDevice.h"
#include "RuntimePrograms.h"
#include "TestSupport.h"
#include "cg_internal.h"
#include "shaderbind/ShaderSystem.h"

namespace {

// Position and texture coordinate, both in stream 0, closed by the -1 entry. There is no normal,
// which the undeclared input test depends on.
const StreamElement kSceneLayout[] = {
    {D3DVSDT_FLOAT4, "position", 0},
    {D3DVSDT_FLOAT2, "texcoord0", 0},
    {-1, nullptr, 0},
};

// The order of the members matters. The device comes first and so is destroyed last, because the
// system's destruction still makes calls on it. The context pointer is borrowed: the system made
// it and gives it up.
class Context : public ::testing::Test {
  protected:
    RecordingDevice device;
    ShaderSystem system;
    ShaderContext* context = system.CreateContext(&device);
    TempDir dir;

    // Writes the text under the given name in the test's folder and returns the full path, so the
    // loads need no search path.
    std::string SourceFile(const char* name, const char* text) {
        const std::string path = dir.File(name);
        WriteTextFile(path, text);
        return path;
    }
};

TEST_F(Context, FreshContextHasNoListingAndNoPrograms) {
    EXPECT_EQ(context->GetLastListing(), nullptr);
    // An index outside the list gives null or handle 0, not an error, and that includes -1.
    EXPECT_EQ(context->GetProgram(0), nullptr);
    EXPECT_EQ(context->GetProgram(-1), nullptr);
    EXPECT_EQ(context->GetShaderHandle(-1), 0u);
}

TEST_F(Context, LoadedVertexProgramHasItsInputsStreamsAndHandles) {
    int index = -1;
    // Profile 5 goes with the vertex objects and 6 with the pixel objects throughout this file.
    ShaderProgram* program =
        context->LoadProgram(SourceFile("vs.cg", kVertexObject).c_str(), "Vertex Shader", 5,
                             kSceneLayout, &index, nullptr);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(context->GetProgram(0), program);
    EXPECT_EQ(context->GetProgram(1), nullptr);
    EXPECT_EQ(context->GetProgram(-1), nullptr);
    // A successful compile leaves its listing too, so a listing alone does not mean failure.
    EXPECT_STREQ(context->GetLastListing(), "fake compile\n");
    EXPECT_STREQ(program->GetObjectCode(), kVertexObject);
    EXPECT_NE(program->GetParameter("worldviewproj_matrix"), nullptr);
    ASSERT_EQ(program->GetStreamRecords(0).size(), 2u);
    // The second record belongs to texcoord0. Its register is 16 although its place in the layout
    // is 1, so a register can't be derived from the position in the list.
    EXPECT_EQ(program->GetStreamRecords(0)[1].reg, 16);
    EXPECT_EQ(context->GetShaderHandle(0), program->GetShaderHandle());

    int second = -1;
    ASSERT_NE(context->LoadProgram(SourceFile("ps.cg", kPixelObject).c_str(), "test", 6, nullptr,
                                   &second, nullptr),
              nullptr);
    EXPECT_EQ(second, 1) << "the index is the number of programs before the load";
}

TEST_F(Context, PixelProgramIgnoresTheDeclaration) {
    ShaderProgram* program = context->LoadProgram(SourceFile("ps.cg", kPixelObject).c_str(), "test",
                                                  6, kSceneLayout, nullptr, nullptr);
    ASSERT_NE(program, nullptr);
    // A layout is passed all the same, and it must leave no record in any stream.
    for (int stream = 0; stream < ShaderStreamCount; ++stream)
        EXPECT_TRUE(program->GetStreamRecords(stream).empty());
    EXPECT_NE(program->GetTextureParameter("tex1"), nullptr);
}

TEST_F(Context, TwoLoadsOfOneFileWrapTwoRuntimePrograms) {
    const std::string path = SourceFile("vs.cg", kVertexObject);
    ShaderProgram* first =
        context->LoadProgram(path.c_str(), "", 5, kSceneLayout, nullptr, nullptr);
    ShaderProgram* second =
        context->LoadProgram(path.c_str(), "", 5, kSceneLayout, nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    // Comparing the wrappers is not enough, as two of them could share one runtime program. The
    // inner pointers show that the file was compiled into two, with no reuse by path.
    EXPECT_NE(first->GetRuntimeProgram()->Program, second->GetRuntimeProgram()->Program);
}

// The same object code is loaded both ways with a layout that lacks one of its inputs. The file
// load checks the inputs against the layout and returns null, while the text load lets the program
// through.
TEST_F(Context, UndeclaredInputFailsFromAFileButNotFromText) {
    EXPECT_EQ(context->LoadProgram(SourceFile("n.cg", kVertexObjectWithNormal).c_str(), "", 5,
                                   kSceneLayout, nullptr, nullptr),
              nullptr);
    // A null result therefore does not mean an unchanged context: the next load gets index 1, not
    // 0.
    EXPECT_EQ(context->GetProgramCount(), 1) << "the refused program stays in the context";
    EXPECT_NE(context->LoadProgramFromText(kVertexObjectWithNormal, "", 5, kSceneLayout, nullptr,
                                           nullptr),
              nullptr);
}

TEST_F(Context, FailedCompileKeepsTheCompilersListing) {
    EXPECT_EQ(context->LoadProgram(SourceFile("bad.cg", kBrokenSource).c_str(), "", 6, nullptr,
                                   nullptr, nullptr),
              nullptr);
    ASSERT_NE(context->GetLastListing(), nullptr);
    EXPECT_NE(std::string(context->GetLastListing()).find(kBrokenListingLine), std::string::npos);
    // Unlike a program refused for its inputs, one that fails to compile never enters the list.
    EXPECT_EQ(context->GetProgramCount(), 0);

    // A file found nowhere never reaches the compiler: the listing stays.
    EXPECT_EQ(context->LoadProgram("no_such_program_anywhere.cg", "", 6, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_NE(std::string(context->GetLastListing()).find(kBrokenListingLine), std::string::npos);
    // Null text is answered with null, like a failed load.
    EXPECT_EQ(context->LoadProgramFromText(nullptr, "", 6, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(Context, RejectedShaderLeavesHandleZero) {
    // Makes the device refuse each new shader from here on.
    device.createResult = D3DERR_INVALIDCALL;
    ShaderProgram* program =
        context->LoadProgramFromText(kPixelObject, "", 6, nullptr, nullptr, nullptr);
    // A refused shader does not fail the load: the program comes back with handle 0, so callers
    // who need the shader must look at the handle.
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(context->GetShaderHandle(0), 0u);
    device.calls.clear();
    // Binding still succeeds and passes 0 on to the device.
    EXPECT_EQ(program->Bind(), D3D_OK);
    ASSERT_FALSE(device.Named("SetPixelShader").empty());
    EXPECT_EQ(device.Named("SetPixelShader")[0].a, 0u);
}

TEST_F(Context, ExceptionDuringALoadShowsTheBoxAndReturnsWhatStood) {
    // The context holds one reference; the program's own would be the third.
    device.throwAtRefs = device.refs + 1;
    CapturedStream err(2);
    ShaderProgram* program = context->LoadProgram(SourceFile("vs.cg", kVertexObject).c_str(), "", 5,
                                                  kSceneLayout, nullptr, nullptr);
    const std::string text = err.Text();
    // Lifted before the checks, so that no later AddRef in this test can throw.
    device.throwAtRefs = 0;
    EXPECT_EQ(program, nullptr);
    EXPECT_NE(text.find("Info: cg Exception"), std::string::npos) << text;
    // The program whose construction was cut short must not be left in the list.
    EXPECT_EQ(context->GetProgramCount(), 0);
}

// The second Release must do nothing: one reset of each kind is recorded and the count falls by
// one, not two.
TEST_F(Context, ReleaseResetsTheShadersOnceAndDropsItsReference) {
    ASSERT_NE(context->LoadProgramFromText(kPixelObject, "", 6, nullptr, nullptr, nullptr),
              nullptr);
    device.calls.clear();
    context->Release();
    context->Release();
    ASSERT_EQ(device.Named("SetPixelShader").size(), 1u);
    ASSERT_EQ(device.Named("SetVertexShader").size(), 1u);
    EXPECT_EQ(device.Named("SetPixelShader")[0].a, 0u);
    // In Direct3D 8 this call takes either a shader handle or a vertex format code. The format
    // code puts the device back on fixed vertex processing, where 0 would name no format.
    EXPECT_EQ(device.Named("SetVertexShader")[0].a, (DWORD)D3DFVF_XYZ);
    // What remains is the device's own first reference.
    EXPECT_EQ(device.refs, 1u);
    EXPECT_EQ(context->GetProgram(0), nullptr);
}

TEST(ContextReferences, DestroyingTheSystemGivesBackEveryDeviceReference) {
    RecordingDevice device;
    {
        ShaderSystem system;
        int index = -1;
        ShaderContext* context = system.CreateContext(&device, &index);
        // The system numbers its contexts from 0, as a context does with its programs.
        EXPECT_EQ(index, 0);
        system.CreateContext(&device, &index);
        EXPECT_EQ(index, 1);
        ASSERT_NE(
            context->LoadProgramFromText(kVertexObject, "", 5, kSceneLayout, nullptr, nullptr),
            nullptr);
        ASSERT_NE(context->LoadProgramFromText(kPixelObject, "", 6, nullptr, nullptr, nullptr),
                  nullptr);
        // The fifth is the reference that the device starts with: 1 + 2 + 2.
        EXPECT_EQ(device.refs, 5u) << "two contexts and two programs hold their own";
        // The application lets its own reference go first.
        device.Release();
    }
    EXPECT_EQ(device.refs, 0u);
    // The last calls come from the contexts' release: the shader resets.
    ASSERT_GE(device.calls.size(), 2u);
    // The vertex shader is reset after the pixel shader, so it is the very last call.
    EXPECT_EQ(device.calls.back().name, "SetVertexShader");
    EXPECT_EQ(device.calls.back().a, (DWORD)D3DFVF_XYZ);
}

TEST(ProgramRelease, ReleasingTwiceFreesOnce) {
    RecordingDevice device;
    ShaderSystem system;
    ShaderContext* context = system.CreateContext(&device);
    // The next shader created gets handle 7. If an assembler is linked in, the load above has
    // already used an earlier number.
    device.nextShader = 7;
    // Creation needs the assembler; give the program a shader from a token file instead.
    ShaderProgram* program =
        context->LoadProgramFromText(kPixelObject, "", 6, nullptr, nullptr, nullptr);
    ASSERT_NE(program, nullptr);
    TempDir dir;
    const DWORD tokens[] = {0xFFFF0101, 0x00000042, 0x0000FFFF};
    // The length is given explicitly because the tokens contain zero bytes, at which a plain C
    // string would end.
    WriteTextFile(dir.File("ps.bin"), std::string((const char*)tokens, sizeof tokens));
    ASSERT_EQ(program->CreateShaderFromTokenFile(dir.File("ps.bin").c_str(), nullptr, 0), D3D_OK);
    // Read from the program and not assumed to be 7, so the check below holds however many shaders
    // were created before.
    const DWORD shader = program->GetShaderHandle();
    ASSERT_NE(shader, 0u);
    ASSERT_NE(program->GetTextureParameter("tex0"), nullptr);
    // Taken after the load, so it includes the program's reference. Two releases may lower it by
    // one.
    const ULONG refs = device.refs;
    device.calls.clear();
    EXPECT_EQ(program->Release(), 0);
    EXPECT_EQ(program->Release(), 0);
    EXPECT_EQ(device.refs, refs - 1);
    ASSERT_EQ(device.Named("DeletePixelShader").size(), 1u);
    EXPECT_EQ(device.Named("DeletePixelShader")[0].a, shader);
    EXPECT_EQ(program->GetObjectCode(), nullptr);
    // A released program answers further use with -1, and its object code is gone.
    EXPECT_EQ(program->Bind(), -1);
    EXPECT_EQ(program->CreateShader(), -1);
}

TEST(TokenFiles, OnlyWholeTokenStreamsEndedByTheEndTokenReachTheDevice) {
    RuntimePrograms runtime;
    RecordingDevice device;
    // Built directly on a hand-made runtime program, with no context or compiler. The runtime and
    // the device are declared first, so both outlive the program.
    ShaderProgram program(&device, runtime.Add(ShaderPixelProfile, {}), ShaderPixelProfile);
    TempDir dir;
    const DWORD good[] = {0xFFFF0101, 0x00000042, 0x0000FFFF};
    const DWORD unended[] = {0xFFFF0101, 0x00000042};
    // The whole stream is 12 bytes, three tokens of 4. Cutting off one byte leaves 11, which is no
    // whole number of tokens, and the unended one has 8 valid bytes but lacks the end token.
    struct Case {
        const char* what;
        std::string bytes;
        HRESULT result;
    } cases[] = {
        {"empty", "", E_FAIL},
        {"cut token", std::string((const char*)good, sizeof good - 1), E_FAIL},
        {"no end token", std::string((const char*)unended, sizeof unended), E_FAIL},
        {"whole stream", std::string((const char*)good, sizeof good), D3D_OK},
    };
    for (const Case& c : cases) {
        WriteTextFile(dir.File("t.bin"), c.bytes);
        // Cleared for each case, so the count below belongs to this file alone.
        device.calls.clear();
        EXPECT_EQ(program.CreateShaderFromTokenFile(dir.File("t.bin").c_str(), nullptr, 0),
                  c.result)
            << c.what;
        // The result alone would not show where a bad file was stopped; the count shows that it
        // never reached the device.
        EXPECT_EQ(device.Named("CreatePixelShader").size(), c.result == D3D_OK ? 1u : 0u) << c.what;
    }
    // Looks at the calls left by the last case, so the accepted stream must stay last in the
    // table. The b field holds the first token passed on.
    EXPECT_EQ(device.Named("CreatePixelShader")[0].b, 0xFFFF0101u);
    EXPECT_EQ(program.CreateShaderFromTokenFile(dir.File("missing.bin").c_str(), nullptr, 0),
              E_FAIL);
    // Null assembly text fails in the same way as a missing file.
    EXPECT_EQ(program.CreateShaderFromAssembly(nullptr, nullptr, 0), E_FAIL);
}

} // namespace
