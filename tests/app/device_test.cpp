// InitDevice against a Direct3D object whose adapter the test describes: which formats it
// accepts, which shader versions it reports and which device combinations it can create.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/App.h"

namespace {

// Runs InitDevice with Direct3DCreate8 and MessageBoxA replaced by the definitions below, so no
// real adapter or dialog is involved. A test describes the adapter in a FakeDirect3D, g_fake hands
// that object to InitDevice, and the fake records the format queries and device creations it
// receives. The tests then compare those records, the collected message boxes and the globals
// g_d3d, g_device and g_presentParams with what they expect. Since these globals outlive a test,
// the fixture resets the pointers and the box list before each one.
struct Attempt {
    D3DDEVTYPE type;
    DWORD flags;
    bool operator==(const Attempt& o) const { return type == o.type && flags == o.flags; }
};

class FakeDirect3D : public IDirect3D8 {
  public:
    // What the adapter is like.
    D3DFORMAT displayFormat = D3DFMT_X8R8G8B8;
    bool displayModeFails = false;
    bool capsFail = false;
    bool acceptsD24S8 = true;
    // Both defaults are version 1.1 tokens, which rule out no device combination. The low 16 bits
    // hold the major and minor version.
    DWORD vertexShaderVersion = 0xFFFE0101;
    DWORD pixelShaderVersion = 0xFFFF0101;
    std::set<std::pair<int, DWORD>> creatable; // (device type, behaviour flags) that succeed
    // No object stands behind this address. Tests may compare the pointer but must not call
    // through it.
    IDirect3DDevice8* device = reinterpret_cast<IDirect3DDevice8*>(0x1000);

    // What InitDevice did.
    std::vector<Attempt> attempts;
    std::vector<D3DFORMAT> checkedFormats;
    // Starts at a value other than the expected adapter 0, so a check that was never made cannot
    // pass for a correct one.
    UINT checkAdapter = 99;
    D3DDEVTYPE checkType = D3DDEVTYPE(0);
    D3DFORMAT checkAdapterFormat = D3DFMT_UNKNOWN;
    D3DPRESENT_PARAMETERS lastParams{};
    HWND focusWindow = nullptr;

    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    // References are not counted: the fake lives in the fixture or on the stack, so Release must
    // not destroy it.
    ULONG Release() override { return 0; }
    HRESULT RegisterSoftwareDevice(void*) override { return D3DERR_INVALIDCALL; }
    UINT GetAdapterCount() override { return 1; }
    HRESULT GetAdapterIdentifier(UINT, DWORD, D3DADAPTER_IDENTIFIER8*) override {
        return D3DERR_INVALIDCALL;
    }
    UINT GetAdapterModeCount(UINT) override { return 0; }
    HRESULT EnumAdapterModes(UINT, UINT, D3DDISPLAYMODE*) override { return D3DERR_INVALIDCALL; }
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override {
        // On failure the caller's structure stays untouched.
        if (displayModeFails || adapter != 0) return D3DERR_INVALIDCALL;
        // A desktop much larger than the back buffer the program asks for.
        mode->Width = 1920;
        mode->Height = 1080;
        mode->RefreshRate = 60;
        mode->Format = displayFormat;
        return D3D_OK;
    }
    HRESULT CheckDeviceType(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, BOOL) override {
        return D3D_OK;
    }
    HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                              D3DRESOURCETYPE rtype, D3DFORMAT format) override {
        // Recorded before the answer is chosen, so refused queries show up in checkedFormats too.
        checkedFormats.push_back(format);
        checkAdapter = adapter;
        checkType = type;
        checkAdapterFormat = adapterFormat;
        if (usage != D3DUSAGE_DEPTHSTENCIL || rtype != D3DRTYPE_SURFACE) return D3DERR_INVALIDCALL;
        // Any format but D24S8 is refused. D16 can therefore only be chosen without asking, or the
        // query would appear in checkedFormats.
        return format == D3DFMT_D24S8 && acceptsD24S8 ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    HRESULT CheckDeviceMultiSampleType(UINT, D3DDEVTYPE, D3DFORMAT, BOOL,
                                       D3DMULTISAMPLE_TYPE) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT CheckDepthStencilMatch(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, D3DFORMAT) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS8* caps) override {
        if (capsFail) {
            // A failing call may leave anything behind.
            std::memset(caps, 0xFF, sizeof *caps);
            return D3DERR_INVALIDCALL;
        }
        // Everything not set below reads as zero.
        std::memset(caps, 0, sizeof *caps);
        caps->AdapterOrdinal = adapter;
        caps->DeviceType = type;
        caps->VertexShaderVersion = vertexShaderVersion;
        caps->PixelShaderVersion = pixelShaderVersion;
        return D3D_OK;
    }
    HMONITOR GetAdapterMonitor(UINT) override { return nullptr; }
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                         D3DPRESENT_PARAMETERS* params, IDirect3DDevice8** out) override {
        EXPECT_EQ(adapter, 0u);
        // Logged before success is decided, so attempts holds the failed combinations as well, in
        // the order they were tried.
        attempts.push_back({type, flags});
        // Copied by value, so it keeps what this call received even if the caller changes its
        // structure afterwards.
        lastParams = *params;
        focusWindow = focus;
        // Success needs the exact pair of device type and flags. On failure out is not written, so
        // g_device keeps the null the test gave it.
        if (!creatable.count({int(type), flags})) return D3DERR_NOTAVAILABLE;
        *out = device;
        return D3D_OK;
    }
};

