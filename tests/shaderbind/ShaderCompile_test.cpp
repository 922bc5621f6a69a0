// The six programs of data/ through the real compiler, the D3DX assembler and the software
// device, as the effect loads them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "automation.h"
#include "d3dx8.h"
#include "shaderbind/ShaderSystem.h"

namespace {

// The runtime reads the compiler's path once, at its first use.
const bool kCompiler = [] {
    // Runs while the file's globals are initialised, before the test cases start, so the path
    // stands before the runtime first asks for it. The last argument replaces a value already in
    // the environment.
    setenv("CG_COMPILER_EXE", BW_CGC, 1);
    return true;
}();

bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Two elements in stream 0, four floats and then two. The entry with type -1 ends the list and
// must stay last, as no length is passed along.
const StreamElement kSceneLayout[] = {
    {D3DVSDT_FLOAT4, "position", 0},
    {D3DVSDT_FLOAT2, "texcoord0", 0},
    {-1, nullptr, 0},
};

// One row for each program file. The uniforms are looked up with GetParameter and the samplers
// with GetTextureParameter; an empty list means that no name is checked, not that the program has
// none.
struct ProgramCase {
    const char* file;
    int profile;
    std::vector<const char*> uniforms;
    std::vector<const char*> samplers;
};

// The order counts: programs are indexed in the order they are loaded, and the binding test takes
// index 0 to be vs.cg.
const ProgramCase kPrograms[] = {
    {"vs.cg", ShaderVertexProfile, {"worldviewproj_matrix"}, {}},
    {"ps.cg", ShaderPixelProfile, {}, {"tex0", "tex1"}},
    {"CollisionV.cg", ShaderVertexProfile, {"trans", "velocity", "viewproj_matrix", "color"}, {}},
    {"BurnV.cg", ShaderVertexProfile, {}, {}},
    {"BurnP.cg", ShaderPixelProfile, {}, {"tex0", "tex1", "tex2"}},
    {"BlackV.cg", ShaderVertexProfile, {}, {}},
};

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProcA(window, message, wparam, lparam);
}

// A headless window and a software device on it, shared by the tests.
class Compile : public ::testing::Test {
  protected:
    // Options are installed before the window and device are created, so both are made headless. A
    // failure is not reported here: it leaves s_device null, and SetUp then fails the test that is
    // about to run.
    static void SetUpTestSuite() {
        bw::automation::Options options;
        options.headless = true;
        bw::automation::Install(options);
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = Procedure;
        windowClass.lpszClassName = "ShaderCompileTest";
        RegisterClassA(&windowClass);
        s_window = CreateWindowExA(0, "ShaderCompileTest", "test", WS_OVERLAPPEDWINDOW, 0, 0, 64,
                                   64, nullptr, nullptr, nullptr, nullptr);
        s_d3d = Direct3DCreate8(D3D_SDK_VERSION);
        // CreateDevice needs both the window and the interface, so there is nothing to try without
        // them.
        if (s_window == nullptr || s_d3d == nullptr) return;
        D3DPRESENT_PARAMETERS params = {};
        params.Windowed = TRUE;
        params.SwapEffect = D3DSWAPEFFECT_DISCARD;
        params.BackBufferFormat = D3DFMT_X8R8G8B8;
        params.BackBufferWidth = 64;
        params.BackBufferHeight = 64;
        // Asks the device to make its own depth buffer, in the format set on the next line.
        params.EnableAutoDepthStencil = TRUE;
        params.AutoDepthStencilFormat = D3DFMT_D24S8;
        params.hDeviceWindow = s_window;
        s_d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_REF, s_window,
                            D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params, &s_device);
    }
    static void TearDownTestSuite() {
        // The device goes before the interface that made it. Clearing the pointers afterwards
        // leaves nothing dangling for later code to use.
        if (s_device != nullptr) s_device->Release();
        if (s_d3d != nullptr) s_d3d->Release();
        s_device = nullptr;
        s_d3d = nullptr;
    }
    void SetUp() override {
        // The skips come before the device check, so a build without the compiler or the data is
        // reported as skipped even if the device is missing too.
        if (!Exists(BW_CGC)) GTEST_SKIP() << "no compiler at " << BW_CGC;
        if (!Exists(std::string(BW_DATA_DIR) + "/vs.cg")) GTEST_SKIP() << "no programs in data/";
        ASSERT_NE(s_device, nullptr) << "the software device could not be created";
    }

    // Release returns the count that is left, so a paired AddRef and Release reads the number of
    // references without changing it.
    static ULONG References() {
        s_device->AddRef();
        return s_device->Release();
    }

    // Whether the device accepts the simplest vertex shader at all.
    static bool DeviceTakesShaders() {
        // Copies the position straight to the output, which is about the least a vertex shader can
        // do. The assembler gets the length without the terminating zero.
        const char text[] = "vs.1.1\nmov oPos, v0\n";
        ID3DXBuffer* code = nullptr;
        // An assembler that refuses every text also ends here, so the binding test is skipped when
        // no real assembler is linked in.
        if (FAILED(D3DXAssembleShader(text, sizeof text - 1, 0, nullptr, &code, nullptr)))
            return false;
        // Feeds v0 with four floats from stream 0, the one input that the shader text reads.
        const DWORD declaration[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT4), D3DVSD_END()};
        DWORD handle = 0;
        const HRESULT hr = s_device->CreateVertexShader(
            declaration, static_cast<const DWORD*>(code->GetBufferPointer()), &handle, 0);
        // The code buffer is released whatever the result, while a shader exists to be deleted
        // only after a success.
        code->Release();
        if (SUCCEEDED(hr)) s_device->DeleteVertexShader(handle);
        return SUCCEEDED(hr);
    }

    static HWND s_window;
    static IDirect3D8* s_d3d;
    static IDirect3DDevice8* s_device;
};

