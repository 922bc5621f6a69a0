// HandleInput: window messages in, orbit state, camera placement, shots and reset requests out.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/Input.h"
#include "app/OrbitCamera.h"
#include "automation.h"
#include "scene/Effect.h"
#include "scene/Shots.h"

namespace {

// Sends window messages straight to HandleInput and checks what they leave in the orbit globals,
// g_camera, g_shots and g_resetRequested. The window is real, because mouse capture needs one, but
// its own procedure only applies the defaults, so HandleInput sees nothing except what Send passes
// on. SetUp restores the starting globals and then sends WM_CREATE, which places the camera from
// them. The aiming tests rebuild the expected target point from the camera's geometry and compare
// it with the velocity of the stored shot.
LRESULT CALLBACK NullProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    return DefWindowProcA(h, m, w, l);
}

struct Msg {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};
Msg Move(int x, int y, WPARAM keys = 0) {
    // MAKELPARAM keeps the low 16 bits of each coordinate, so -30 travels as 0xFFE2 and has to be
    // read back as signed.
    return {WM_MOUSEMOVE, keys, MAKELPARAM(x, y)};
}
Msg RDown(int x, int y) {
    return {WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(x, y)};
}
Msg RUp(int x, int y) {
    return {WM_RBUTTONUP, 0, MAKELPARAM(x, y)};
}
Msg Wheel(int delta) {
    // The wheel delta sits in the high word. Going through SHORT and WORD keeps its sign bits, so
    // -120 becomes 0xFF88.
    return {WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(SHORT(delta))), 0};
}
Msg Key(WPARAM vk, bool repeat = false) {
    // The low bits are a repeat count of 1. Bit 30 says the key was already down, which marks an
    // auto-repeat.
    return {WM_KEYDOWN, vk, LPARAM(1u | (repeat ? 1u << 30 : 0u))};
}
Msg LDown(int x, int y) {
    return {WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y)};
}

