// The runtime's public operations, compiling through the fake compiler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cg.h"
#include "cg_internal.h"
#include "fake_compiler.h"

namespace {

std::string VertexOutput(const char* program, const char* extra = "") {
    return std::string("//profile dx8vs\n//program ") + program +
           "\n//var float4x4 mvp :  : c[0], 4 : 1 : 1\n"
           "//var float4 IN.position : $vin.POSITION : ATTR0 : 0 : 1\n" +
           extra + "//const c[4] = 0 1 0.5 1\nvs.1.1\nm4x4 oPos, v0, c0\n";
}

// Gives each test a context of its own on top of the fake compiler. Programs compiled through it
// collect in that context.
class Runtime : public FakeCompilerTest {
  protected:
    void SetUp() override {
        // The base comes first here and last in TearDown, so the context exists only while the
        // fixture beneath it is in place.
        FakeCompilerTest::SetUp();
        context_ = cgNewContext();
    }
    void TearDown() override {
        cgFreeContext(context_);
        FakeCompilerTest::TearDown();
    }

    // Sets all three variables on every call, so an exit code or listing from an earlier compile
    // cannot carry over. The source never varies, because the fake output alone decides what is
    // loaded. The result is the runtime's own error code, not the compiler's exit code. Profile 5
    // is dx8vs.
    int CompileWith(const std::string& object, const char* listing = "", int exitCode = 0) {
        setenv("FAKE_CGC_OBJECT", object.c_str(), 1);
        setenv("FAKE_CGC_LISTING", listing, 1);
        setenv("FAKE_CGC_EXIT", std::to_string(exitCode).c_str(), 1);
        return cgCompileText(context_, "float4 main() : POSITION { return 0; }", 5, nullptr);
    }

