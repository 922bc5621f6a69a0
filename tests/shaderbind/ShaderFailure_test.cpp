// The compile failure report: written to a temporary file, shown by the viewer beside the
// executable (here it writes to standard error: the tests have no terminal and no display),
// and removed afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "RecordingDevice.h"
#include "TestSupport.h"
#include "cg.h"
#include "shaderbind/ShaderSystem.h"

namespace {

// Code page 932: "頂点シェーダープログラムの生成に失敗しました\n\n", and the same in UTF-8.
const char kMessage932[] =
    "\x92\xb8\x93\x5f\x83\x56\x83\x46\x81\x5b\x83\x5f\x81\x5b\x83\x76\x83\x8d\x83\x4f\x83\x89"
    "\x83\x80\x82\xcc\x90\xb6\x90\xac\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc\x82\xb5\x82\xbd"
    "\n\n";
const char kMessageUtf8[] = "頂点シェーダープログラムの生成に失敗しました\n\n";

class Report : public ::testing::Test {
  protected:
    // The viewer reads nothing from a terminal here, and its temporary files go to our folder.
    std::string Show(const char* message, const char* listing) {
        ScopedEnv tmp("TMPDIR", temp.Path().c_str());
        const int saved = dup(0);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        close(null);
        CapturedStream err(2);
        system.ShowFailure(message, listing);
        std::string text = err.Text();
        dup2(saved, 0);
        close(saved);
        return text;
    }

    ShaderSystem system;
    TempDir temp;
};

TEST_F(Report, ViewerShowsTheMessageThenTheListingAndTheFileIsGone) {
    const char listing[] = "vs.cg(3) : error C0501: syntax error\n"
                           "vs.cg(7) : error C0000: undefined variable\n";
    EXPECT_EQ(Show(kMessage932, listing), std::string(kMessageUtf8) + listing);
    EXPECT_EQ(temp.EntryCount(), 0);
}

TEST_F(Report, NullListingIsNamedAsSuch) {
    EXPECT_EQ(Show("", nullptr), "*** NO LISTING ***\n");
    EXPECT_EQ(temp.EntryCount(), 0);
}

// A load that fails where no listing can say why: the report keeps the application's text and
// says on the next line what did happen. The application passes "Could not find cgc.exe." for
// a vertex program that left no listing.
TEST_F(Report, TheCauseFollowsTheTextOnTheNextLine) {
    const std::string script = temp.File("compiler");
    const std::string plain = temp.File("plain");
    const std::string folder = temp.File("folder.cg");
    const std::string source = temp.File("vs.cg");
    WriteTextFile(plain, "#!/bin/sh\nexit 0\n");
    WriteTextFile(source, kVertexObject);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    struct Case {
        const char* name;
        std::string compilerScript; // empty: the compiler is the path below as it stands
        std::string compiler;
        std::string file;
        std::string cause;
    };
    const std::string quotedScript = "\"" + script + "\"";
    const Case cases[] = {
        {"crash", "#!/bin/sh\nkill -SEGV $$\n", script, source,
         "The compiler " + quotedScript +
             " crashed: it was ended by signal 11 (Segmentation fault)."},
        {"abort", "#!/bin/sh\nkill -ABRT $$\n", script, source,
         "The compiler " + quotedScript + " crashed: it was ended by signal 6 (Aborted)."},
        {"exit without listing", "#!/bin/sh\nexit 3\n", script, source,
         "The compiler " + quotedScript + " exited with code 3 and wrote no listing."},
        {"not executable", "", plain, source,
         "The compiler \"" + plain + "\" could not be started: Permission denied."},
        {"missing compiler", "", temp.File("no-cgc"), source,
         "The compiler \"" + temp.File("no-cgc") + "\" does not exist."},
        {"folder as source", "", BW_FAKE_CGC, folder,
         "The program file \"" + folder + "\" could not be read: it is a folder."},
    };
    for (const Case& c : cases) {
        if (!c.compilerScript.empty()) {
            WriteTextFile(script, c.compilerScript);
            ASSERT_EQ(chmod(script.c_str(), 0700), 0);
        }
        ScopedEnv compiler("CG_COMPILER_EXE", c.compiler.c_str());
        cgShutdown(); // the next compile reads the compiler path again
        RecordingDevice device;
        ShaderContext* context = system.CreateContext(&device);
        ASSERT_EQ(
            context->LoadProgram(c.file.c_str(), "Vertex Shader", 5, nullptr, nullptr, nullptr),
            nullptr)
            << c.name;
        const char* listing = context->GetLastListing();
        EXPECT_EQ(Show(kMessage932, listing != nullptr ? listing : "Could not find cgc.exe."),
                  std::string(kMessageUtf8) + "Could not find cgc.exe.\n" + c.cause + "\n")
            << c.name;
        context->Release();
        cgShutdown();
    }
}

TEST_F(Report, AMissingSourceIsNamedWithWhereItWasLookedFor) {
    RecordingDevice device;
    ShaderContext* context = system.CreateContext(&device);
    ASSERT_EQ(context->LoadProgram("no-such-program.cg", "test", 6, nullptr, nullptr, nullptr),
              nullptr);
    const std::string report = Show("", nullptr);
    const std::string start = "*** NO LISTING ***\nThe program file \"no-such-program.cg\" could "
                              "not be read: it is not in the working folder";
    EXPECT_EQ(report.substr(0, start.size()), start) << report;
    ASSERT_FALSE(ShaderSystem::GetSearchPaths().empty());
    EXPECT_NE(report.find("\"" + ShaderSystem::GetSearchPaths()[0] + "\""), std::string::npos)
        << report;
    EXPECT_EQ(report.back(), '\n');
    context->Release();
}

// A listing that shows the compiler's errors says it all: nothing is added after it, and a
// successful load clears the cause of an earlier failure.
TEST_F(Report, AListingOfErrorsGetsNoCauseLine) {
    RecordingDevice device;
    ShaderContext* context = system.CreateContext(&device);
    const std::string broken = temp.File("broken.cg");
    WriteTextFile(broken, "#error unknown type\n");
    ASSERT_EQ(context->LoadProgram(broken.c_str(), "test", 6, nullptr, nullptr, nullptr), nullptr);
    const std::string listing = broken + "(1) : error C0000: unknown type\n";
    ASSERT_STREQ(context->GetLastListing(), listing.c_str());
    EXPECT_EQ(Show("", context->GetLastListing()), listing);

    ASSERT_EQ(context->LoadProgram("no-such-program.cg", "test", 6, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_FALSE(ShaderSystem::GetFailureCause().empty());
    const std::string good = temp.File("ps.cg");
    WriteTextFile(good, kPixelObject);
    ASSERT_NE(context->LoadProgram(good.c_str(), "test", 6, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(ShaderSystem::GetFailureCause(), "");
    context->Release();
}

TEST_F(Report, NoTemporaryFolderShowsNothing) {
    ScopedEnv tmp("TMPDIR", temp.File("missing").c_str());
    CapturedStream err(2);
    system.ShowFailure("message\n", "listing\n");
    EXPECT_EQ(err.Text(), "");
}

} // namespace
