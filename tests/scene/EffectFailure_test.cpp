// The effect's setup on a device that refuses one render target: InitEffect hands the device's
// result back, and ReleaseEffect releases what was made and tolerates the rest being null.
#include <gtest/gtest.h>

#include "ForwardingDevice.h"
#include "SceneHarness.h"
#include "scene/Effect.h"
#include "scene/SkyGlobe.h"

namespace {

// Refuses the third screen-sized render target: the scorch map.
class RefusingDevice : public ForwardingDevice {
  public:
    using ForwardingDevice::ForwardingDevice;
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                          D3DPOOL pool, IDirect3DTexture8** texture) override {
        if ((usage & D3DUSAGE_RENDERTARGET) && ++renderTargets == 3) return D3DERR_OUTOFVIDEOMEMORY;
        return ForwardingDevice::CreateTexture(width, height, levels, usage, format, pool, texture);
    }
    int renderTargets = 0;
};

RefusingDevice* g_refusing = nullptr;

IDirect3DDevice8* Wrap(IDirect3DDevice8* device) {
    // The shader programs hold counted references to the device until the ShaderSystem goes
    // at exit, after every static of this file: the wrapper must outlive them all.
    static RefusingDevice* refusing = new RefusingDevice(device);
    g_refusing = refusing;
    return refusing;
}

TEST(EffectFailure, RefusedScorchMapIsReturnedAndReleaseCopesWithThePartialSetup) {
    SceneHarness::WrapDevice(Wrap);
    SceneHarness::WithoutEffect();
    REQUIRE_SCENE();
    EXPECT_EQ(InitEffect(SceneHarness::Device()), D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_NE(g_backBuffer, nullptr);
    EXPECT_NE(g_collisionMaskTexture, nullptr);
    EXPECT_NE(g_collisionMaskSurface, nullptr);
    EXPECT_NE(g_burnMapTexture, nullptr);
    EXPECT_NE(g_burnMapSurface, nullptr);
    EXPECT_EQ(g_scorchMapTexture, nullptr);
    EXPECT_EQ(g_burnViewTexture, nullptr);
    EXPECT_EQ(g_fireTextures[0], nullptr);
    EXPECT_EQ(g_flameTextures[1], nullptr);

    // Our own reference to the collision mask shows that the release gave up the effect's (the
    // burn map, still the device's render target, is kept alive by the device).
    g_collisionMaskTexture->AddRef();
    IDirect3DTexture8* mask = g_collisionMaskTexture;
    ReleaseEffect(SceneHarness::Device());
    for (const void* p : {(const void*)g_backBuffer, (const void*)g_collisionMaskTexture,
                          (const void*)g_collisionMaskSurface, (const void*)g_burnMapTexture,
                          (const void*)g_burnMapSurface, (const void*)g_skyVertexBuffer,
                          (const void*)g_globeTexture, (const void*)g_fireSeedTexture})
        EXPECT_EQ(p, nullptr);
    EXPECT_EQ(mask->Release(), 0u);
    ReleaseEffect(SceneHarness::Device()); // a second release finds nothing
}

} // namespace
