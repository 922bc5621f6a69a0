// The orbit camera: its default placement, OrbitAround's eye positions and the view matrix.
#include <gtest/gtest.h>

#include <cmath>

#include "app/OrbitCamera.h"

// Checks the camera class by itself, then OrbitAround, which places the g_camera defined here from
// a distance, yaw, pitch and target. The OrbitAround tests call it and read the placement back
// from g_camera, which keeps its state between calls. ToView makes a view matrix testable: in a
// correct view the target lands at x 0 and y 0, with its distance from the eye as z.
OrbitCamera g_camera;

namespace {

// The w of 0 differs from the default target's 1, so comparing whole vectors shows that w is taken
// over too.
const D3DXVECTOR4 kTarget(0.0f, 0.5f, 0.0f, 0.0f);

// Where the view matrix sends a point (row vector times matrix).
D3DXVECTOR3 ToView(const D3DXMATRIX& v, float x, float y, float z) {
    // The point's w counts as 1, so the fourth row is added whole as the translation.
    return D3DXVECTOR3(x * v._11 + y * v._21 + z * v._31 + v._41,
                       x * v._12 + y * v._22 + z * v._32 + v._42,
                       x * v._13 + y * v._23 + z * v._33 + v._43);
}

// Leaves w out, since eye and target may carry any w.
float Distance(const D3DXVECTOR4& a, const D3DXVECTOR4& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                     (a.z - b.z) * (a.z - b.z));
}

TEST(OrbitCamera, DefaultsAndTheirView) {
    OrbitCamera c;
    EXPECT_EQ(c.GetEye(), D3DXVECTOR4(0.0f, 1.0f, 2.5f, 1.0f));
    EXPECT_EQ(c.GetTarget(), D3DXVECTOR4(0.0f, 0.5f, 0.0f, 1.0f));
    EXPECT_EQ(c.GetUp(), D3DXVECTOR4(0.0f, 1.0f, 0.0f, 1.0f));
    // Left-handed look-at: the eye is the origin of view space, the target lies on +z.
    D3DXVECTOR3 e = ToView(c.GetView(), 0.0f, 1.0f, 2.5f);
    EXPECT_NEAR(e.x, 0.0f, 1e-6f);
    EXPECT_NEAR(e.y, 0.0f, 1e-6f);
    EXPECT_NEAR(e.z, 0.0f, 1e-6f);
    D3DXVECTOR3 t = ToView(c.GetView(), 0.0f, 0.5f, 0.0f);
    EXPECT_NEAR(t.x, 0.0f, 1e-6f);
    EXPECT_NEAR(t.y, 0.0f, 1e-6f);
    EXPECT_NEAR(t.z, std::sqrt(0.25f + 6.25f), 1e-5f);
}

TEST(OrbitCamera, SetEyeAndSetTargetRecomputeTheView) {
    OrbitCamera c;
    c.SetTarget(1.0f, 0.0f, 0.0f, 7.0f);
    c.SetEye(1.0f, 0.0f, -3.0f, 9.0f);
    EXPECT_EQ(c.GetEye().w, 9.0f); // w is carried, not used
    D3DXVECTOR3 t = ToView(c.GetView(), 1.0f, 0.0f, 0.0f);
    EXPECT_NEAR(t.x, 0.0f, 1e-6f);
    EXPECT_NEAR(t.z, 3.0f, 1e-6f);
}

TEST(OrbitAround, FirstPlacementFromTheInitialOrbitState) {
    EXPECT_EQ(g_orbitDistance, 5.0f);
    EXPECT_EQ(g_orbitYaw, 0.0f);
    EXPECT_EQ(g_orbitPitch, 0.31415927f);
    OrbitAround(g_orbitDistance, g_orbitYaw, g_orbitPitch, kTarget);
    const D3DXVECTOR4& eye = g_camera.GetEye();
    // The pitch is 18 degrees: y = 0.5 + 5 * sin = 0.5 + 1.545085 and z = 5 * cos = 4.7552826.
    EXPECT_FLOAT_EQ(eye.x, 0.0f);
    EXPECT_FLOAT_EQ(eye.y, 2.045085f);
    EXPECT_FLOAT_EQ(eye.z, 4.7552826f);
    EXPECT_EQ(eye.w, 0.0f);
    EXPECT_EQ(g_camera.GetTarget(), kTarget);
    EXPECT_EQ(g_camera.GetUp(), D3DXVECTOR4(0.0f, 1.0f, 0.0f, 1.0f));
}

TEST(OrbitAround, PlacementsAcrossTheRanges) {
    struct Case {
        const char* name;
        float distance, yaw, pitch;
        float x, y, z; // expected eye
    };
    // The eye is the target plus distance * (sin yaw * cos pitch, sin pitch, cos yaw * cos pitch).
    // For the last case x = 0.1 * 0.644218 * 0.955336 = 0.0615445.
    const Case cases[] = {
        {"pitch 0 is level with the target", 5.0f, 0.0f, 0.0f, 0.0f, 0.5f, 5.0f},
        {"maximum pitch is almost straight above", 5.0f, 0.0f, kMaxOrbitPitch, 0.0f, 5.4999753f,
         0.0157074f},
        {"yaw a quarter turn swings to +x", 2.0f, 1.5707964f, 0.0f, 2.0f, 0.5f, 0.0f},
        {"minimum distance", 0.1f, 0.7f, 0.3f, 0.0615445f, 0.529552f, 0.0730682f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrbitAround(c.distance, c.yaw, c.pitch, kTarget);
        const D3DXVECTOR4& eye = g_camera.GetEye();
        EXPECT_NEAR(eye.x, c.x, 2e-6f);
        EXPECT_NEAR(eye.y, c.y, 2e-6f);
        EXPECT_NEAR(eye.z, c.z, 2e-6f);
        EXPECT_NEAR(Distance(eye, kTarget), c.distance, 2e-6f);
        // The view stays well defined: finite, and the target straight ahead at the distance.
        const D3DXMATRIX& v = g_camera.GetView();
        for (int i = 0; i < 16; ++i)
            EXPECT_TRUE(std::isfinite(v.m[i / 4][i % 4]));
        D3DXVECTOR3 t = ToView(v, kTarget.x, kTarget.y, kTarget.z);
        EXPECT_NEAR(t.x, 0.0f, 1e-5f);
        EXPECT_NEAR(t.y, 0.0f, 1e-5f);
        EXPECT_NEAR(t.z, c.distance, 1e-5f);
    }
}

TEST(OrbitAround, YawIsNotWrappedAndAFullTurnComesBack) {
    OrbitAround(5.0f, 0.0f, 0.5f, kTarget);
    // A copy, because the next OrbitAround moves g_camera.
    D3DXVECTOR4 first = g_camera.GetEye();
    OrbitAround(5.0f, 6.2831855f, 0.5f, kTarget);
    EXPECT_LT(Distance(g_camera.GetEye(), first), 1e-5f);
    OrbitAround(5.0f, 100.0f * 6.2831855f, 0.5f, kTarget);
    // The bound is looser because floats near 628 lie about 6e-5 apart, which at this radius of
    // about 4.4 already shifts the eye by almost 3e-4.
    EXPECT_LT(Distance(g_camera.GetEye(), first), 1e-3f);
}

} // namespace