    cgContextHandle* context_ = nullptr;
};

TEST_F(Runtime, ProgramsComeNewestFirstAndTheLastStepFreesTheCursor) {
    ASSERT_EQ(CompileWith(VertexOutput("first")), 0);
    ASSERT_EQ(CompileWith(VertexOutput("second")), 0);
    // A null handle starts the walk, at the program compiled last.
    cgProgramHandle* program = cgNextProgram(context_, nullptr);
    ASSERT_NE(program, nullptr);
    EXPECT_STREQ(cgProgramName(program), "second");
    // The step moves the handle it is given and returns the same pointer. No handle to the earlier
    // program remains, and after the step that returns null the pointer must not be used again.
    EXPECT_EQ(cgNextProgram(context_, program), program);
    EXPECT_STREQ(cgProgramName(program), "first");
    // The end of the chain frees the handle (LeakSanitizer would report it otherwise).
    EXPECT_EQ(cgNextProgram(context_, program), nullptr);

    // A handle that is not walked to the end of the chain has to be freed by the caller, as here
    // and for the one from cgFirstProgram below.
    cgProgramHandle* found = cgFindProgram(context_, "first");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(cgProgramProfile(found), cgDX8VSProfile);
    // The object code is the complete output, binding comments included.
    EXPECT_EQ(std::string(cgProgramObjectCode(found)), VertexOutput("first"));
    cgFreeProgramHandle(found);
    // Names are compared with regard to case.
    EXPECT_EQ(cgFindProgram(context_, "First"), nullptr);
    cgProgramHandle* newest = cgFirstProgram(context_);
    EXPECT_STREQ(cgProgramName(newest), "second");
    cgFreeProgramHandle(newest);
}

TEST_F(Runtime, AFailedCompileLeavesTheChainAndKeepsItsListing) {
    ASSERT_EQ(CompileWith(VertexOutput("kept"), "warnings\n"), 0);
    EXPECT_STREQ(cgContextListing(context_), "warnings\n");
    // The compiler exits with 2, but the public call reports 1, its general compile error. The
    // listing is replaced even so, since it holds the messages that explain the failure.
    EXPECT_EQ(CompileWith(VertexOutput("lost"), "t.cg(1) : error C1000: oops\n", 2), 1);
    EXPECT_STREQ(cgContextListing(context_), "t.cg(1) : error C1000: oops\n");
    cgProgramHandle* program = cgFirstProgram(context_);
    ASSERT_NE(program, nullptr);
    EXPECT_STREQ(cgProgramName(program), "kept");
    // Null here proves that "lost" was not added to the chain, and the same step frees the handle.
    EXPECT_EQ(cgNextProgram(context_, program), nullptr);
    EXPECT_TRUE(LeftoverTempFiles().empty());
}

TEST_F(Runtime, AnUnreadableFileGives12AndKeepsThePreviousListing) {
    ASSERT_EQ(CompileWith(VertexOutput("kept"), "earlier\n"), 0);
    // The first compile left a record. It has to go, or its presence below would say nothing about
    // whether the compiler ran again.
    unlink(record_.c_str());
    EXPECT_EQ(cgCompileFile(context_, (root_ + "/missing.cg").c_str(), 5, nullptr), 12);
    EXPECT_STREQ(cgContextListing(context_), "earlier\n");
    EXPECT_NE(access(record_.c_str(), F_OK), 0) << "the compiler must not run";
    // A folder as the path counts as unreadable too.
    EXPECT_EQ(cgCompileFile(context_, root_.c_str(), 5, nullptr), 12);
    EXPECT_NE(access(record_.c_str(), F_OK), 0) << "the compiler must not run";
    EXPECT_TRUE(LeftoverTempFiles().empty());
}

TEST_F(Runtime, AnEmptySourceFileStillReachesTheCompiler) {
    std::string path = root_ + "/empty.cg";
    WriteWholeFile(path, "");
    setenv("FAKE_CGC_LISTING", "empty.cg(1) : error C1010: no main\n", 1);
    setenv("FAKE_CGC_EXIT", "1", 1);
    // The result is 1, from the compiler, and not 12. cgiReadTextFile returns null for an empty
    // file as for a missing one, so cgCompileFile has to tell these cases apart.
    EXPECT_EQ(cgCompileFile(context_, path.c_str(), 5, nullptr), 1);
    EXPECT_EQ(RecordedArguments().at(1), path);
    EXPECT_STREQ(cgContextListing(context_), "empty.cg(1) : error C1010: no main\n");
}

TEST_F(Runtime, AFileCompileKeepsTheFileTextAsItsSource) {
    std::string path = root_ + "/v.cg";
    WriteWholeFile(path, "float4 main() : POSITION { return 1; }\n");
    setenv("FAKE_CGC_OBJECT", VertexOutput("fromfile").c_str(), 1);
    ASSERT_EQ(cgCompileFile(context_, path.c_str(), 5, "main"), 0);
    cgProgramHandle* program = cgFirstProgram(context_);
    ASSERT_NE(program, nullptr);
    ASSERT_NE(program->Program->Sources, nullptr);
    // The file's text is kept as a single source entry, although the compiler was given only the
    // path.
    EXPECT_STREQ(program->Program->Sources->Text, "float4 main() : POSITION { return 1; }\n");
    EXPECT_EQ(program->Program->Sources->Next, nullptr);
    EXPECT_EQ(RecordedArguments().at(1), path);
    cgFreeProgramHandle(program);
}

TEST_F(Runtime, BindsIterateInOutputOrderAndReadTheirParameters) {
    ASSERT_EQ(CompileWith(VertexOutput("p")), 0);
    cgProgramHandle* program = cgFirstProgram(context_);
    ASSERT_NE(program, nullptr);
    std::vector<std::string> names;
    // Starts with a null bind like the walk over programs, and goes on with whatever handle each
    // step returns.
    for (cgBindHandle* bind = cgNextBind(program, nullptr); bind != nullptr;
         bind = cgNextBind(program, bind))
        names.push_back(cgBindName(bind));
    // The variables come first and the constant last, as in VertexOutput, with the constant under
    // the name made from its register.
    EXPECT_EQ(names, (std::vector<std::string>{"mvp", "IN.position", "$C[4]$"}));

    cgBindHandle* position = cgFindBind(program, "IN.position");
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(cgBindKind(position), cgVaryingParam);
    EXPECT_EQ(cgBindResource(position), cgAttr0Resource);
    EXPECT_EQ(cgBindResourceIndex(position), 0);
    int arraySize = 0;
    EXPECT_EQ(cgBindValueType(position, &arraySize), cgFloat4ValueType);
    EXPECT_EQ(arraySize, 1);
    EXPECT_STREQ(position->Node->Param->ShortName, "position");
    // Lookups go by the full name only.
    EXPECT_EQ(cgFindBind(program, "position"), nullptr);

    // A copy is a second handle on the same node. Each is freed on its own, and freeing one leaves
    // the other usable.
    cgBindHandle* copy = cgCopyBind(position);
    ASSERT_NE(copy, position);
    EXPECT_EQ(copy->Node, position->Node);
    cgFreeBind(copy);
    cgFreeBind(position);

    cgBindHandle* literal = cgFindBind(program, "$C[4]$");
    ASSERT_NE(literal, nullptr);
    EXPECT_EQ(cgBindKind(literal), cgLiteralParam);
    // Cleared first, so that the 1 checked below must have been written by the call.
    arraySize = 0;
    EXPECT_EQ(cgBindValueType(literal, &arraySize), cgFloat4ValueType);
    EXPECT_EQ(arraySize, 1);
    // The third of the values 0 1 0.5 1 in the output.
    EXPECT_EQ(literal->Node->Param->Values[2], 0.5);
    cgFreeBind(literal);

    cgBindHandle* matrix = cgFindBind(program, "mvp");
    ASSERT_NE(matrix, nullptr);
    EXPECT_EQ(cgBindValueType(matrix, &arraySize), cgFloat4x4ValueType);
    EXPECT_EQ(cgBindResource(matrix), cgConstantResource);
    cgFreeBind(matrix);
    cgFreeProgramHandle(program);
}

// Expects text with bare line feeds: "a\n" becomes "a\r\n", while an existing pair would get a
// second carriage return.
std::string WithCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Outputs written with carriage return and line feed pairs read as the same text with line
// feeds, and give the same parameters.
TEST_F(Runtime, OutputsWrittenWithCrLfReadAsText) {
    const std::string object = VertexOutput("crlf");
    ASSERT_EQ(CompileWith(WithCrLf(object), "t.cg(2) : warning C7001: unused\r\n"), 0);
    EXPECT_STREQ(cgContextListing(context_), "t.cg(2) : warning C7001: unused\n");
    cgProgramHandle* program = cgFirstProgram(context_);
    ASSERT_NE(program, nullptr);
    // Compared with the text before WithCrLf, so every added carriage return must be gone from the
    // object code.
    EXPECT_EQ(std::string(cgProgramObjectCode(program)), object);
    std::vector<std::string> names;
    for (cgBindHandle* bind = cgNextBind(program, nullptr); bind != nullptr;
         bind = cgNextBind(program, bind))
        names.push_back(cgBindName(bind));
    EXPECT_EQ(names, (std::vector<std::string>{"mvp", "IN.position", "$C[4]$"}));
    cgFreeProgramHandle(program);

    // The listing of a failed compile takes the same conversion.
    EXPECT_EQ(CompileWith(WithCrLf(object), "t.cg(1) : error C1000: oops\r\n", 1), 1);
    EXPECT_STREQ(cgContextListing(context_), "t.cg(1) : error C1000: oops\n");
}

TEST_F(Runtime, AProgramWithoutParametersHasNoFirstBind) {
    ASSERT_EQ(CompileWith("//profile dx8vs\n//program empty\nvs.1.1\n"), 0);
    cgProgramHandle* program = cgFirstProgram(context_);
    ASSERT_NE(program, nullptr);
    // The very first step gives null, so there is no bind to free, only the program handle.
    EXPECT_EQ(cgNextBind(program, nullptr), nullptr);
    cgFreeProgramHandle(program);
}

TEST_F(Runtime, OutputForAnotherProfileOrWithoutObjectCodeFailsTheCompile) {
    testing::internal::CaptureStderr();
    // The fake compiler exits with 0 in all three cases, so the failure comes from checking its
    // output. Here the output names dx8ps while CompileWith asks for dx8vs; the next has code but
    // no binding comments, and the last is empty.
    EXPECT_EQ(CompileWith("//profile dx8ps\n//program p\nps.1.1\n"), 1);
    EXPECT_EQ(CompileWith("vs.1.1\nmov oPos, v0\n"), 1);
    EXPECT_EQ(CompileWith(""), 1);
    std::string err = testing::internal::GetCapturedStderr();
    // The message names the profile found first and the one asked for second. The capture spans
    // all three compiles, so their messages are searched together.
    EXPECT_NE(err.find("\"dx8ps\", not \"dx8vs\""), std::string::npos) << err;
    EXPECT_NE(err.find("no object code"), std::string::npos) << err;
    EXPECT_EQ(cgFirstProgram(context_), nullptr);
    EXPECT_TRUE(LeftoverTempFiles().empty());
}

// A program whose binding comments cannot all be read has lost the parameters after the
// unreadable line (and with a profile statement after it, its profile): it must not load.
TEST_F(Runtime, AnUnreadableBindingCommentFailsTheCompile) {
    struct Case {
        std::string object;
        const char* message;
    };
    const Case cases[] = {
        {VertexOutput("p", "//var float4 lost : : c[5] 1 : 1\n"), "output line 5 "},
        {VertexOutput("p", "// uses (c5)\n"), "output line 5 "},
        {"//profile dx8vs\n//program p\n//var float4 a :  : c[0] : 0 : 1", "ends inside"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(CompileWith(c.object), 1) << c.object;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // Checked on every round, so that a rejected program cannot stay behind for the next case.
        EXPECT_EQ(cgFirstProgram(context_), nullptr);
    }
    EXPECT_TRUE(LeftoverTempFiles().empty());
}

TEST_F(Runtime, ACompileAfterShutdownRebuildsTheTables) {
    cgShutdown();
    // A second shutdown in a row must do no harm.
    cgShutdown();
    EXPECT_EQ(BindLocationHash, nullptr);
    // The context was created before the shutdown and still works. The compile itself brings the
    // tables back, with no separate call to start the runtime.
    ASSERT_EQ(CompileWith(VertexOutput("again")), 0);
    EXPECT_NE(BindLocationHash, nullptr);
    cgProgramHandle* program = cgFirstProgram(context_);
    cgBindHandle* position = cgFindBind(program, "IN.position");
    ASSERT_NE(position, nullptr);
    // A rebuilt table must resolve ATTR0 as before, not merely exist.
    EXPECT_EQ(cgBindResource(position), cgAttr0Resource);
    cgFreeBind(position);
    cgFreeProgramHandle(program);
}

TEST(ErrorMessages, TextsOfEveryCode) {
    struct Case {
        int code;
        const char* text;
    };
    // The texts are compared character by character, so a change of wording in the runtime has to
    // be made here too. Codes beyond either end of the table, such as 14 and -1, share one text
    // instead of giving null.
    const Case cases[] = {
        {0, "CG ERROR : No error has occurred."},
        {1, "CG ERROR : The compile returned an error."},
        {4, "CG ERROR : The program did could not load."},
        {8, "CG ERROR : An unknown value type was assigned to a parameter."},
        {11, "CG ERROR : The parameter must be a 4x4 matrix type."},
        {12, "CG ERROR : The could not be read."},
        {13, "CG ERROR : The could not be written."},
        {14, "Uknown error."},
        {-1, "Uknown error."},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(cgErrorMessage(c.code), c.text) << c.code;
}

TEST(RuntimeDeathTest, ANullBindIsReportedOnOneLine) {
    // The anchors at both ends require the message to be the whole error output, on one line. The
    // line number is left open so that edits to the runtime do not break the test.
    EXPECT_DEATH(cgBindResource(nullptr),
                 "^assertion \"bind != NULL\" failed : file \"runtime/common/cg\", line [0-9]+\n$");
    EXPECT_DEATH(cgFreeBind(nullptr), "\"iter != NULL\" failed : file \"runtime/common/cg\"");
    EXPECT_DEATH(cgFreeContext(nullptr), "\"context != NULL\"");
}

TEST(RuntimeDeathTest, FindingInAContextWithoutProgramsIsFatal) {
    cgContextHandle* context = cgNewContext();
    // Searching an empty context ends the program, so callers must know that it holds one. This
    // happens in a child process, and the context can still be used below.
    EXPECT_DEATH(cgFindProgram(context, "x"), "\"Program != NULL\"");
    // Asking for the first program of the same empty context is allowed and gives null, which
    // makes it the way to check before a search.
    EXPECT_EQ(cgFirstProgram(context), nullptr);
    cgFreeContext(context);
}

} // namespace
