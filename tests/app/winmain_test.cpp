// WinMain and MainWndProc over the headless window side, with a device and an effect that record
// what the shell does with them: start-up order, the frame loop, failures and teardown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SilentDevice.h"
#include "app/App.h"
#include "app/Input.h"
#include "automation.h"
#include "scene/Effect.h"

namespace {

// These tests run the shell's WinMain against fakes that record what it does. Direct3DCreate8
// hands out the fixture's LoopDirect3D, whose CreateDevice returns a LoopDevice, while InitEffect,
// RenderFrame, ReleaseEffect and HandleInput are replaced by logging versions. These fakes append
// names to one shared log, and a test passes when that log equals the expected sequence.
// RenderFrame also drives the loop by posting messages and, at a chosen frame, WM_CLOSE. Config
// and the counters are globals because the replaced functions are free functions, so SetUp must
// reset them before each run.
std::vector<std::string> g_log;
std::vector<UINT> g_inputMessages;

struct Config {
    bool deviceFails = false;
    HRESULT effectResult = S_OK;
    int closeAfterFrame = 3;  // RenderFrame of this frame posts WM_CLOSE
    int presentFailures = 0;  // the first N Presents fail
    int messagesPerFrame = 0; // RenderFrame posts this many WM_USER messages
} g_config;

int g_frame = 0;
int g_presents = 0;
HWND g_window = nullptr;

class LoopDevice : public SilentDevice {
  public:
    // Only the reference count drops here. The device is a member of LoopDirect3D and is never
    // deleted through Release, so the log can show the release without freeing anything.
    ULONG Release() override {
        g_log.push_back("device.Release");
        return --refs;
    }
    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z,
                  DWORD stencil) override {
        // The whole target must be cleared, without rectangles, to opaque black and to the far
        // depth of 1.0. A change to the shell's clear shows up here and not in the log, which
        // holds just the call's name.
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(rects, nullptr);
        EXPECT_EQ(flags, DWORD(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER));
        EXPECT_EQ(colour, 0xff000000u);
        EXPECT_EQ(z, 1.0f);
        EXPECT_EQ(stencil, 0u);
        g_log.push_back("Clear");
        return D3D_OK;
    }
    HRESULT BeginScene() override {
        g_log.push_back("BeginScene");
        return D3D_OK;
    }
    HRESULT EndScene() override {
        g_log.push_back("EndScene");
        return D3D_OK;
    }
    HRESULT Present(const RECT* src, const RECT* dst, HWND window, const RGNDATA* dirty) override {
        EXPECT_EQ(src, nullptr);
        EXPECT_EQ(dst, nullptr);
        EXPECT_EQ(window, nullptr);
        EXPECT_EQ(dirty, nullptr);
        g_log.push_back("Present");
        // The counter is raised before the comparison, so the first N calls fail. With
        // presentFailures at 2, calls 1 and 2 return D3DERR_DEVICELOST and call 3 returns D3D_OK.
        return ++g_presents <= g_config.presentFailures ? D3DERR_DEVICELOST : D3D_OK;
    }
    HRESULT Reset(D3DPRESENT_PARAMETERS* params) override {
        // The shell must pass its own global parameter block and not a copy of it.
        EXPECT_EQ(params, &g_presentParams);
        g_log.push_back("Reset");
        // Reset reports failure each time, so the tests also show that the frame loop does not
        // depend on a successful reset.
        return D3DERR_DEVICELOST;
    }
};

