#include <gtest/gtest.h>

#include "SceneHarness.h"
#include "app/OrbitCamera.h"
#include "scene/DrawScene.h"
#include "scene/Effect.h"
#include "scene/MapMesh.h"
#include "scene/Shots.h"

namespace {

// Draws one mode into the back buffer from the initial camera, as the final pass would.
void DrawFromTheCamera(SceneMode mode) {
    IDirect3DDevice8* device = SceneHarness::Device();
    device->SetRenderTarget(g_backBuffer, SceneHarness::DepthSurface());
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.0f, 0);
    device->BeginScene();
    D3DXMATRIX viewProjection;
    D3DXMatrixMultiply(&viewProjection, &g_camera.GetView(), &g_projection);
    g_sceneVertexProgram->Bind();
    g_scenePixelProgram->Bind();
    DrawScene(device, viewProjection, mode);
    device->EndScene();
}

IDirect3DBaseTexture8* BoundTexture(ShaderParam sampler) {
    const int stage = g_scenePixelProgram->GetTextureStage(sampler);
    if (stage < 0) return reinterpret_cast<IDirect3DBaseTexture8*>(-1);
    IDirect3DBaseTexture8* texture = nullptr;
    SceneHarness::Device()->GetTexture(DWORD(stage), &texture);
    if (texture) texture->Release(); // GetTexture adds a reference
    return texture;
}

// The picture of the full scene from the initial camera with one shot in view (the scorch map
// black, so the map shows its own texture).
TEST(DrawScene, FullSceneFromTheInitialCameraMatchesItsGolden) {
    REQUIRE_SCENE();
    IDirect3DDevice8* device = SceneHarness::Device();
    device->SetRenderTarget(g_scorchMapSurface, nullptr);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.0f, 0);
    g_shots.ResetAll();
    g_shots.Fire(D3DXVECTOR4(0.4f, 1.4f, 2.2f, 0), D3DXVECTOR4(0, 0, 0, 0));
    DrawFromTheCamera(SceneMode::Full);
    g_shots.ResetAll();
    Pixels picture;
    ASSERT_TRUE(SceneHarness::Read(g_backBuffer, &picture));
    EXPECT_TRUE(
        SceneHarness::MatchesGolden(picture, std::string(BW_SCENE_GOLDEN_DIR) + "/scene_full.png"));
}

TEST(DrawScene, EachModeBindsItsTextures) {
    REQUIRE_SCENE();
    IDirect3DBaseTexture8* mapTexture = g_mapMesh.textures ? g_mapMesh.textures[0] : nullptr;
    struct {
        SceneMode mode;
        IDirect3DBaseTexture8* tex0;
        IDirect3DBaseTexture8* tex1;
    } cases[] = {
        {SceneMode::Full, mapTexture, g_scorchMapTexture},
        {SceneMode::BurnMap, g_burnMapTexture, nullptr},
        {SceneMode::Untextured, nullptr, nullptr},
        {static_cast<SceneMode>(7), mapTexture, g_scorchMapTexture},
    };
    for (const auto& c : cases) {
        DrawFromTheCamera(c.mode);
        EXPECT_EQ(BoundTexture(g_sceneTex0), c.tex0) << "mode " << int(c.mode);
        EXPECT_EQ(BoundTexture(g_sceneTex1), c.tex1) << "mode " << int(c.mode);
    }
}

// The map alone: the sky is not drawn, so the top rows (sky in the other modes) keep the clear.
TEST(DrawScene, UntexturedModeDrawsNoSky) {
    REQUIRE_SCENE();
    for (SceneMode mode : {SceneMode::Full, SceneMode::Untextured}) {
        DrawFromTheCamera(mode);
        Pixels picture;
        ASSERT_TRUE(SceneHarness::Read(g_backBuffer, &picture));
        int lit = 0;
        for (int x = 0; x < picture.width; ++x)
            lit += (picture.At(x, 4) & 0xFFFFFF) != 0;
        if (mode == SceneMode::Full)
            EXPECT_EQ(lit, picture.width) << "the sky fills the top row";
        else
            EXPECT_EQ(lit, 0) << "nothing above the map in the untextured mode";
    }
}

} // namespace