class InputTest : public ::testing::Test {
  protected:
    // Also called directly for each row of the orbit table, so it must set every global that a row
    // can change.
    void SetUp() override {
        bw::automation::Options o;
        o.headless = true;
        bw::automation::Install(o);
        WNDCLASSA wc{};
        wc.lpfnWndProc = NullProc;
        wc.lpszClassName = "InputTest";
        // The class outlives the test, so later registrations fail. The result is not checked
        // because CreateWindowExA finds the class by name either way.
        RegisterClassA(&wc);
        window = CreateWindowExA(0, "InputTest", "", WS_POPUP, 0, 0, 512, 512, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        // The state a fresh process starts with, then the creation placement.
        g_orbitDistance = 5.0f;
        g_orbitYaw = 0.0f;
        g_orbitPitch = 0.31415927f;
        // The aim of a click that comes before any mouse move.
        g_mouseX = 150.0f;
        g_mouseY = 200.0f;
        g_rightDragging = 0;
        g_lastMouseX = g_lastMouseY = 0;
        g_resetRequested = 0;
        g_shots.ResetAll();
        // The projection InitEffect sets: 60 degrees, square, near 0.01, far 100.
        D3DXMatrixPerspectiveFovLH(&g_projection, 1.0471976f, 1.0f, 0.01f, 100.0f);
        // Must come after the orbit globals are set, because this message places the camera from
        // them.
        Send({WM_CREATE, 0, 0});
    }
    void TearDown() override {
        // A case may end in the middle of a drag, with the capture still held.
        ReleaseCapture();
        DestroyWindow(window);
    }
    // HandleInput must return 0 for each message sent here.
    void Send(const Msg& m) { EXPECT_EQ(HandleInput(window, m.message, m.wparam, m.lparam), 0); }
    void Send(const std::vector<Msg>& ms) {
        for (const Msg& m : ms)
            Send(m);
    }
    int ActiveShots() {
        int n = 0;
        for (int i = 0; i < g_shots.Count(); ++i)
            n += g_shots.IsActive(i) ? 1 : 0;
        return n;
    }
    HWND window = nullptr;
};

TEST_F(InputTest, CreationPlacesTheCameraOnItsOrbit) {
    EXPECT_FLOAT_EQ(g_camera.GetEye().y, 2.045085f);
    EXPECT_FLOAT_EQ(g_camera.GetEye().z, 4.7552826f);
    EXPECT_EQ(g_camera.GetEye().w, 0.0f);
    EXPECT_EQ(g_camera.GetTarget(), D3DXVECTOR4(0.0f, 0.5f, 0.0f, 0.0f));
}

TEST_F(InputTest, OrbitStateFromMessageSequences) {
    struct Case {
        const char* name;
        float startDistance;
        std::vector<Msg> messages;
        float pitch, yaw, distance;
        int dragging;
    };
    const float p0 = 0.31415927f;
    // A drag turns 0.005 radians per pixel, so 2000 pixels right add 10 to the yaw and two such
    // moves give 20. Pitch is clamped: 1000 pixels down would add 5 and stops at kMaxOrbitPitch.
    // The wheel changes the distance by 0.001 per unit within 0.1 to 5.0: 0.15 - 0.12 = 0.03
    // becomes 0.1, and 4.95 + 0.12 = 5.07 becomes 5.0.
    const Case cases[] = {
        {"drag down 1000 pixels stops at the maximum pitch",
         5.0f,
         {RDown(100, 100), Move(100, 1100, MK_RBUTTON)},
         kMaxOrbitPitch,
         0.0f,
         5.0f,
         1},
        {"drag up past level stops at 0",
         5.0f,
         {RDown(100, 100), Move(100, 1100, MK_RBUTTON), Move(100, -2000, MK_RBUTTON)},
         0.0f,
         0.0f,
         5.0f,
         1},
        {"drag right turns the yaw, unbounded",
         5.0f,
         {RDown(0, 0), Move(2000, 0, MK_RBUTTON), Move(4000, 0, MK_RBUTTON)},
         p0,
         20.0f,
         5.0f,
         1},
        {"diagonal drag changes both",
         5.0f,
         {RDown(10, 10), Move(30, 20, MK_RBUTTON)},
         p0 + 10 * 0.005f,
         20 * 0.005f,
         5.0f,
         1},
        {"button held but no press seen: no orbit",
         5.0f,
         {Move(10, 10, MK_RBUTTON), Move(300, 300, MK_RBUTTON)},
         p0,
         0.0f,
         5.0f,
         0},
        {"drag flag set but the button is no longer held: no orbit",
         5.0f,
         {RDown(10, 10), Move(300, 300, 0)},
         p0,
         0.0f,
         5.0f,
         1},
        {"released: moves no longer orbit",
         5.0f,
         {RDown(10, 10), RUp(10, 10), Move(300, 300, MK_RBUTTON)},
         p0,
         0.0f,
         5.0f,
         0},
        {"a release without a press only clears the flag", 5.0f, {RUp(1, 1)}, p0, 0.0f, 5.0f, 0},
        {"wheel -120 at 0.15 gives 0.1, not 0.03", 0.15f, {Wheel(-120)}, p0, 0.0f, 0.1f, 0},
        {"wheel +120 at 4.95 stops at 5.0", 4.95f, {Wheel(120)}, p0, 0.0f, 5.0f, 0},
        {"two notches towards the user", 5.0f, {Wheel(-240)}, p0, 0.0f, 4.76f, 0},
        {"space bar leaves camera and orbit alone", 5.0f, {Key(VK_SPACE)}, p0, 0.0f, 5.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows share one test, so the state, including a drag flag left at 1, is restored by hand
        // before each.
        SetUp();
        // Set after SetUp, which writes 5.0. The camera still stands at 5.0 here, so a row with
        // another start distance needs a message that places the camera again, or the eye check
        // below fails.
        g_orbitDistance = c.startDistance;
        Send(c.messages);
        EXPECT_FLOAT_EQ(g_orbitPitch, c.pitch);
        EXPECT_NEAR(g_orbitYaw, c.yaw, 1e-5f);
        EXPECT_NEAR(g_orbitDistance, c.distance, 1e-6f);
        EXPECT_EQ(g_rightDragging, c.dragging);
        // The camera always sits where the orbit state says.
        D3DXVECTOR4 e = g_camera.GetEye();
        EXPECT_NEAR(e.y, 0.5f + std::sin(g_orbitPitch) * g_orbitDistance, 1e-5f);
        EXPECT_NEAR(e.x, std::sin(g_orbitYaw) * std::cos(g_orbitPitch) * g_orbitDistance, 1e-5f);
        TearDown();
    }
}

TEST_F(InputTest, MovesRecordTheCursorAndTheDragOrigin) {
    Send(RDown(40, 50));
    EXPECT_EQ(g_lastMouseX, 40);
    EXPECT_EQ(g_lastMouseY, 50);
    EXPECT_EQ(GetCapture(), window);
    // Signed 16-bit halves: a captured drag left of the window.
    Send(Move(-30, 70, MK_RBUTTON));
    EXPECT_EQ(g_mouseX, -30.0f);
    EXPECT_EQ(g_mouseY, 70.0f);
    EXPECT_EQ(g_lastMouseX, -30);
    // The cursor went from 40 to -30, so the yaw changes by -70 * 0.005 = -0.35. Reading the
    // coordinate as unsigned would give a huge turn to the right instead.
    EXPECT_NEAR(g_orbitYaw, -70 * 0.005f, 1e-6f);
    Send(RUp(-30, 70));
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(InputTest, SpaceRaisesTheResetOnEveryRepeatAndOtherKeysDoNot) {
    Send(Key('A'));
    EXPECT_EQ(g_resetRequested, 0);
    for (bool repeat : {false, true, true}) {
        // Cleared on every pass, so each key message has to raise the request itself.
        g_resetRequested = 0;
        Send(Key(VK_SPACE, repeat));
        EXPECT_EQ(g_resetRequested, 1);
    }
}

// The world point on the far plane under a client pixel, from the camera's geometry alone.
D3DXVECTOR3 FarPointUnder(float px, float py) {
    // Works without g_projection or an inverse matrix, so it is an independent check of the aim.
    // It needs a view direction that is not vertical, or the right vector would have length zero.
    const D3DXVECTOR4& e4 = g_camera.GetEye();
    const D3DXVECTOR4& t4 = g_camera.GetTarget();
    D3DXVECTOR3 e(e4.x, e4.y, e4.z), f(t4.x - e4.x, t4.y - e4.y, t4.z - e4.z);
    float fl = std::sqrt(f.x * f.x + f.y * f.y + f.z * f.z);
    f = D3DXVECTOR3(f.x / fl, f.y / fl, f.z / fl);
    // Left-handed: right = up x forward, true up = forward x right.
    D3DXVECTOR3 r(f.z, 0.0f, -f.x);
    float rl = std::sqrt(r.x * r.x + r.z * r.z);
    r = D3DXVECTOR3(r.x / rl, 0.0f, r.z / rl);
    D3DXVECTOR3 u(f.y * r.z - f.z * r.y, f.z * r.x - f.x * r.z, f.x * r.y - f.y * r.x);
    float tanHalf = std::tan(1.0471976f / 2);
    // Maps the 512 pixel client area to -1..1 with y pointing up. Pixel (150, 200) gives nx =
    // -0.4140625 and ny = 0.21875.
    float nx = px / 256 - 1, ny = 1 - py / 256;
    // The forward part has length 1 before scaling, so 100 puts the point at depth 100, the far
    // distance set in SetUp.
    float s = 100.0f;
    return D3DXVECTOR3(e.x + s * (f.x + tanHalf * (nx * r.x + ny * u.x)),
                       e.y + s * (f.y + tanHalf * (nx * r.y + ny * u.y)),
                       e.z + s * (f.z + tanHalf * (nx * r.z + ny * u.z)));
}

void ExpectAimedAt(int slot, float px, float py) {
    const D3DXVECTOR4& pos = *g_shots.Position(slot);
    const D3DXVECTOR4& vel = *g_shots.Velocity(slot);
    const D3DXVECTOR4& eye = g_camera.GetEye();
    EXPECT_FLOAT_EQ(pos.x, eye.x);
    // The shot starts 0.2 below the eye, so its direction is measured from there and not from the
    // eye.
    EXPECT_FLOAT_EQ(pos.y, eye.y - 0.2f);
    EXPECT_FLOAT_EQ(pos.z, eye.z);
    // The shot list stores the velocity with w = 0 ...
    EXPECT_EQ(vel.w, 0.0f);
    D3DXVECTOR3 p = FarPointUnder(px, py);
    D3DXVECTOR3 d(p.x - pos.x, p.y - pos.y, p.z - pos.z);
    float dl = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // ... of a direction normalised with its w (1 after the creation placement) included, so
    // that x, y and z are slightly shorter than five units per second.
    float len3 = std::sqrt(vel.x * vel.x + vel.y * vel.y + vel.z * vel.z);
    // For dl = 100 the expected speed is 4.99975. The tolerance of 1e-4 is smaller than the gap of
    // 0.00025 to a full 5, so normalising x, y and z alone would fail.
    EXPECT_NEAR(len3, 5.0f * dl / std::sqrt(dl * dl + 1.0f), 1e-4f);
    EXPECT_LT(len3, 5.0f);
    // Dividing by the length compares the direction alone, apart from the speed.
    EXPECT_NEAR(vel.x / len3, d.x / dl, 1e-3f);
    EXPECT_NEAR(vel.y / len3, d.y / dl, 1e-3f);
    EXPECT_NEAR(vel.z / len3, d.z / dl, 1e-3f);
}

TEST_F(InputTest, ClickBeforeAnyMoveAimsAtTheStoredPosition) {
    // The click's own coordinates are not the aim.
    Send(LDown(500, 10));
    // ASSERT, since ExpectAimedAt reads through the slot's pointers.
    ASSERT_EQ(ActiveShots(), 1);
    ASSERT_TRUE(g_shots.IsActive(0));
    ExpectAimedAt(0, 150.0f, 200.0f);
}

TEST_F(InputTest, ClickAimsWhereTheLastMoveLeftTheCursor) {
    Send(Move(400, 60));
    Send(LDown(0, 0));
    ASSERT_TRUE(g_shots.IsActive(0));
    ExpectAimedAt(0, 400.0f, 60.0f);
}

TEST_F(InputTest, TenShotsThenTheEleventhIsRefused) {
    for (int i = 0; i < 10; ++i) {
        // A different x for each shot gives each slot its own velocity, so an overwritten or
        // swapped slot would show in the comparison below.
        Send(Move(50 * i, 256));
        Send(LDown(0, 0));
        EXPECT_EQ(ActiveShots(), i + 1);
    }
    // Copies taken before the extra click. Position returns to (10, 10) for that click, an aim
    // none of the ten shots had.
    D3DXVECTOR4 before[10];
    for (int i = 0; i < 10; ++i)
        before[i] = *g_shots.Velocity(i);
    Send(Move(10, 10));
    Send(LDown(0, 0));
    // The count alone would not reveal a shot that replaced an older one, hence the comparison of
    // each velocity.
    EXPECT_EQ(ActiveShots(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(*g_shots.Velocity(i), before[i]);
}

} // namespace