class LoopDirect3D : public IDirect3D8 {
  public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override {
        g_log.push_back("d3d.Release");
        return 0;
    }
    HRESULT RegisterSoftwareDevice(void*) override { return D3DERR_INVALIDCALL; }
    UINT GetAdapterCount() override { return 1; }
    HRESULT GetAdapterIdentifier(UINT, DWORD, D3DADAPTER_IDENTIFIER8*) override {
        return D3DERR_INVALIDCALL;
    }
    UINT GetAdapterModeCount(UINT) override { return 0; }
    HRESULT EnumAdapterModes(UINT, UINT, D3DDISPLAYMODE*) override { return D3DERR_INVALIDCALL; }
    // The desktop mode is a fixed 512 by 512 in a 32-bit format, which keeps the shell's choices
    // independent of the machine's real display.
    HRESULT GetAdapterDisplayMode(UINT, D3DDISPLAYMODE* mode) override {
        *mode = D3DDISPLAYMODE{512, 512, 60, D3DFMT_X8R8G8B8};
        return D3D_OK;
    }
    HRESULT CheckDeviceType(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, BOOL) override {
        return D3D_OK;
    }
    HRESULT CheckDeviceFormat(UINT, D3DDEVTYPE, D3DFORMAT, DWORD, D3DRESOURCETYPE,
                              D3DFORMAT) override {
        return D3D_OK;
    }
    HRESULT CheckDeviceMultiSampleType(UINT, D3DDEVTYPE, D3DFORMAT, BOOL,
                                       D3DMULTISAMPLE_TYPE) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT CheckDepthStencilMatch(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, D3DFORMAT) override {
        return D3D_OK;
    }
    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS8* caps) override {
        *caps = D3DCAPS8{};
        caps->AdapterOrdinal = adapter;
        caps->DeviceType = type;
        caps->VertexShaderVersion = 0xFFFE0101;
        caps->PixelShaderVersion = 0xFFFF0101;
        return D3D_OK;
    }
    HMONITOR GetAdapterMonitor(UINT) override { return nullptr; }
    HRESULT CreateDevice(UINT, D3DDEVTYPE, HWND focus, DWORD, D3DPRESENT_PARAMETERS*,
                         IDirect3DDevice8** out) override {
        // The window is noted before the failure check, so a test whose device creation fails can
        // still inspect it and TearDown can still destroy it.
        g_window = focus;
        if (g_config.deviceFails) return D3DERR_NOTAVAILABLE;
        *out = &device;
        return D3D_OK;
    }
    LoopDevice device;
};

LoopDirect3D* g_d3dFake = nullptr;

} // namespace

// Returns the object that SetUp points at, which belongs to the fixture and lives as long as the
// current test.
IDirect3D8* WINAPI Direct3DCreate8(UINT) {
    return g_d3dFake;
}

HRESULT InitEffect(IDirect3DDevice8* device) {
    // The shell must have stored the device in its global before it starts the effect.
    EXPECT_EQ(device, g_device);
    // The window exists and is not shown yet.
    EXPECT_FALSE(IsWindowVisible(g_window));
    g_log.push_back("InitEffect");
    return g_config.effectResult;
}

void RenderFrame(IDirect3DDevice8*) {
    ++g_frame;
    g_log.push_back("RenderFrame");
    // These are posted, not sent, so they wait in the queue until the shell's loop fetches them
    // after the frame.
    for (int i = 0; i < g_config.messagesPerFrame; ++i)
        PostMessageA(g_window, WM_USER, 0, 0);
    // The equality test posts WM_CLOSE once. It comes after the WM_USER messages of the same
    // frame, so those are handled first.
    if (g_frame == g_config.closeAfterFrame) PostMessageA(g_window, WM_CLOSE, 0, 0);
}

void ReleaseEffect(IDirect3DDevice8* device) {
    // A null device gets its own log entry, which lets a test tell teardown without a device from
    // ordinary teardown.
    g_log.push_back(device ? "ReleaseEffect" : "ReleaseEffect(null)");
}

LRESULT HandleInput(HWND, UINT message, WPARAM, LPARAM) {
    // Every message number is kept here, but just two kinds reach g_log. Other window messages
    // would otherwise break the exact comparisons of the call order.
    g_inputMessages.push_back(message);
    if (message == WM_USER) g_log.push_back("message");
    if (message == WM_SHOWWINDOW) g_log.push_back("shown");
    return 0;
}

namespace {

class WinMainTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The headless window side has to be installed before the first window call, which is the
        // UnregisterClassA below.
        bw::automation::Options o;
        o.headless = true;
        bw::automation::Install(o);
        // Each run registers the class anew, as a fresh process would.
        UnregisterClassA("Brandwake", nullptr);
        g_log.clear();
        g_inputMessages.clear();
        g_config = Config();
        g_frame = 0;
        g_presents = 0;
        g_window = nullptr;
        g_d3dFake = &d3d;
    }
    void TearDown() override {
        MSG m;
        // Messages still queued would be picked up by the next test's loop and change its log, so
        // the queue is emptied first.
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
        // The shell leaves its window open when it ends. The handle is null when the run stopped
        // before CreateDevice.
        if (g_window) DestroyWindow(g_window);
    }
    int Run() {
        // WinMain takes a writable command line, so a string literal cannot be passed directly.
        char cmd[] = "";
        return WinMain(nullptr, nullptr, cmd, SW_SHOWNORMAL);
    }
    static std::vector<std::string> Frame() {
        // The calls of one complete frame in the order the shell must make them. Tests repeat this
        // list once per expected frame.
        return {"Clear", "BeginScene", "RenderFrame", "EndScene", "Present"};
    }
    LoopDirect3D d3d;
};

