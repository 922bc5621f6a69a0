// The frame sequence in the test process: the first frame, the automatic shot, the reset and
// the fire pattern's folds.
#include <gtest/gtest.h>

#include <cmath>

#include "FoldReference.h"
#include "SceneHarness.h"
#include "mmsystem.h"
#include "platform/win32/automation.h"
#include "scene/Effect.h"
#include "scene/Shots.h"

namespace {

// Long fixed-clock steps keep the three-second waits short.
constexpr DWORD kStepMs = 100;

class LongSteps : public ::testing::Environment {
  public:
    void SetUp() override { SceneHarness::Start(nullptr, 0, kStepMs); }
};
const auto* const g_longSteps = ::testing::AddGlobalTestEnvironment(new LongSteps);

int ActiveShots() {
    int n = 0;
    for (int i = 0; i < g_shots.Count(); ++i)
        n += g_shots.IsActive(i) != 0;
    return n;
}

bool AllBlack(const Pixels& p) {
    for (uint32_t v : p.argb)
        if (v & 0xFFFFFF) return false;
    return true;
}

// Must be the first frame of the process: it checks the program's starting state.
TEST(Frame, FirstFrameIsAResetFrameThatFiresAtOnce) {
    REQUIRE_SCENE();
    if (bw::automation::FramesPresented() != 0)
        GTEST_SKIP() << "a frame was rendered before this test";
    ASSERT_EQ(g_resetRequested, 1);
    ASSERT_EQ(g_pingPong, 0u);
    SceneHarness::RenderOneFrame();
    EXPECT_EQ(g_resetRequested, 0);
    EXPECT_EQ(g_pingPong, 1u);
    ASSERT_EQ(ActiveShots(), 1);
    ASSERT_NE(g_shots.IsActive(0), 0);
    // Elapsed is 0 in a reset frame: the shot is still where it started, 10 above the ground.
    const D3DXVECTOR4& p = *g_shots.Position(0);
    const D3DXVECTOR4& v = *g_shots.Velocity(0);
    EXPECT_EQ(p.y, 10.0f);
    EXPECT_GE(p.x, -5.0f);
    EXPECT_LE(p.x, 4.9951171875f);
    EXPECT_GE(p.z, -5.0f);
    EXPECT_LE(p.z, 4.9951171875f);
    EXPECT_NEAR(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 5.0, 1e-5);
    EXPECT_LT(v.y, 0.0f);
    // It heads for a point on the ground inside the same square.
    const float reach = -p.y / v.y;
    EXPECT_GE(p.x + v.x * reach, -5.0f - 1e-3f);
    EXPECT_LE(p.x + v.x * reach, 4.9951171875f + 1e-3f);
    Pixels burn;
    ASSERT_TRUE(SceneHarness::Read(g_burnMapTexture, &burn));
    EXPECT_TRUE(AllBlack(burn));
}

TEST(Frame, FireSeedIsFoldedOnceInTheResetFrameAndAgainInTheNext) {
    REQUIRE_SCENE();
    g_resetRequested = 1;
    const DWORD p = g_pingPong;
    SceneHarness::RenderOneFrame();
    Pixels seed, once, twice;
    ASSERT_TRUE(SceneHarness::Read(g_fireSeedTexture, &seed));
    ASSERT_TRUE(SceneHarness::Read(g_fireTextures[p], &once));
    std::string where;
    EXPECT_EQ(FoldReference::CountMismatches(seed, once, &where), 0) << where;
    SceneHarness::RenderOneFrame();
    ASSERT_TRUE(SceneHarness::Read(g_fireTextures[1 - p], &twice));
    EXPECT_EQ(FoldReference::CountMismatches(once, twice, &where), 0) << where;
    EXPECT_NE(twice.argb, once.argb);
}

TEST(Frame, AutomaticShotsComeMoreThanThreeSecondsApart) {
    REQUIRE_SCENE();
    g_lastAutoShotTime = 0xFFFFFFFF; // as at start-up: due at once
    g_resetRequested = 1;
    SceneHarness::RenderOneFrame();
    g_shots.ResetAll();
    const DWORD first = g_lastAutoShotTime;
    ASSERT_EQ(first, timeGetTime() - kStepMs) << "a reset frame keeps its automatic shot";
    DWORD second = first;
    for (int i = 0; i < 100 && second == first; ++i) {
        SceneHarness::RenderOneFrame();
        second = g_lastAutoShotTime;
    }
    EXPECT_GE(second - first, 3001u);
    EXPECT_LE(second - first, 3000u + kStepMs); // the first frame past 3000 ms
    EXPECT_EQ(ActiveShots(), 1);
}

TEST(Frame, TenFlyingShotsRefuseTheAutomaticShotAndTheNextTryWaits) {
    REQUIRE_SCENE();
    g_resetRequested = 1;
    SceneHarness::RenderOneFrame();
    g_shots.ResetAll();
    for (int i = 0; i < 10; ++i)
        g_shots.Fire(D3DXVECTOR4(float(i) - 5.0f, 3.0f, 0, 0), D3DXVECTOR4(0, 0, 0, 0));
    const DWORD before = g_lastAutoShotTime;
    while (g_lastAutoShotTime == before)
        SceneHarness::RenderOneFrame();
    const DWORD attempt = g_lastAutoShotTime;
    EXPECT_GT(attempt - before, 3000u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(g_shots.Position(i)->x, float(i) - 5.0f) << "slot " << i << " was replaced";
    g_shots.ResetAll();
    SceneHarness::RenderOneFrame();
    EXPECT_EQ(ActiveShots(), 0) << "the next try waits another 3000 ms";
}

TEST(Frame, SpaceBarResetClearsShotsAndBurnMapInTheNextFrame) {
    REQUIRE_SCENE();
    g_resetRequested = 1;
    SceneHarness::RenderOneFrame();
    g_shots.ResetAll();
    // A slow shot sinking through the surface marks the burn map.
    g_shots.Fire(D3DXVECTOR4(0.3f, 1.2f, -0.4f, 0), D3DXVECTOR4(0, -1.0f, 0, 0));
    for (int i = 0; i < 20; ++i)
        SceneHarness::RenderOneFrame();
    Pixels burn;
    ASSERT_TRUE(SceneHarness::Read(g_burnMapTexture, &burn));
    ASSERT_FALSE(AllBlack(burn)) << "the shot left no mark";
    g_shots.Fire(D3DXVECTOR4(0, 5.0f, 0, 0), D3DXVECTOR4(0, 0, 0, 0));
    const DWORD lastAuto = g_lastAutoShotTime;
    g_resetRequested = 1;
    SceneHarness::RenderOneFrame();
    ASSERT_TRUE(SceneHarness::Read(g_burnMapTexture, &burn));
    EXPECT_TRUE(AllBlack(burn));
    // Only an automatic shot that happened to be due may fly after the reset.
    EXPECT_EQ(ActiveShots(), g_lastAutoShotTime != lastAuto ? 1 : 0);
}

// A 500 ms frame moves every shot by half its velocity; when the millisecond clock has wrapped
// past the last automatic shot's time (it now reads less), a shot is fired at once.
TEST(Frame, LongFrameAndWrappedClock) {
    REQUIRE_SCENE();
    g_resetRequested = 1;
    SceneHarness::RenderOneFrame();
    g_shots.ResetAll();
    g_shots.Fire(D3DXVECTOR4(1.0f, 5.0f, -1.0f, 0), D3DXVECTOR4(2.0f, 0, -4.0f, 0));
    const DWORD now = timeGetTime();
    g_lastFrameTime = now - 500;
    g_lastAutoShotTime = now + 2000; // before the wrap, the clock stood higher
    SceneHarness::RenderOneFrame();
    EXPECT_FLOAT_EQ(g_shots.Position(0)->x, 2.0f);
    EXPECT_FLOAT_EQ(g_shots.Position(0)->z, -3.0f);
    EXPECT_EQ(g_lastAutoShotTime, now);
    EXPECT_EQ(ActiveShots(), 2);
}

} // namespace
