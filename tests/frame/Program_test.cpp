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
const char kBurnMap[] = "/rt01.png";
const char kFire0[] = "/rt04.png";
const char kFire1[] = "/rt06.png";

// The camera is turned (a right drag in frames 2 to 4, yaw 4.0) so that the first automatic
// shot, fired in frame 1 with the fixed seed, crosses the map in view. With 16 ms frames its
// mark and flames are up by kMarkedFrame; the space bar is pressed before kResetFrame.
constexpr int kTurnedFrame = 10;
constexpr int kMarkedFrame = 170;
constexpr int kLaterFrame = 200;
constexpr int kResetFrame = 201;
const char kTurnCamera[] = "2 rbuttondown 256 256\n3 mousemove 1056 256 rbutton\n4 rbuttonup\n";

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

// Pixels that differ by more than 40 in some channel.
int Changed(const Pixels& a, const Pixels& b) {
    int n = 0;
    for (size_t i = 0; i < a.argb.size() && i < b.argb.size(); ++i)
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(int((a.argb[i] >> shift) & 0xFF) - int((b.argb[i] >> shift) & 0xFF)) >
                40) {
                ++n;
                break;
            }
    return n;
}

std::string At(int frame, const std::string& path) {
    return std::to_string(frame) + ":" + path;
}

TEST_F(Program, FramesMatchTheirGoldensAndMarksStayUntilTheSpaceBar) {
    const std::string script =
        Script(kTurnCamera + std::to_string(kResetFrame) + " keydown space\n");
    const std::string first = work + "/first.png", turned = work + "/turned.png",
                      marked = work + "/marked.png", reset = work + "/reset.png";
    Run(kResetFrame, {"--input", script, "--capture", At(1, first), "--capture",
                      At(kTurnedFrame, turned), "--capture", At(kMarkedFrame, marked), "--capture",
                      At(kResetFrame, reset), "--dump-targets", At(kMarkedFrame, work + "/a")});
    EXPECT_TRUE(SceneHarness::MatchesGolden(Load(first), kGoldens + "/first_frame.png"));
    EXPECT_TRUE(SceneHarness::MatchesGolden(Load(marked), kGoldens + "/marked_frame.png"));
    EXPECT_TRUE(SceneHarness::MatchesGolden(Load(reset), kGoldens + "/reset_frame.png"));
    // The reset frame shows neither marks nor flames: the plain scene, as before the crossing.
    EXPECT_TRUE(SceneHarness::Similar(Load(reset), Load(turned)));
    // ... while the marked frame shows the scorch mark and its flames.
    EXPECT_GT(Changed(Load(marked), Load(turned)), 40);

    Run(kLaterFrame, {"--input", script, "--dump-targets", At(kLaterFrame, work + "/b")});
    const Pixels burnt = Load(work + "/a" + kBurnMap);
    const Pixels later = Load(work + "/b" + kBurnMap);
    ASSERT_GT(Lit(burnt), 0) << "the automatic shot left no mark by frame " << kMarkedFrame;
    int faded = 0;
    for (size_t i = 0; i < burnt.argb.size(); ++i)
        faded += (burnt.argb[i] & 0xFFFFFF) != 0 && (later.argb[i] & 0xFFFFFF) == 0;
    EXPECT_EQ(faded, 0) << "marks faded between frames " << kMarkedFrame << " and " << kLaterFrame;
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

} // namespace