HWND Compile::s_window = nullptr;
IDirect3D8* Compile::s_d3d = nullptr;
IDirect3DDevice8* Compile::s_device = nullptr;

TEST_F(Compile, TheSixProgramsLoadWithEveryHandleTheEffectNeeds) {
    // Counted before the inner block and again after it. The system is destroyed at the closing
    // brace, so the second count shows whether something kept a reference.
    const ULONG before = References();
    {
        ShaderSystem system;
        system.AddSearchPath(BW_DATA_DIR);
        ShaderContext* context = system.CreateContext(s_device);
        for (const ProgramCase& c : kPrograms) {
            // Vertex programs get the scene layout; pixel programs have no vertex inputs to
            // declare and get null.
            ShaderProgram* program = context->LoadProgram(
                c.file, "", c.profile, c.profile == ShaderVertexProfile ? kSceneLayout : nullptr,
                nullptr, nullptr);
            ASSERT_NE(program, nullptr)
                << c.file << ":\n"
                << (context->GetLastListing() ? context->GetLastListing() : "(no listing)");
            EXPECT_EQ(program->GetProfile(), c.profile) << c.file;
            // A missing name would show up as a null handle, for example after a uniform was
            // renamed in the .cg file but not in kPrograms.
            for (const char* name : c.uniforms)
                EXPECT_NE(program->GetParameter(name), nullptr) << c.file << " " << name;
            for (const char* name : c.samplers)
                EXPECT_NE(program->GetTextureParameter(name), nullptr) << c.file << " " << name;
            // The object code is what the shader is created from.
            const char* code = program->GetObjectCode();
            ASSERT_NE(code, nullptr) << c.file;
            // Assembled a second time by hand, because LoadProgram can return a program whose
            // shader was refused. Here the assembler's own errors end up in the failure text.
            ID3DXBuffer* tokens = nullptr;
            ID3DXBuffer* errors = nullptr;
            EXPECT_TRUE(SUCCEEDED(
                D3DXAssembleShader(code, (UINT)strlen(code), 0, nullptr, &tokens, &errors)))
                << c.file << ":\n"
                << code
                << (errors != nullptr ? static_cast<const char*>(errors->GetBufferPointer()) : "");
            // Either buffer may be missing, depending on how the assembly went, so both are
            // checked before their release.
            if (tokens != nullptr) tokens->Release();
            if (errors != nullptr) errors->Release();
            if (c.profile == ShaderVertexProfile) {
                // Every program reads the scene vertex through the same two registers.
                const std::string text = program->GetStreamStructText();
                // The struct text is generated from the declaration, so finding the position
                // member shows that the layout was taken over.
                EXPECT_NE(text.find("D3DXVECTOR4  position;"), std::string::npos) << text;
            }
        }
        EXPECT_EQ(context->GetProgramCount(), 6);
    }
    EXPECT_EQ(References(), before) << "every context and program gave its reference back";
}

TEST_F(Compile, ShadersAreCreatedAndBoundOnTheSoftwareDevice) {
    // Without this check, a device or an assembler that takes no shaders would fail all six
    // programs for a reason that lies outside them.
    if (!DeviceTakesShaders()) GTEST_SKIP() << "the device does not run shaders yet";
    ShaderSystem system;
    system.AddSearchPath(BW_DATA_DIR);
    ShaderContext* context = system.CreateContext(s_device);
    for (const ProgramCase& c : kPrograms) {
        ShaderProgram* program = context->LoadProgram(
            c.file, "", c.profile, c.profile == ShaderVertexProfile ? kSceneLayout : nullptr,
            nullptr, nullptr);
        ASSERT_NE(program, nullptr) << c.file;
        // Handle 0 means that no shader was created. The object code is printed to show what was
        // refused.
        EXPECT_NE(program->GetShaderHandle(), 0u) << c.file << ":\n" << program->GetObjectCode();
        EXPECT_EQ(program->Bind(), D3D_OK) << c.file;
    }
    // Index 0 is the first program loaded, vs.cg, the one with the matrix uniform.
    ShaderProgram* scene = context->GetProgram(0);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // Passes the matrix as a pointer to its first float; its 16 floats lie in one block.
    EXPECT_EQ(
        scene->SetParameter(scene->GetParameter("worldviewproj_matrix"), &identity.m[0][0], 0, 0),
        D3D_OK);
}

TEST_F(Compile, BrokenProgramGivesNullAndTheCompilersListing) {
    ShaderSystem system;
    ShaderContext* context = system.CreateContext(s_device);
    // The name is declared nowhere, so the compiler itself must refuse the source. No search path
    // is needed, as the text is passed directly.
    EXPECT_EQ(context->LoadProgramFromText("float4 main() : COLOR { return undefined_name; }\n", "",
                                           ShaderPixelProfile, nullptr, nullptr, nullptr),
              nullptr);
    ASSERT_NE(context->GetLastListing(), nullptr);
    EXPECT_NE(std::string(context->GetLastListing()).find("error"), std::string::npos)
        << context->GetLastListing();
    // A program that did not compile is not added to the context.
    EXPECT_EQ(context->GetProgramCount(), 0);
}

} // namespace
