// Parameters whose names are also words of the binding comments (statement words, var type
// words), compiled by the real compiler and read back by the runtime.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "cg.h"
#include "cg_internal.h"
#include "fake_compiler.h"

namespace {

// Every word the bindings scanner knows as a keyword that is also a valid Cg name.
const char* const kWords[] = {"program",  "var",      "profile",  "semantic",   "default",
                              "texobj1D", "texobj2D", "texobj3D", "texobjRECT", "texobjCUBE",
                              "profiles", "vin",      "vout"};

std::string Replace(std::string text, const std::string& word) {
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1))
        text.replace(at, 1, word);
    return text;
}

struct Expected {
    const char* name; // '@' stands for the word
    cgParamKind kind;
    cgResource resource;
    int index;
    cgValueType type;
};

class KeywordNames : public FakeCompilerTest {
  protected:
    void SetUp() override {
        FakeCompilerTest::SetUp();
#ifndef REAL_CGC_PATH
        GTEST_SKIP() << "the compiler is not part of this build";
#else
        setenv("CG_COMPILER_EXE", REAL_CGC_PATH, 1);
        RestartRuntime();
        context_ = cgNewContext();
#endif
    }
    void TearDown() override {
        if (context_ != nullptr) cgFreeContext(context_);
        FakeCompilerTest::TearDown();
    }

    // Compiles the source for the word and checks that every expected parameter is there,
    // with nothing else beside the literal constants.
    void Check(const std::string& word, const char* source, int profile, const char* entry,
               const std::vector<Expected>& expected) {
        std::string text = Replace(source, word);
        std::string entryName = Replace(entry, word);
        ASSERT_EQ(cgCompileText(context_, text.c_str(), profile, entryName.c_str()), 0)
            << text << "\n"
            << (cgContextListing(context_) ? cgContextListing(context_) : "");
        cgProgramHandle* program = cgFirstProgram(context_);
        ASSERT_NE(program, nullptr);
        EXPECT_EQ(std::string(cgProgramName(program)), entryName);
        std::vector<std::string> found;
        for (cgBindHandle* bind = cgNextBind(program, nullptr); bind != nullptr;
             bind = cgNextBind(program, bind))
            if (cgBindKind(bind) != cgLiteralParam) found.push_back(cgBindName(bind));
        std::vector<std::string> names;
        for (const Expected& e : expected) {
            std::string name = Replace(e.name, word);
            names.push_back(name);
            cgBindHandle* bind = cgFindBind(program, name.c_str());
            ASSERT_NE(bind, nullptr) << name << " in\n" << cgProgramObjectCode(program);
            EXPECT_EQ(cgBindKind(bind), e.kind) << name;
            EXPECT_EQ(cgBindResource(bind), e.resource) << name;
            EXPECT_EQ(cgBindResourceIndex(bind), e.index) << name;
            int arraySize = 0;
            EXPECT_EQ(cgBindValueType(bind, &arraySize), e.type) << name;
            std::string shortName = name.substr(name.rfind('.') + 1);
            EXPECT_EQ(std::string(bind->Node->Param->ShortName), shortName);
            cgFreeBind(bind);
        }
        std::sort(found.begin(), found.end());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(found, names);
        cgFreeProgramHandle(program);
    }

    cgContextHandle* context_ = nullptr;
};

// A matrix uniform, a vector uniform after it, input and output struct members and a plain
// input, each named after the word where the program allows it.
const char* kVertex = "struct VIn { float4 @ : POSITION; float4 color : COLOR0; };\n"
                      "struct VOut { float4 pos : POSITION; float4 @ : COLOR0; };\n"
                      "VOut main(VIn IN, uniform float4x4 @, uniform float4 tint,\n"
                      "          float2 uv : TEXCOORD0) {\n"
                      "    VOut o;\n"
                      "    o.pos = mul(@, IN.@);\n"
                      "    o.@ = IN.color * tint + uv.xyxy;\n"
                      "    return o;\n"
                      "}\n";

// A sampler and a uniform after it named after the word.
const char* kPixel = "float4 main(float2 uv : TEXCOORD0, uniform sampler2D @,\n"
                     "            uniform float4 k) : COLOR {\n"
                     "    return tex2D(@, uv) * k;\n"
                     "}\n";

