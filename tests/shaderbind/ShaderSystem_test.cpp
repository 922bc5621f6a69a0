// The binding root: the search folders and the resolution of program file names.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "TestSupport.h"
#include "shaderbind/ShaderSystem.h"

namespace {

// The entries the call added at the end of the process-wide list.
std::vector<std::string> FoldersAddedBy(const char* modulePath) {
    // The size is taken first because earlier tests leave their entries in the shared list. This
    // works as long as new entries go to the end and none are taken out.
    const size_t before = ShaderSystem::GetSearchPaths().size();
    ShaderSystem::AddModuleFoldersOf(modulePath);
    const std::vector<std::string>& all = ShaderSystem::GetSearchPaths();
    return std::vector<std::string>(all.begin() + before, all.end());
}

// A path gives its folder and then that folder's parent, each cut at the last slash: "/a/b/app"
// adds "/a/b" and "/a". A path without a slash adds nothing. Duplicates are kept, so "/app" adds
// the empty string twice.
TEST(SearchFolders, ModuleFolderAndItsParent) {
    struct Case {
        const char* module;
        std::vector<std::string> folders;
    } cases[] = {
        {"/a/b/app", {"/a/b", "/a"}},
        // The root's folder is the empty string, so "" + "/" + name is the root again.
        {"/app", {"", ""}},
        {"/a/app", {"/a", ""}},
        {"app", {}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FoldersAddedBy(c.module), c.folders) << c.module;
}

TEST(SearchFolders, ConstructionAddsTheExecutablesFolders) {
    // readlink writes no terminator. The zero fill and the one byte held back supply it.
    char exe[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    const std::string folder = std::string(exe).substr(0, std::string(exe).rfind('/'));
    const size_t before = ShaderSystem::GetSearchPaths().size();
    ShaderSystem system;
    // The call through an object lands in the same list that the static accessor returns. The
    // constructor's two folders come first and this entry third, hence before + 3.
    system.AddSearchPath("..");
    const std::vector<std::string>& all = ShaderSystem::GetSearchPaths();
    ASSERT_EQ(all.size(), before + 3);
    EXPECT_EQ(all[before], folder);
    EXPECT_EQ(all[before + 1], folder.substr(0, folder.rfind('/')));
    EXPECT_EQ(all[before + 2], "..");
}

// Files in the working folder and in two search folders, with the working folder changed for
// the test and put back after.
class Resolution : public ::testing::Test {
  protected:
    // The working folder is saved before anything changes it. The file layout gives each lookup
    // rule its own name: here.cg sits in the working folder and in "first", both.cg in both search
    // folders, last.cg only in "second", and up.cg one level above the working folder.
    void SetUp() override {
        ASSERT_NE(getcwd(m_oldCwd, sizeof m_oldCwd), nullptr);
        for (const char* sub : {"work", "first", "second"})
            ASSERT_EQ(mkdir(root.File(sub).c_str(), 0700), 0);
        ASSERT_EQ(chdir(root.File("work").c_str()), 0);
        ShaderSystem::AddSearchPath(root.File("first"));
        ShaderSystem::AddSearchPath(root.File("second"));
        ShaderSystem::AddSearchPath(root.File("second"));
        WriteTextFile(root.File("work/here.cg"), "x");
        WriteTextFile(root.File("first/here.cg"), "x");
        WriteTextFile(root.File("first/both.cg"), "x");
        WriteTextFile(root.File("second/both.cg"), "x");
        WriteTextFile(root.File("second/last.cg"), "x");
        WriteTextFile(root.File("up.cg"), "x");
    }
    // Runs before the root member is destroyed, so the process has left the temporary folder by
    // the time it is removed.
    void TearDown() override { ASSERT_EQ(chdir(m_oldCwd), 0); }

    TempDir root;

  private:
    char m_oldCwd[PATH_MAX] = {};
};

TEST_F(Resolution, WorkingFolderFirstThenTheFoldersInOrderThenNothing) {
    // The folders added by SetUp are already counted here, so the size check at the end sees only
    // the ".." entry and shows that resolving names adds nothing to the list.
    const size_t before = ShaderSystem::GetSearchPaths().size();
    ShaderSystem::AddSearchPath("..");
    struct Case {
        const char* name;
        std::string resolved;
    } cases[] = {
        {"here.cg", "here.cg"},
        {"both.cg", root.File("first") + "/both.cg"},
        {"last.cg", root.File("second") + "/last.cg"},
        {"up.cg", "../up.cg"},
        {"nowhere_at_all.cg", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShaderSystem::ResolveProgramPath(c.name), c.resolved) << c.name;
    EXPECT_EQ(ShaderSystem::GetSearchPaths().size(), before + 1);
    // A null name resolves to the empty string, the same answer as a name found nowhere.
    EXPECT_EQ(ShaderSystem::ResolveProgramPath(nullptr), "");
}

TEST_F(Resolution, FileExistsOnlyForReadableFiles) {
    EXPECT_TRUE(ShaderSystem::FileExists("here.cg"));
    EXPECT_FALSE(ShaderSystem::FileExists("missing.cg"));
    EXPECT_FALSE(ShaderSystem::FileExists(""));
}

} // namespace
