// The compile failure report: written to a temporary file, shown by the viewer beside the
// executable (here it writes to standard error: the tests have no terminal and no display),
// and removed afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "TestSupport.h"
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

TEST_F(Report, NoTemporaryFolderShowsNothing) {
    ScopedEnv tmp("TMPDIR", temp.File("missing").c_str());
    CapturedStream err(2);
    system.ShowFailure("message\n", "listing\n");
    EXPECT_EQ(err.Text(), "");
}

} // namespace