// The object Direct3DCreate8 returns. Null stands for a machine where Direct3D cannot be created.
FakeDirect3D* g_fake = nullptr;
UINT g_sdkVersion = 0;
struct Box {
    std::string text, caption;
    UINT type;
};
std::vector<Box> g_boxes;

const D3DDEVTYPE HAL = D3DDEVTYPE_HAL, REF = D3DDEVTYPE_REF;
const DWORD HW = D3DCREATE_HARDWARE_VERTEXPROCESSING, MIX = D3DCREATE_MIXED_VERTEXPROCESSING,
            SW = D3DCREATE_SOFTWARE_VERTEXPROCESSING;

class InitDeviceTest : public ::testing::Test {
  protected:
    // InitDevice takes no fake as an argument, so g_fake must point at this test's object before
    // the call.
    void SetUp() override {
        g_fake = &fake;
        g_boxes.clear();
        g_d3d = nullptr;
        g_device = nullptr;
    }
    FakeDirect3D fake;
    // A made-up handle that is only compared, as the focus window and the device window.
    HWND window = reinterpret_cast<HWND>(0x2000);
};

} // namespace

// Defined outside the unnamed namespace, because InitDevice has to link to it.
IDirect3D8* WINAPI Direct3DCreate8(UINT sdkVersion) {
    g_sdkVersion = sdkVersion;
    return g_fake;
}

// Returns at once as if OK had been pressed, so a failure message cannot halt the test run. The
// box must have no owner window.
int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    EXPECT_EQ(owner, nullptr);
    g_boxes.push_back({text, caption, type});
    return IDOK;
}

