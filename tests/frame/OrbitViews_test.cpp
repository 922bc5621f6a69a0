// What the orbit camera sees: from every place the mouse can put it, each pixel of the picture
// is sky, ground or a shot, and the space bar's reset leaves no flame anywhere, whatever the
// burn view showed before.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "SceneHarness.h"
#include "app/Input.h"
#include "app/OrbitCamera.h"
#include "mmsystem.h"
#include "scene/Effect.h"
#include "scene/Shots.h"

namespace {

const D3DXVECTOR4 kTarget(0, 0.5f, 0, 0);

struct OrbitCase {
    const char* what;
    float distance, yaw, pitch;
};
void PrintTo(const OrbitCase& c, std::ostream* os) {
    *os << c.what;
}

int CountBlack(const Pixels& p) {
    int n = 0;
    for (uint32_t v : p.argb)
        n += (v & 0xFFFFFF) == 0;
    return n;
}

int CountLit(const Pixels& p) {
    return int(p.argb.size()) - CountBlack(p);
}

class OrbitView : public ::testing::TestWithParam<OrbitCase> {
  protected:
    void SetUp() override { REQUIRE_SCENE(); }
    // The camera goes back where the mouse handling last put it.
    void TearDown() override {
        OrbitAround(g_orbitDistance, g_orbitYaw, g_orbitPitch, kTarget);
        g_shots.ResetAll();
    }
    static void Frame() {
        g_lastAutoShotTime = timeGetTime(); // no automatic shot: it would burn new marks
        SceneHarness::RenderOneFrame();
    }
    static int FlamePixels() {
        int lit = 0;
        for (IDirect3DTexture8* t : g_flameTextures) {
            Pixels p;
            EXPECT_TRUE(SceneHarness::Read(t, &p));
            lit += CountLit(p);
        }
        return lit;
    }
};

TEST_P(OrbitView, EveryPixelShowsTheSceneAndTheResetPutsOutEveryFlame) {
    const OrbitCase& c = GetParam();
    g_resetRequested = 1;
    Frame();
    // The whole map burnt, seen from the starting camera: the burn view is white wherever the
    // map lay in that view.
    IDirect3DDevice8* device = SceneHarness::Device();
    device->SetRenderTarget(g_burnMapSurface, nullptr);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xffffffff, 1.0f, 0);
    device->SetRenderTarget(g_backBuffer, SceneHarness::DepthSurface());
    OrbitAround(5.0f, 0.0f, 0.31415927f, kTarget);
    for (int i = 0; i < 5; ++i)
        Frame();

    OrbitAround(c.distance, c.yaw, c.pitch, kTarget);
    for (int i = 0; i < 10; ++i)
        Frame();
    ASSERT_GT(FlamePixels(), 0) << c.what << ": the burnt map in view shows no flames";

    // The space bar: the reset frame adds no flames, so its picture is the bare scene; later
    // frames must neither light new flames nor show any pixel that nothing was drawn on.
    HandleInput(nullptr, WM_KEYDOWN, VK_SPACE, 0);
    Frame();
    Pixels picture;
    ASSERT_TRUE(SceneHarness::Read(g_backBuffer, &picture));
    EXPECT_EQ(CountBlack(picture), 0) << c.what << ": pixels where neither sky nor ground is drawn";
    for (int i = 0; i < 20; ++i)
        Frame();
    ASSERT_TRUE(SceneHarness::Read(g_backBuffer, &picture));
    EXPECT_EQ(CountBlack(picture), 0) << c.what << ": black pixels, 20 frames after the reset";
    EXPECT_EQ(FlamePixels(), 0) << c.what << ": flames burn after the reset";
}

// The yaws are arbitrary; what matters is how low and how far out the eye is.
INSTANTIATE_TEST_SUITE_P(
    Cameras, OrbitView,
    ::testing::Values(
        OrbitCase{"level with the target, as far out as the wheel goes", 5.0f, 0.0f, 0.0f},
        OrbitCase{"just above level, far out", 5.0f, 2.0f, 0.114f},
        OrbitCase{"level, over the rim of the valley", 4.3f, 1.0f, 0.0f},
        OrbitCase{"level, where the valley's highest hill stands", 1.58f, 2.18f, 0.0f},
        OrbitCase{"low, far out, behind the starting side", 5.0f, 3.9f, 0.05f},
        OrbitCase{"straight down from the highest point", 5.0f, 5.0f, kMaxOrbitPitch}),
    [](const auto& info) { return std::to_string(info.index); });

} // namespace
