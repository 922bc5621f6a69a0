// The program itself on both devices: the same scripted run (fixed clock, camera turned towards
// the first shot) headless on REF and on HAL, its frames and every render target (burn map,
// scorch map, fire pattern, flames, collision mask) compared frame by frame. Tolerance: every
// colour channel within 8 on at least 99.5% of the pixels and a mean difference of at most 1.5
// (SceneHarness::Similar), which GL's rounding fits and a mark moved by a pixel does not.
#include "gl_execution.h"

#include "SceneHarness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string kBin = BW_BIN_DIR;

// 48 ms frames: an automatic shot every 63 frames, so that several have left marks by the end.
constexpr int kStepMs = 48;
const int kCaptured[] = {1, 10, 60, 120, 200};
const int kDumped[] = {200}; // the program dumps once per run
const char kTurnCamera[] = "2 rbuttondown 256 256\n3 mousemove 1056 256 rbutton\n4 rbuttonup\n";

class HalFrames : public ::testing::Test {
  protected:
    void SetUp() override {
        struct stat st;
        if (::stat((kBin + "/brandwake").c_str(), &st) != 0)
            GTEST_SKIP() << "no program in " << kBin << " (build brandwake_all)";
        const bwd3d::gl::HalProbe& probe = bwd3d::gl::ProbeHal();
        if (!probe.available) GTEST_SKIP() << "no OpenGL 3.3 context here: " << probe.why;
        char pattern[] = "/tmp/bw_hal_frames_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        work = pattern;
        std::ofstream(work + "/input.txt") << kTurnCamera;
    }
    void TearDown() override {
        if (!work.empty()) std::system(("rm -rf '" + work + "'").c_str());
    }
    // One run on `device` into work/<device>/.
    void Run(const std::string& device) {
        const std::string out = work + "/" + device;
        ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
        std::vector<std::string> argv = {kBin + "/brandwake", "--headless",
                                         "--frames",          std::to_string(kCaptured[4]),
                                         "--step-ms",         std::to_string(kStepMs),
                                         "--input",           work + "/input.txt"};
        for (int f : kCaptured)
            argv.insert(argv.end(), {"--capture", std::to_string(f) + ":" + out + "/f" +
                                                      std::to_string(f) + ".png"});
        for (int f : kDumped) {
            const std::string dir = out + "/t" + std::to_string(f);
            ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
            argv.insert(argv.end(), {"--dump-targets", std::to_string(f) + ":" + dir});
        }
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("BRANDWAKE_DEVICE=", 0) != 0) env.push_back(*e);
        env.push_back("BRANDWAKE_DEVICE=" + device);
        std::string output;
        ASSERT_EQ(SceneHarness::RunProgram(argv, kBin, &env, &output), 0) << output;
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

TEST_F(HalFrames, EveryFrameAndTargetAgreesWithTheReferenceDevice) {
    Run("ref");
    Run("hal");
    for (int f : kCaptured) {
        const std::string name = "/f" + std::to_string(f) + ".png";
        EXPECT_TRUE(SceneHarness::Similar(Load(work + "/hal" + name), Load(work + "/ref" + name)))
            << "frame " << f;
    }
    int targets = 0;
    for (int f : kDumped)
        for (int n = 0; n < 100; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "/t%d/rt%02d.png", f, n);
            struct stat st;
            if (::stat((work + "/ref" + name).c_str(), &st) != 0) break;
            ++targets;
            EXPECT_TRUE(
                SceneHarness::Similar(Load(work + "/hal" + name), Load(work + "/ref" + name)))
                << name;
        }
    EXPECT_GE(targets, 8);
    // The burn map holds the marks of the shots by then (four, one every 63 frames), so the
    // comparison above is one of marks, not of empty maps.
    EXPECT_GT(Lit(Load(work + "/ref/t200/rt01.png")), 0);
}

} // namespace