// The entry named after the word: the program statement, the semantic subjects and the
// return value carry it.
const char* kEntry = "float4 @(float2 uv : TEXCOORD0, uniform sampler2D s) : COLOR {\n"
                     "    return tex2D(s, uv);\n"
                     "}\n";

TEST_F(KeywordNames, VertexParametersKeepTheirKindsAndResources) {
    const std::vector<Expected> expected = {
        {"@", cgUniformParam, cgConstantResource, 0, cgFloat4x4ValueType},
        {"tint", cgUniformParam, cgConstantResource, 4, cgFloat4ValueType},
        {"IN.@", cgVaryingParam, cgAttr0Resource, 0, cgFloat4ValueType},
        {"IN.color", cgVaryingParam, cgResource(cgAttr0Resource + 3), 0, cgFloat4ValueType},
        {"uv", cgVaryingParam, cgResource(cgAttr0Resource + 8), 0, cgFloat2ValueType},
        {"main.pos", cgVaryingParam, cgHPosResource, 0, cgFloat4ValueType},
        {"main.@", cgVaryingParam, cgCol0Resource, 0, cgFloat4ValueType},
    };
    for (const char* word : kWords) {
        SCOPED_TRACE(word);
        Check(word, kVertex, cgDX8VSProfile, "main", expected);
    }
}

TEST_F(KeywordNames, PixelParametersKeepTheirKindsAndResources) {
    const std::vector<Expected> sampler = {
        {"@", cgTexUnitParam, cgTexUnit0Resource, 0, cgSampler2DValueType},
        {"k", cgUniformParam, cgConstantResource, 0, cgFloat4ValueType},
        {"uv", cgVaryingParam, cgTex0Resource, 0, cgFloat2ValueType},
        {"main", cgVaryingParam, cgCol0Resource, 0, cgFloat4ValueType},
    };
    const std::vector<Expected> entry = {
        {"s", cgTexUnitParam, cgTexUnit0Resource, 0, cgSampler2DValueType},
        {"uv", cgVaryingParam, cgTex0Resource, 0, cgFloat2ValueType},
        {"@", cgVaryingParam, cgCol0Resource, 0, cgFloat4ValueType},
    };
    for (const char* word : kWords) {
        SCOPED_TRACE(word);
        Check(word, kPixel, cgDX8PSProfile, "main", sampler);
        Check(word, kEntry, cgDX8PSProfile, "@", entry);
    }
}

// A program compiled from text has no file of its own (the runtime writes it to a temporary
// one), so its #include "..." names a header from the current folder, as its user expects.
TEST_F(KeywordNames, ATextProgramIncludesFromTheCurrentFolder) {
    std::string work = root_ + "/work";
    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    {
        std::ofstream header(work + "/tint.h");
        header << "uniform float4 tint;\n#define TINT(c) ((c) * tint)\n";
    }
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(chdir(work.c_str()), 0);
    int found = cgCompileText(context_,
                              "#include \"tint.h\"\n"
                              "float4 main(float4 c : COLOR0) : COLOR { return TINT(c); }\n",
                              cgDX8PSProfile, "main");
    std::string foundListing = cgContextListing(context_) ? cgContextListing(context_) : "";
    int missing = cgCompileText(context_,
                                "#include \"nowhere.h\"\n"
                                "float4 main(float4 c : COLOR0) : COLOR { return c; }\n",
                                cgDX8PSProfile, "main");
    std::string missingListing = cgContextListing(context_) ? cgContextListing(context_) : "";
    ASSERT_EQ(chdir(before), 0);
    EXPECT_EQ(found, 0) << foundListing;
    cgProgramHandle* program = cgFirstProgram(context_);
    ASSERT_NE(program, nullptr);
    bool tint = false;
    for (cgBindHandle* bind = cgNextBind(program, nullptr); bind != nullptr;
         bind = cgNextBind(program, bind))
        if (std::string(cgBindName(bind)) == "tint") tint = true;
    EXPECT_TRUE(tint);
    cgFreeProgramHandle(program);
    EXPECT_NE(missing, 0);
    EXPECT_NE(missingListing.find("cannot open the include file \"nowhere.h\""), std::string::npos)
        << missingListing;
}

} // namespace
