/*
 * Checks the globals that the effect's setup fills in: first that releasing before any setup
 * leaves them null, then the device state, render targets, shader programs and parameter handles
 * once the scene is up. The setup tests share one scene within the process and read its globals
 * without rebuilding them. The release test therefore only means something while no setup has run,
 * and skips itself otherwise.
 */
#include <gtest/gtest.h>

#include "SceneHarness.h"
#include "scene/Effect.h"

namespace {

// Before the effect exists: every pointer is null and releasing finds nothing to release.
TEST(EffectRelease, BeforeSetupReleasesNothing) {
    // A back buffer already held means another test has set the effect up, and releasing here
    // would take it away from the tests that follow.
    if (g_backBuffer != nullptr) GTEST_SKIP() << "the effect was started earlier in this process";
    ReleaseEffect(nullptr);
    EXPECT_EQ(g_backBuffer, nullptr);
    EXPECT_EQ(g_burnMapTexture, nullptr);
    EXPECT_EQ(g_fireTextures[0], nullptr);
}

TEST(EffectSetup, LeavesTheBackBufferBoundWithTheFixedStates) {
    REQUIRE_SCENE();
    const SceneHarness::StateAfterInit& s = SceneHarness::AfterInit();
    EXPECT_TRUE(s.renderTargetIsBackBuffer);
    EXPECT_TRUE(s.depthIsTheDevicesDepth);
    EXPECT_EQ(s.zEnable, DWORD(TRUE));
    EXPECT_EQ(s.lighting, DWORD(FALSE));
    EXPECT_EQ(s.alphaBlend, DWORD(FALSE));
    // Whenever blending is switched on, each channel becomes src * src + dst.
    EXPECT_EQ(s.srcBlend, DWORD(D3DBLEND_SRCCOLOR));
    // With source 0.5 over destination 0.25 a channel becomes 0.5 * 0.5 + 0.25 = 0.5.
    EXPECT_EQ(s.destBlend, DWORD(D3DBLEND_ONE));
}

TEST(EffectSetup, EightRenderTargetsWithTheirSurfaces) {
    REQUIRE_SCENE();
    struct {
        const char* what;
        IDirect3DTexture8* texture;
        IDirect3DSurface8* surface;
        UINT size;
    } targets[] = {
        {"collision mask", g_collisionMaskTexture, g_collisionMaskSurface, 512},
        {"burn map", g_burnMapTexture, g_burnMapSurface, 512},
        {"scorch map", g_scorchMapTexture, g_scorchMapSurface, 512},
        {"burn view", g_burnViewTexture, g_burnViewSurface, 512},
        {"fire 0", g_fireTextures[0], g_fireSurfaces[0], 128},
        {"fire 1", g_fireTextures[1], g_fireSurfaces[1], 128},
        {"flame 0", g_flameTextures[0], g_flameSurfaces[0], 512},
        {"flame 1", g_flameTextures[1], g_flameSurfaces[1], 512},
    };
    for (const auto& t : targets) {
        // ASSERT ends the whole test at the first missing target, because the lines below call
        // through the texture pointer.
        ASSERT_NE(t.texture, nullptr) << t.what;
        ASSERT_NE(t.surface, nullptr) << t.what;
        EXPECT_EQ(t.texture->GetLevelCount(), 1u) << t.what;
        D3DSURFACE_DESC desc{};
        t.texture->GetLevelDesc(0, &desc);
        EXPECT_EQ(desc.Width, t.size) << t.what;
        EXPECT_EQ(desc.Height, t.size) << t.what;
        EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8) << t.what;
        EXPECT_EQ(desc.Usage, DWORD(D3DUSAGE_RENDERTARGET)) << t.what;
        EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT) << t.what;
        // GetSurfaceLevel adds a reference, so it is given back after the comparison. Starting
        // from null makes a failed call show up as a mismatch with the stored surface.
        IDirect3DSurface8* level0 = nullptr;
        t.texture->GetSurfaceLevel(0, &level0);
        EXPECT_EQ(level0, t.surface) << t.what;
        if (level0) level0->Release();
    }
    // The seed texture is checked apart from the table, since only its presence is asserted, not a
    // size or usage.
    EXPECT_NE(g_fireSeedTexture, nullptr) << "fire.bmp beside the program";
}

TEST(EffectSetup, EveryProgramAndParameterIsThere) {
    REQUIRE_SCENE();
    for (ShaderProgram* p : {g_sceneVertexProgram, g_scenePixelProgram, g_collisionVertexProgram,
                             g_burnVertexProgram, g_burnPixelProgram, g_blackVertexProgram})
        EXPECT_NE(p, nullptr);
    // The programs' bodies are data; what the frame sets by name must be declared in them.
    struct {
        const char* name;
        ShaderParam handle;
    } params[] = {{"worldviewproj_matrix", g_sceneWorldViewProj},
                  {"ps tex0", g_sceneTex0},
                  {"ps tex1", g_sceneTex1},
                  {"trans", g_collisionTrans},
                  {"velocity", g_collisionVelocity},
                  {"viewproj_matrix", g_collisionViewProj},
                  {"color", g_collisionColor},
                  {"BurnP tex0", g_burnTex0},
                  {"BurnP tex1", g_burnTex1},
                  {"BurnP tex2", g_burnTex2}};
    for (const auto& p : params)
        EXPECT_NE(p.handle, nullptr) << p.name;
}

} // namespace
