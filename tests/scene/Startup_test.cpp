// Start-up as a user meets it, failures above all: the program is copied with its data into a
// folder of its own, started headless, and its report and exit code are checked.
#include <gtest/gtest.h>

#include "SceneHarness.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kBin = BW_BIN_DIR;
// The two failure messages as the report shows them (converted from code page 932).
const char kVertexMessage[] = "頂点シェーダープログラムの生成に失敗しました";
const char kPixelMessage[] = "ピクセルシェーダープログラムの生成に失敗しました";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool CopyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    struct stat st;
    return ::stat(from.c_str(), &st) == 0 && ::chmod(to.c_str(), st.st_mode & 07777) == 0;
}

class Startup : public ::testing::Test {
  protected:
    void SetUp() override {
        struct stat st;
        if (::stat((kBin + "/brandwake").c_str(), &st) != 0)
            GTEST_SKIP() << "no program in " << kBin << " (build brandwake_all)";
        char pattern[] = "/tmp/bw_startup_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        bin = root + "/bin";
        ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
    }
    void TearDown() override {
        if (!root.empty()) std::system(("rm -rf '" + root + "'").c_str());
    }

    // Copies the program's folder (a copy, not a link: the program looks beside its own file).
    void CopyProgramFolder(bool withCompiler) {
        DIR* dir = ::opendir(kBin.c_str());
        ASSERT_NE(dir, nullptr);
        while (dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            struct stat st;
            if (::stat((kBin + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            if (!withCompiler && (name == "cgc" || name == "cgc.exe")) continue;
            ASSERT_TRUE(CopyFile(kBin + "/" + name, bin + "/" + name)) << name;
        }
        ::closedir(dir);
    }

    // Runs the copied program headless in its folder; returns its exit code.
    int Run(const std::vector<std::string>& extraEnv, const std::string& folder = "") {
        std::vector<std::string> env = {
            "PATH=/usr/bin:/bin", "HOME=" + root, "XDG_CONFIG_HOME=" + root,
            "BRANDWAKE_REGISTRY=" + root + "/none.reg", "TMPDIR=" + root};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        return SceneHarness::RunProgram({bin + "/brandwake", "--headless", "--frames", "2"},
                                        folder.empty() ? bin : folder, &env, &output);
    }

    std::string root, bin, output;
};

TEST_F(Startup, NoCompilerShowsTheVertexProgramMessageAndExitsWithOne) {
    CopyProgramFolder(false);
    EXPECT_EQ(Run({}), 1) << output;
    const size_t message = output.find(kVertexMessage);
    ASSERT_NE(message, std::string::npos) << output;
    EXPECT_NE(output.find("Could not find cgc.exe.", message), std::string::npos) << output;
}

TEST_F(Startup, SyntaxErrorInPixelProgramShowsTheListingAndLoadsNothingAfter) {
    CopyProgramFolder(true);
    std::ofstream(bin + "/ps.cg") << "float4 main(float2 uv : TEXCOORD0) : COLOR {\n"
                                     "    return float4(uv, 0 1);\n}\n";
    // A compiler that notes every source it is given, then does the real work.
    const std::string log = root + "/compiles.log";
    const std::string wrapper = root + "/logging-cgc";
    std::ofstream(wrapper) << "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in *.cg) echo \"$a\" >> '"
                           << log << "';; esac; done\nexec '" << bin << "/cgc' \"$@\"\n";
    ASSERT_EQ(::chmod(wrapper.c_str(), 0755), 0);

    EXPECT_EQ(Run({"CG_COMPILER_EXE=" + wrapper}), 1) << output;
    const size_t message = output.find(kPixelMessage);
    ASSERT_NE(message, std::string::npos) << output;
    EXPECT_EQ(output.find(kVertexMessage), std::string::npos) << output;
    // The compiler's own listing follows, naming the file and the line.
    EXPECT_NE(output.find("ps.cg(2)", message), std::string::npos) << output;
    EXPECT_NE(output.find("error", message), std::string::npos) << output;

    const std::string compiled = ReadFile(log);
    EXPECT_NE(compiled.find("vs.cg"), std::string::npos) << compiled;
    EXPECT_NE(compiled.find("ps.cg"), std::string::npos) << compiled;
    for (const char* later : {"CollisionV.cg", "BurnV.cg", "BurnP.cg", "BlackV.cg"})
        EXPECT_EQ(compiled.find(later), std::string::npos) << later << " was compiled";
}

// The programs are found through ".." when they are neither in the working folder nor beside
// the program or in its parent; the data files missing from the working folder leave their
// textures and the map out, and the program still runs.
TEST_F(Startup, ProgramsInTheParentOfTheWorkingFolderLoad) {
    CopyProgramFolder(true);
    const std::string parent = root + "/elsewhere", work = parent + "/work";
    ASSERT_EQ(::mkdir(parent.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
    for (const char* name :
         {"vs.cg", "ps.cg", "CollisionV.cg", "BurnV.cg", "BurnP.cg", "BlackV.cg"})
        ASSERT_EQ(::rename((bin + "/" + name).c_str(), (parent + "/" + name).c_str()), 0) << name;
    EXPECT_EQ(Run({}, work), 0) << output;
    EXPECT_EQ(output.find(kVertexMessage), std::string::npos) << output;
}

} // namespace
