// The program itself, run headless with a fixed clock (--step-ms: the seed of the random
// numbers and every frame's time are then fixed), its frames compared with golden images and
// its render targets read through --dump-targets.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "FoldReference.h"
#include "SceneHarness.h"

namespace {

const std::string kBin = BW_BIN_DIR;
const std::string kGoldens = BW_FRAME_GOLDEN_DIR;

// The render targets in creation order, as --dump-targets names them.
const char kCollisionMask[] = "/rt00.png";
const char kBurnMap[] = "/rt01.png";
const char kFire0[] = "/rt04.png";
const char kFire1[] = "/rt06.png";

// With 16 ms frames the first automatic shot (fired in frame 1) has crossed the map and its
// flames are up by this frame; the space bar is pressed before kResetFrame.
constexpr int kMarkedFrame = 150;
constexpr int kLaterFrame = 180;
constexpr int kResetFrame = 182;

class Program : public ::testing::Test {
  protected:
    void SetUp() override {
        struct stat st;
        if (::stat((kBin + "/brandwake").c_str(), &st) != 0 ||
            ::stat((kBin + "/cgc").c_str(), &st) != 0)
            GTEST_SKIP() << "no program and compiler in " << kBin << " (build brandwake_all)";
        char pattern[] = "/tmp/bw_program_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        work = pattern;
    }
    void TearDown() override {
        if (!work.empty()) std::system(("rm -rf '" + work + "'").c_str());
    }
    // Runs `frames` frames of 16 ms with the extra options; fails the test on a non-zero exit.
    void Run(int frames, std::vector<std::string> extra) {
        std::vector<std::string> argv = {kBin + "/brandwake",    "--headless", "--frames",
                                         std::to_string(frames), "--step-ms",  "16"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::string output;
        ASSERT_EQ(SceneHarness::RunProgram(argv, kBin, nullptr, &output), 0) << output;
    }
    std::string Script(const std::string& lines) {
        const std::string path = work + "/input.txt";
        std::ofstream(path) << lines;
        return path;
    }
    Pixels Load(const std::string& path) {
        Pixels p;
        EXPECT_TRUE(SceneHarness::ReadPng(path, &p)) << path;
        return p;
    }
    std::string work;
};

int Lit(const Pixels& p) {
    int n = 0;
    for (uint32_t v : p.argb)
        n += (v & 0xFFFFFF) != 0;
    return n;
}

TEST_F(Program, FramesMatchTheirGoldens) {
    const std::string first = work + "/first.png", marked = work + "/marked.png",
                      reset = work + "/reset.png";
    Run(kResetFrame,
        {"--input", Script(std::to_string(kResetFrame) + " keydown space\n"), "--capture",
         "1:" + first, "--capture", std::to_string(kMarkedFrame) + ":" + marked, "--capture",
         std::to_string(kResetFrame) + ":" + reset});
    EXPECT_TRUE(SceneHarness::MatchesGolden(Load(first), kGoldens + "/first_frame.png"));
    EXPECT_TRUE(SceneHarness::MatchesGolden(Load(marked), kGoldens + "/marked_frame.png"));
    EXPECT_TRUE(SceneHarness::MatchesGolden(Load(reset), kGoldens + "/reset_frame.png"));
    // The reset frame shows neither marks nor flames: the plain scene of the first frame.
    EXPECT_TRUE(SceneHarness::Similar(Load(reset), Load(first)));
}

TEST_F(Program, FirePatternIsTheSeedFoldedOnceThenTwice) {
    Run(2, {"--dump-targets", "1:" + work + "/f1"});
    const Pixels once = Load(work + "/f1" + kFire0);
    Run(2, {"--dump-targets", "2:" + work + "/f2"});
    const Pixels twice = Load(work + "/f2" + kFire1);
    Pixels seed;
    ASSERT_TRUE(SceneHarness::ReadPng(kBin + "/fire.bmp", &seed));
    ASSERT_EQ(once.width, 128);
    std::string where;
    EXPECT_EQ(FoldReference::CountMismatches(seed, once, &where), 0) << where;
    EXPECT_EQ(FoldReference::CountMismatches(once, twice, &where), 0) << where;
}

TEST_F(Program, BurnMarksStayUntilTheSpaceBar) {
    Run(kMarkedFrame, {"--dump-targets", std::to_string(kMarkedFrame) + ":" + work + "/a"});
    Run(kLaterFrame, {"--dump-targets", std::to_string(kLaterFrame) + ":" + work + "/b"});
    Run(kResetFrame, {"--input", Script(std::to_string(kResetFrame) + " keydown space\n"),
                      "--dump-targets", std::to_string(kResetFrame) + ":" + work + "/c"});
    const Pixels marked = Load(work + "/a" + kBurnMap);
    const Pixels later = Load(work + "/b" + kBurnMap);
    const Pixels cleared = Load(work + "/c" + kBurnMap);
    ASSERT_GT(Lit(marked), 0) << "the automatic shot left no mark by frame " << kMarkedFrame;
    int faded = 0;
    for (size_t i = 0; i < marked.argb.size(); ++i)
        faded += (marked.argb[i] & 0xFFFFFF) != 0 && (later.argb[i] & 0xFFFFFF) == 0;
    EXPECT_EQ(faded, 0);
    EXPECT_EQ(Lit(cleared), 0);
}

} // namespace