// Joins the parts in order into one flat list, so expected logs can be written as start-up, frames
// and teardown.
std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(WinMainTest, RunsFramesUntilCloseThenTearsDownInOrder) {
    EXPECT_EQ(Run(), 0);
    // The default Config closes in frame 3. That frame still finishes with EndScene and Present
    // before the message is fetched, hence three whole frames.
    EXPECT_EQ(g_log, Concat({{"InitEffect", "shown"},
                             Frame(),
                             Frame(),
                             Frame(),
                             {"ReleaseEffect", "device.Release", "d3d.Release"}}));
    EXPECT_EQ(g_device, nullptr);
    EXPECT_EQ(g_d3d, nullptr);
    EXPECT_TRUE(g_quit);
    // Closing does not destroy the window; it goes with the process.
    EXPECT_TRUE(IsWindow(g_window));
    EXPECT_TRUE(IsWindowVisible(g_window));
    // The input handler saw the creation messages first and never WM_CLOSE.
    ASSERT_GE(g_inputMessages.size(), 2u);
    EXPECT_EQ(g_inputMessages[0], UINT(WM_NCCREATE));
    EXPECT_EQ(g_inputMessages[1], UINT(WM_CREATE));
    for (UINT m : g_inputMessages)
        EXPECT_NE(m, UINT(WM_CLOSE));
}

TEST_F(WinMainTest, MessagesAreDrainedOnePerPassBeforeTheNextFrame) {
    // Frame 1 posts two messages, which are both handled before frame 2 begins. Frame 2 posts two
    // more and then WM_CLOSE, so its messages appear after its Present and teardown follows with
    // no third frame.
    g_config.messagesPerFrame = 2;
    g_config.closeAfterFrame = 2;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(g_log,
              Concat({{"InitEffect", "shown"},
                      Frame(),
                      {"message", "message"},
                      Frame(),
                      {"message", "message", "ReleaseEffect", "device.Release", "d3d.Release"}}));
}

TEST_F(WinMainTest, FailingEffectShowsTheWindowButRendersNothing) {
    // RenderFrame never runs here, so nothing posts WM_CLOSE. The shell has to end by itself, and
    // it still releases the effect and the device.
    g_config.effectResult = D3DERR_OUTOFVIDEOMEMORY;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"InitEffect", "shown", "ReleaseEffect",
                                               "device.Release", "d3d.Release"}));
    EXPECT_TRUE(IsWindowVisible(g_window));
}

TEST_F(WinMainTest, FailingDeviceNeverShowsTheWindow) {
    g_config.deviceFails = true;
    EXPECT_EQ(Run(), 0);
    // No device exists, so ReleaseEffect receives null and no device release is logged. The
    // Direct3D object was created and must still be released.
    EXPECT_EQ(g_log, (std::vector<std::string>{"ReleaseEffect(null)", "d3d.Release"}));
    ASSERT_NE(g_window, nullptr);
    EXPECT_FALSE(IsWindowVisible(g_window));
}

TEST_F(WinMainTest, EveryFailedPresentIsFollowedByOneResetAndTheLoopGoesOn) {
    // Frames 1 and 2 fail to present and are each followed by a Reset. The third Present succeeds,
    // so frame 3 leads straight to teardown.
    g_config.presentFailures = 2;
    g_config.closeAfterFrame = 3;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(g_log, Concat({{"InitEffect", "shown"},
                             Frame(),
                             {"Reset"},
                             Frame(),
                             {"Reset"},
                             Frame(),
                             {"ReleaseEffect", "device.Release", "d3d.Release"}}));
}

TEST_F(WinMainTest, TakenClassNameEndsSilently) {
    // Taking the class name first makes the shell's own registration fail. The empty log shows
    // that it stops before any Direct3D object needs releasing. The class stays registered after
    // this test until the next SetUp removes it.
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "Brandwake";
    ASSERT_NE(RegisterClassA(&wc), 0);
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(g_window, nullptr);
}

} // namespace