namespace {

TEST_F(InitDeviceTest, FirstCombinationWinsWithTheProgramsPresentationParameters) {
    // Differs from the fake's default X8R8G8B8, so a back buffer format fixed in the code would
    // fail here. A windowed Direct3D 8 back buffer goes with the desktop's format.
    fake.displayFormat = D3DFMT_R5G6B5;
    fake.creatable = {{HAL, HW}};
    ASSERT_EQ(InitDevice(window), S_OK);
    EXPECT_EQ(g_sdkVersion, 220u);
    EXPECT_EQ(g_d3d, &fake);
    EXPECT_EQ(g_device, fake.device);
    EXPECT_EQ(fake.attempts, (std::vector<Attempt>{{HAL, HW}}));
    EXPECT_EQ(fake.focusWindow, window);
    const D3DPRESENT_PARAMETERS& p = g_presentParams;
    // 512 by 512 in the desktop's format, whatever the desktop's size.
    EXPECT_EQ(p.BackBufferWidth, 512u);
    EXPECT_EQ(p.BackBufferHeight, 512u);
    EXPECT_EQ(p.BackBufferFormat, D3DFMT_R5G6B5);
    EXPECT_EQ(p.BackBufferCount, 1u);
    EXPECT_EQ(p.MultiSampleType, D3DMULTISAMPLE_NONE);
    EXPECT_EQ(p.SwapEffect, D3DSWAPEFFECT_DISCARD);
    EXPECT_EQ(p.hDeviceWindow, window);
    EXPECT_EQ(p.Windowed, TRUE);
    EXPECT_EQ(p.EnableAutoDepthStencil, TRUE);
    EXPECT_EQ(p.AutoDepthStencilFormat, D3DFMT_D24S8);
    EXPECT_EQ(p.Flags, 0u);
    EXPECT_EQ(p.FullScreen_RefreshRateInHz, 0u);
    EXPECT_EQ(p.FullScreen_PresentationInterval, 0u);
    // The format test asks about the adapter and device type the capabilities named.
    EXPECT_EQ(fake.checkAdapter, 0u);
    EXPECT_EQ(fake.checkType, HAL);
    EXPECT_EQ(fake.checkAdapterFormat, D3DFMT_R5G6B5);
    EXPECT_TRUE(g_boxes.empty());
}

TEST_F(InitDeviceTest, RejectedD24S8GivesD16AndNoOtherFormatIsTried) {
    fake.acceptsD24S8 = false;
    fake.creatable = {{HAL, HW}};
    ASSERT_EQ(InitDevice(window), S_OK);
    EXPECT_EQ(g_presentParams.AutoDepthStencilFormat, D3DFMT_D16);
    // Exactly one query: D16 is the fallback and is used without being checked.
    EXPECT_EQ(fake.checkedFormats, std::vector<D3DFORMAT>{D3DFMT_D24S8});
    // Looks at what CreateDevice received, not just at the global structure.
    EXPECT_EQ(fake.lastParams.AutoDepthStencilFormat, D3DFMT_D16);
}

// One adapter and the exact list of attempts it must lead to. The search stops at the first
// creatable pair, so on S_OK the last attempt is the one that succeeded.
struct SearchCase {
    const char* name;
    DWORD vs, ps;
    std::set<std::pair<int, DWORD>> creatable;
    HRESULT result;
    std::vector<Attempt> attempts;
};

TEST_F(InitDeviceTest, SearchOrderFollowsTheShaderVersions) {
    // The full order is hardware, mixed, software on HAL, then the same on REF. A vertex version
    // below 0xFFFE0100 drops the hardware entry from both halves, and a pixel version below
    // 0xFFFF0100 drops the HAL half. With both at 0, only REF mixed and REF software remain.
    const SearchCase cases[] = {
        {"nothing creatable: all six, HAL first",
         0xFFFE0101,
         0xFFFF0101,
         {},
         E_FAIL,
         {{HAL, HW}, {HAL, MIX}, {HAL, SW}, {REF, HW}, {REF, MIX}, {REF, SW}}},
        {"software HAL only",
         0xFFFE0101,
         0xFFFF0101,
         {{HAL, SW}, {REF, HW}},
         S_OK,
         {{HAL, HW}, {HAL, MIX}, {HAL, SW}}},
        {"HAL fails: the reference device starts over at the same entry",
         0xFFFE0101,
         0xFFFF0101,
         {{REF, HW}},
         S_OK,
         {{HAL, HW}, {HAL, MIX}, {HAL, SW}, {REF, HW}}},
        {"vertex shader exactly 1.0 starts at hardware",
         0xFFFE0100,
         0xFFFF0101,
         {},
         E_FAIL,
         {{HAL, HW}, {HAL, MIX}, {HAL, SW}, {REF, HW}, {REF, MIX}, {REF, SW}}},
        {"vertex shader below 1.0 skips hardware for both device types",
         0xFFFE00FF,
         0xFFFF0101,
         {},
         E_FAIL,
         {{HAL, MIX}, {HAL, SW}, {REF, MIX}, {REF, SW}}},
        {"no vertex shaders at all (version 0)",
         0,
         0xFFFF0101,
         {{REF, MIX}},
         S_OK,
         {{HAL, MIX}, {HAL, SW}, {REF, MIX}}},
        {"pixel shader below 1.0 skips the HAL device",
         0xFFFE0101,
         0xFFFF00FF,
         {{HAL, HW}},
         E_FAIL,
         {{REF, HW}, {REF, MIX}, {REF, SW}}},
        {"pixel shader exactly 1.0 keeps the HAL device",
         0xFFFE0101,
         0xFFFF0100,
         {{HAL, HW}},
         S_OK,
         {{HAL, HW}}},
        {"neither shader", 0, 0, {}, E_FAIL, {{REF, MIX}, {REF, SW}}},
        // The comparison is unsigned: a version token with the top bit clear is far below.
        {"a pixel shader token without the ps marker",
         0xFFFE0101,
         0x7FFF0101,
         {},
         E_FAIL,
         {{REF, HW}, {REF, MIX}, {REF, SW}}},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fake per case keeps the attempts apart. g_fake points at this local only for the
        // current pass and must be set again before InitDevice runs next.
        FakeDirect3D f;
        f.vertexShaderVersion = c.vs;
        f.pixelShaderVersion = c.ps;
        f.creatable = c.creatable;
        g_fake = &f;
        // Cleared so that a device from the previous case cannot be taken for this one's result.
        g_device = nullptr;
        EXPECT_EQ(InitDevice(window), c.result);
        EXPECT_EQ(f.attempts, c.attempts);
        EXPECT_EQ(g_d3d, &f); // the Direct3D object exists either way
        EXPECT_EQ(g_device, c.result == S_OK ? f.device : nullptr);
    }
}

TEST_F(InitDeviceTest, NoDirect3DShowsTheMessageAndFails) {
    g_fake = nullptr;
    EXPECT_EQ(InitDevice(window), E_FAIL);
    // Stops the test here when no box was recorded, since the lines below index the first one.
    ASSERT_EQ(g_boxes.size(), 1u);
    // Compared byte by byte. The escapes keep the expected text independent of the encoding this
    // source is saved in.
    EXPECT_EQ(g_boxes[0].text,
              "Direct3D \x82\xcc\x8d\xec\x90\xac\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc\x82\xb5"
              "\x82\xbd\x81\x42");
    EXPECT_EQ(g_boxes[0].caption, "Brandwake");
    EXPECT_EQ(g_boxes[0].type, UINT(MB_ICONERROR));
    EXPECT_EQ(g_d3d, nullptr);
    EXPECT_EQ(g_device, nullptr);
}

TEST_F(InitDeviceTest, NoDisplayModeFailsSilentlyBeforeAnyAttempt) {
    fake.displayModeFails = true;
    // The first combination would succeed, so the failure can only come from the display mode.
    fake.creatable = {{HAL, HW}};
    EXPECT_EQ(InitDevice(window), E_FAIL);
    EXPECT_TRUE(fake.attempts.empty());
    EXPECT_TRUE(g_boxes.empty());
    EXPECT_EQ(g_d3d, &fake);
    EXPECT_EQ(g_device, nullptr);
}

TEST_F(InitDeviceTest, UnreadableCapabilitiesStartWithTheSafestCombination) {
    // The fake then fills the structure with 0xFF, and versions read from it would pass both
    // thresholds and start the search at HAL hardware. Getting REF mixed first shows that the
    // contents were ignored, with the same start as for an adapter that has neither shader.
    fake.capsFail = true;
    fake.creatable = {{REF, MIX}};
    EXPECT_EQ(InitDevice(window), S_OK);
    EXPECT_EQ(fake.attempts, (std::vector<Attempt>{{REF, MIX}}));
    // The format test still names a real adapter and device type.
    EXPECT_EQ(fake.checkAdapter, 0u);
    // The query names HAL although the device is created as REF. An adapter number taken from the
    // 0xFF bytes would fail the check above.
    EXPECT_EQ(fake.checkType, HAL);
}

} // namespace
