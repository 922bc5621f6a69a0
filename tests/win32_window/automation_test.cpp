// The automation options: the command line, the input script, what happens at every Present
// (captures, target dumps, the fixed clock, the closing), and the frame statistics.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <stb_image.h>

#include "automation.h"
#include "bw_platform.h"
#include "d3d8.h"
#include "user32_internal.h"

namespace fs = std::filesystem;
using namespace bw::automation;

namespace {

// Checks option parsing, script parsing, frame statistics and the work done at each Present by
// comparing exact values, error texts and written files. Parse puts a program name in front, so
// the tests list just the options. The Present tests first call Start, which installs the options
// and creates the window; each Present then ends one frame, Drain collects the messages waiting
// for the next one, and Finish gives the exit code. FakeSurface and FakeTexture supply known
// pixels without a Direct3D device.
bool Parse(std::vector<const char*> args, Options& o, std::string& error) {
    args.insert(args.begin(), "brandwake");
    return ParseOptions(int(args.size()), args.data(), o, error);
}

TEST(AutomationOptions, NoArgumentsMeansEverythingOff) {
    Options o;
    std::string error;
    ASSERT_TRUE(Parse({}, o, error));
    EXPECT_FALSE(o.headless);
    EXPECT_EQ(o.frames, 0);
    // Off is -1 here because 0 is a valid step; the frame and thread counts start at 1, so for
    // them 0 can mean not given.
    EXPECT_EQ(o.stepMs, -1);
    EXPECT_TRUE(o.script.empty());
    EXPECT_TRUE(o.captures.empty());
    EXPECT_EQ(o.dumpFrame, 0);
    EXPECT_EQ(o.threads, 0);
    EXPECT_FALSE(o.stats);
}

TEST(AutomationOptions, EveryOptionInBothSpellings) {
    Options o;
    std::string error;
    // An option takes its value either as the next argument or after an equals sign. The capture
    // of frame 30 together with --frames 30 also shows that the last frame itself may be captured.
    ASSERT_TRUE(Parse({"--headless", "--frames", "30", "--step-ms=16", "--capture", "3:a.png",
                       "--capture=30:dir/b.png", "--dump-targets", "5:targets", "--threads", "2",
                       "--stats"},
                      o, error))
        << error;
    EXPECT_TRUE(o.headless);
    EXPECT_EQ(o.frames, 30);
    EXPECT_EQ(o.stepMs, 16);
    // Checked with ASSERT because the lines below index both entries.
    ASSERT_EQ(o.captures.size(), 2u);
    EXPECT_EQ(o.captures[0].frame, 3);
    EXPECT_EQ(o.captures[0].path, "a.png");
    EXPECT_EQ(o.captures[1].frame, 30);
    EXPECT_EQ(o.captures[1].path, "dir/b.png");
    EXPECT_EQ(o.dumpFrame, 5);
    EXPECT_EQ(o.dumpDir, "targets");
    EXPECT_EQ(o.threads, 2);
    EXPECT_TRUE(o.stats);
}

TEST(AutomationOptions, BadCommandLinesSayWhatIsWrong) {
    struct Case {
        std::vector<const char*> args;
        const char* error;
    };
    // The values sit at the edges of what is accepted: 0 is just below the first frame, 3x starts
    // like a number, and 99999999999 does not fit a 32-bit int. The capture of frame 3 is well
    // formed and fails just because --frames 2 ends the run before it.
    const Case cases[] = {
        {{"--fullscreen"}, "unknown option '--fullscreen'"},
        {{"map.x"}, "unknown option 'map.x'"},
        {{"--frames"}, "--frames needs a value"},
        {{"--frames", "0"}, "--frames needs a frame count of at least 1, not '0'"},
        {{"--frames", "3x"}, "--frames needs a frame count of at least 1, not '3x'"},
        {{"--frames", "99999999999"},
         "--frames needs a frame count of at least 1, not '99999999999'"},
        {{"--step-ms", "-1"}, "--step-ms needs milliseconds from 0 to 1000000, not '-1'"},
        {{"--threads", "0"}, "--threads needs a thread count from 1 to 1024, not '0'"},
        {{"--capture", "a.png"}, "--capture needs FRAME:PATH with a frame from 1, not 'a.png'"},
        {{"--capture", "0:a.png"}, "--capture needs FRAME:PATH with a frame from 1, not '0:a.png'"},
        {{"--capture", "3:"}, "--capture needs FRAME:PATH with a frame from 1, not '3:'"},
        {{"--frames", "2", "--capture", "3:a.png"},
         "--capture 3:a.png comes after the last frame (--frames 2)"},
        {{"--dump-targets", "1:a", "--dump-targets", "2:b"}, "--dump-targets may be given once"},
        {{"--headless=yes"}, "--headless takes no value"},
        {{"--input", "/nonexistent/script.txt"},
         "cannot read input script '/nonexistent/script.txt': No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        Options o;
        std::string error;
        EXPECT_FALSE(Parse(c.args, o, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(AutomationScript, TheExampleLinesBecomeTheseMessages) {
    // The text also holds a comment line, an empty line, a comment after a message and a line
    // ending in \r\n, none of which may yield a message or an error.
    const char* text = "# a comment line\n"
                       "10 mousemove 300 200\n"
                       "11 lbuttondown\n"
                       "\n"
                       "20 rbuttondown 100 100\n"
                       "21 mousemove 140 100 rbutton   # dragging\n"
                       "22 rbuttonup\r\n"
                       "30 wheel -120\n"
                       "40 keydown space\n"
                       "41 keydown space repeat\n"
                       "42 keyup a\n"
                       "50 close\n"
                       "5 mousemove -20 -30 lbutton shift\n";
    std::vector<ScriptedMessage> s;
    std::string error;
    ASSERT_TRUE(ParseScript(text, "script", s, error)) << error;
    struct Want {
        int frame;
        UINT message;
        WPARAM wparam;
        DWORD lparam;
    };
    // A position packs X into the low word and Y into the high word: -20 is 0xFFEC and -30 is
    // 0xFFE2, giving 0xFFE2FFEC. The wheel delta goes into the high word of wparam. For keys the
    // low word is the repeat count 1; bit 30 says the key was already down, and a release sets bit
    // 31 as well, hence 0x40000001 and 0xC0000001.
    const Want want[] = {
        // Sorted by frame; the line for frame 5 came last in the file.
        {5, WM_MOUSEMOVE, MK_LBUTTON | MK_SHIFT, 0xFFE2FFECu},
        {10, WM_MOUSEMOVE, 0, MAKELPARAM(300, 200)},
        // A press without coordinates happens where the last move (in file order) left the
        // cursor.
        {11, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(300, 200)},
        {20, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(100, 100)},
        {21, WM_MOUSEMOVE, MK_RBUTTON, MAKELPARAM(140, 100)},
        {22, WM_RBUTTONUP, 0, MAKELPARAM(140, 100)},
        {30, WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(-120)), MAKELPARAM(140, 100)},
        {40, WM_KEYDOWN, VK_SPACE, 1u},
        {41, WM_KEYDOWN, VK_SPACE, 0x40000001u},
        {42, WM_KEYUP, 'A', 0xC0000001u},
        {50, WM_CLOSE, 0, 0},
    };
    // The loop indexes both lists with one counter, so a difference in length has to end the test
    // here.
    ASSERT_EQ(s.size(), std::size(want));
    for (size_t i = 0; i < s.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s[i].frame, want[i].frame);
        EXPECT_EQ(s[i].message, want[i].message);
        EXPECT_EQ(s[i].wparam, want[i].wparam);
        // LPARAM can be wider than 32 bits, so just the low 32 bits, which hold the packed values,
        // are compared.
        EXPECT_EQ(DWORD(s[i].lparam), want[i].lparam);
    }
}

TEST(AutomationScript, BadLinesNameTheFileAndLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"0 close\n", "in.txt:1: '0' is not a frame number (frames count from 1)"},
        {"\n\nx close\n", "in.txt:3: 'x' is not a frame number (frames count from 1)"},
        {"3\n", "in.txt:1: a message name must follow the frame number"},
        {"3 jump\n", "in.txt:1: unknown message 'jump'"},
        {"3 mousemove 10\n", "in.txt:1: mousemove needs X and Y (client pixels)"},
        {"3 mousemove 10 99999\n", "in.txt:1: mousemove needs X and Y (client pixels)"},
        {"3 mousemove 1 2 xbutton\n", "in.txt:1: unknown button or key state 'xbutton'"},
        {"3 lbuttondown 5\n", "in.txt:1: lbuttondown takes no arguments or X and Y"},
        {"3 wheel\n", "in.txt:1: wheel needs one delta (120 per notch)"},
        {"3 keydown\n", "in.txt:1: keydown needs a key (space, a, 7, f5, escape, 0x20 ...)"},
        {"3 keydown nokey\n", "in.txt:1: keydown needs a key (space, a, 7, f5, escape, 0x20 ...)"},
        {"3 keydown a twice\n", "in.txt:1: only 'repeat' may follow the key"},
        {"3 close now\n", "in.txt:1: close takes no arguments"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<ScriptedMessage> s;
        std::string error;
        EXPECT_FALSE(ParseScript(c.text, "in.txt", s, error));
        EXPECT_EQ(error, c.error);
    }
}

// A script is read whole before the run starts: what cannot be a script is refused at once
// instead of being read until the memory runs out.
TEST(AutomationScript, OverlongLinesAndEndlessFilesAreRefused) {
    // "1 close #" has 9 characters, so 1024 - 9 more make exactly 1024, the longest line accepted;
    // the newline is not counted.
    const std::string longest = "1 close #" + std::string(1024 - 9, 'x') + "\n";
    // Here 9 + 1016 = 1025 characters, one too many, on the second line so that the reported line
    // number is tested as well.
    const std::string tooLong = "1 close\n2 close #" + std::string(1024 - 8, 'x') + "\n";
    struct Case {
        std::string text;
        const char* error; // empty: accepted
    };
    // The second case ends the longest line with \r\n, which shows that the carriage return does
    // not count towards the limit. The last one is a megabyte of null characters without a
    // newline: they do not end the text early, and the line limit refuses it.
    const Case cases[] = {
        {longest, ""},
        {longest.substr(0, longest.size() - 1) + "\r\n", ""},
        {tooLong, "in.txt:2: the line is longer than 1024 characters"},
        {std::string(1 << 20, '\0'), "in.txt:1: the line is longer than 1024 characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        std::vector<ScriptedMessage> s;
        std::string error;
        EXPECT_EQ(ParseScript(c.text, "in.txt", s, error), *c.error == '\0');
        EXPECT_EQ(error, c.error);
    }

    Options o;
    std::string error;
    // This device never reaches an end and has no useful file size, so the limit has to act on the
    // bytes as they are read.
    EXPECT_FALSE(Parse({"--input", "/dev/zero"}, o, error));
    EXPECT_EQ(error, "input script '/dev/zero' is larger than 16 MiB");

    // The size bound itself: a file of exactly 16 MiB is a script, one byte more is not.
    const fs::path file =
        fs::temp_directory_path() / ("bw_automation_" + std::to_string(getpid()) + "_limit.txt");
    {
        // 1 + 1022 + 1 = 1024 bytes a line, and 16 * 1024 such lines make exactly 16 MiB. Each
        // line keeps within the line limit, so the file size alone decides.
        const std::string line = "#" + std::string(1022, 'x') + "\n";
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (int i = 0; i < 16 * 1024; ++i)
            std::fwrite(line.data(), 1, line.size(), f);
        // Closing flushes the buffered bytes; before that the size on disk could be too small.
        ASSERT_EQ(std::fclose(f), 0);
    }
    ASSERT_EQ(fs::file_size(file), uintmax_t(16) << 20);
    EXPECT_TRUE(Parse({"--input", file.c_str()}, o, error)) << error;
    {
        // Opened for appending, so the one byte added makes the file 16 MiB + 1. Being a newline,
        // it breaks no other rule of the script.
        FILE* f = std::fopen(file.c_str(), "ab");
        ASSERT_NE(f, nullptr);
        std::fputc('\n', f);
        ASSERT_EQ(std::fclose(f), 0);
    }
    EXPECT_FALSE(Parse({"--input", file.c_str()}, o, error));
    EXPECT_EQ(error, "input script '" + file.string() + "' is larger than 16 MiB");
    fs::remove(file);
}

TEST(AutomationStats, MedianAndNearestRankP95) {
    // No frames at all is a valid input and must give a count of zero.
    FrameStats none = ComputeStats({});
    EXPECT_EQ(none.frames, 0);
    // Sorted this is 1, 3, 5. The median is the middle value 3, and the nearest rank for 95% is
    // 0.95 * 3 = 2.85 rounded up to 3, so the third value, 5.
    FrameStats odd = ComputeStats({5, 1, 3});
    EXPECT_EQ(odd.frames, 3);
    EXPECT_EQ(odd.medianMs, 3);
    EXPECT_EQ(odd.p95Ms, 5);
    std::vector<double> hundred;
    // Filled in falling order so that the result depends on sorting. The median of an even count
    // is the mean of the middle two, (50 + 51) / 2 = 50.5, and rank 95 of 100 is the value 95.
    for (int i = 100; i >= 1; --i)
        hundred.push_back(i);
    FrameStats h = ComputeStats(hundred);
    EXPECT_EQ(h.medianMs, 50.5);
    EXPECT_EQ(h.p95Ms, 95);
}

// ---- At every Present ------------------------------------------------------------------------

// A lockable 32-bit surface with the rows of pixels the test gives it.
class FakeSurface : public IDirect3DSurface8 {
  public:
    // px must hold w * h values, row by row from the top; the size is not checked here.
    FakeSurface(int w, int h, D3DFORMAT f, std::vector<uint32_t> px)
        : width(w), height(h), format(f), pixels(std::move(px)) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // References are not counted: the tests own these objects as local variables, so Release must
    // not delete them.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    // Calls that have no meaning for the fake return an error, so code that came to depend on one
    // would see a failure and not made-up data.
    HRESULT GetDevice(IDirect3DDevice8**) override { return D3DERR_INVALIDCALL; }
    HRESULT SetPrivateData(REFGUID, const void*, DWORD, DWORD) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT GetPrivateData(REFGUID, void*, DWORD*) override { return D3DERR_INVALIDCALL; }
    HRESULT FreePrivateData(REFGUID) override { return D3DERR_INVALIDCALL; }
    HRESULT GetContainer(REFIID, void**) override { return D3DERR_INVALIDCALL; }
    // Everything but the format and the size is zero, so code under test can rely on those three
    // values alone.
    HRESULT GetDesc(D3DSURFACE_DESC* d) override {
        *d = D3DSURFACE_DESC{};
        d->Format = format;
        d->Width = UINT(width);
        d->Height = UINT(height);
        return D3D_OK;
    }
    // The rectangle and the flags are ignored and the whole surface is handed out. A second lock
    // without an unlock in between fails, which exposes a caller that forgets to unlock.
    HRESULT LockRect(D3DLOCKED_RECT* lr, const RECT*, DWORD) override {
        if (locked) return D3DERR_INVALIDCALL;
        locked = true;
        // The pitch is in bytes, 4 for each pixel with no padding: a surface 3 pixels wide has a
        // pitch of 12.
        lr->Pitch = width * 4;
        lr->pBits = pixels.data();
        return D3D_OK;
    }
    HRESULT UnlockRect() override {
        locked = false;
        return D3D_OK;
    }
    int width, height;
    D3DFORMAT format;
    std::vector<uint32_t> pixels;
    // Public like the other fields, so that a test can check after a capture that the lock was
    // given back.
    bool locked = false;
};

class FakeTexture : public IDirect3DTexture8 {
  public:
    // Keeps a reference and no copy, so the surface has to outlive the texture.
    explicit FakeTexture(FakeSurface& s) : level0(s) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetDevice(IDirect3DDevice8**) override { return D3DERR_INVALIDCALL; }
    HRESULT SetPrivateData(REFGUID, const void*, DWORD, DWORD) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT GetPrivateData(REFGUID, void*, DWORD*) override { return D3DERR_INVALIDCALL; }
    HRESULT FreePrivateData(REFGUID) override { return D3DERR_INVALIDCALL; }
    DWORD SetPriority(DWORD) override { return 0; }
    DWORD GetPriority() override { return 0; }
    void PreLoad() override {}
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
    DWORD SetLOD(DWORD) override { return 0; }
    DWORD GetLOD() override { return 0; }
    DWORD GetLevelCount() override { return 1; }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* d) override {
        return level == 0 ? level0.GetDesc(d) : D3DERR_INVALIDCALL;
    }
    // Refused, which leaves locking the texture itself as the way to its pixels.
    HRESULT GetSurfaceLevel(UINT, IDirect3DSurface8**) override { return D3DERR_INVALIDCALL; }
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* lr, const RECT* r, DWORD f) override {
        // The texture has a single level; other levels fail as they would on a texture without
        // them.
        return level == 0 ? level0.LockRect(lr, r, f) : D3DERR_INVALIDCALL;
    }
    HRESULT UnlockRect(UINT) override { return level0.UnlockRect(); }
    HRESULT AddDirtyRect(const RECT*) override { return D3D_OK; }
    FakeSurface& level0;
};

LRESULT CALLBACK NullProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    return DefWindowProcA(h, m, w, l);
}

// Each test gets a folder for its output and, once it calls Start, a headless window. Tests of
// plain file writing can leave out Start, in which case window stays null.
class PresentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process number and the test's name keep tests that run at the same time out of each
        // other's folders.
        dir = fs::temp_directory_path() /
              ("bw_automation_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process number may have left, since some tests
        // check that a file does not exist yet.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        MSG m;
        // Takes the remaining messages off the queue without dispatching them, so that they do not
        // turn up in the next test.
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
        if (window) DestroyWindow(window);
        fs::remove_all(dir);
    }
    // o is a copy, so forcing headless does not alter the caller's options. Install comes before
    // the window is created, so the options are already in force at that point.
    void Start(Options o) {
        o.headless = true;
        Install(o);
        WNDCLASSA wc{};
        wc.lpfnWndProc = NullProc;
        wc.lpszClassName = "PresentTest";
        RegisterClassA(&wc);
        window = CreateWindowExA(0, "PresentTest", "", WS_POPUP, 0, 0, 512, 512, nullptr, nullptr,
                                 nullptr, nullptr);
        // A failed ASSERT leaves just this helper and not the calling test, which would go on with
        // a null window.
        ASSERT_NE(window, nullptr);
    }
    // Ends one frame. By default it passes no back buffer and no render targets, which is enough
    // for tests of messages, clock and statistics. The array behind renderTargets belongs to the
    // parameter rts and lasts until this call returns.
    void Present(IDirect3DSurface8* back = nullptr, std::vector<IDirect3DTexture8*> rts = {}) {
        BwPresentInfo info{};
        info.window = window;
        info.backBuffer = back;
        info.renderTargets = rts.data();
        info.renderTargetCount = int(rts.size());
        // Taken right before the call, so the measured frame times are close to zero and tests can
        // check their bounds but no exact values.
        info.frameStartNs = BwNowNs();
        BwOnPresent(info);
    }
    // Removes the waiting messages and returns their numbers in order. They are not dispatched, so
    // a WM_CLOSE is seen here without reaching the window procedure, whose default handling would
    // destroy the window.
    std::vector<UINT> Drain() {
        std::vector<UINT> out;
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
            out.push_back(m.message);
        return out;
    }
    fs::path dir;
    HWND window = nullptr;
};

TEST_F(PresentTest, ScriptedMessagesArriveBeforeTheirFrame) {
    Options o;
    std::string error;
    // Messages for a frame have to be waiting before that frame is rendered: those for frame 1
    // after Start, and those for frame n after Present number n - 1.
    ASSERT_TRUE(
        ParseScript("1 keydown a\n1 keydown b\n2 mousemove 1 1\n4 close\n", "s", o.script, error));
    Start(o);
    // Before frame 1 is rendered: frame 1's messages, in file order.
    EXPECT_EQ(Drain(), (std::vector<UINT>{WM_KEYDOWN, WM_KEYDOWN}));
    Present(); // frame 1
    EXPECT_EQ(Drain(), (std::vector<UINT>{WM_MOUSEMOVE}));
    Present(); // frame 2
    EXPECT_TRUE(Drain().empty());
    Present(); // frame 3
    EXPECT_EQ(Drain(), (std::vector<UINT>{WM_CLOSE}));
    // Three frames were presented although the message for frame 4 has arrived, as it is delivered
    // ahead of its frame.
    EXPECT_EQ(FramesPresented(), 3);
}

TEST_F(PresentTest, FramesOptionClosesTheWindowAfterTheLastFrame) {
    Options o;
    o.frames = 2;
    Start(o);
    Present();
    EXPECT_TRUE(Drain().empty());
    Present();
    MSG m;
    // Read directly and not through Drain, because the window the message is addressed to matters
    // here and Drain keeps just the message numbers.
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_CLOSE));
    EXPECT_EQ(m.hwnd, window);
}

TEST_F(PresentTest, FixedClockStartsAtZeroAndStepsPerPresent) {
    Options o;
    o.stepMs = 16;
    Start(o);
    EXPECT_EQ(timeGetTime(), 0u);
    // The second read shows that asking for the time does not advance the fixed clock; a Present
    // does.
    EXPECT_EQ(timeGetTime(), 0u);
    Present();
    EXPECT_EQ(timeGetTime(), 16u);
    Present();
    EXPECT_EQ(timeGetTime(), 32u);
}

TEST_F(PresentTest, RealClockMovesOnItsOwn) {
    // The default options leave stepMs at -1, so no fixed clock is installed.
    Start(Options());
    DWORD a = timeGetTime();
    usleep(20000);
    DWORD b = timeGetTime();
    // The lower bound is a little under the 20 ms slept, to allow for a coarse clock; the upper
    // one is wide for a busy machine. Unsigned subtraction stays right even if the counter wraps
    // between the two reads.
    EXPECT_GE(b - a, 15u);
    EXPECT_LT(b - a, 5000u);
}

TEST_F(PresentTest, CaptureWritesTheBackBufferOpaque) {
    Options o;
    o.captures.push_back({2, (dir / "frame2.png").string()});
    Start(o);
    // X8R8G8B8 with garbage in the X byte, and A8R8G8B8 with a transparent pixel.
    FakeSurface back(3, 2, D3DFMT_A8R8G8B8,
                     {0x00FF0000, 0x1200FF00, 0xFF0000FF, 0x80FFFFFF, 0x00000000, 0xFF102030});
    Present(&back);
    // The capture is set for frame 2, so nothing may be written after the first Present.
    EXPECT_FALSE(fs::exists(dir / "frame2.png"));
    Present(&back);
    int w, h, n;
    // The 4 asks for four channels whatever the file holds, so the comparison below can count on
    // RGBA.
    unsigned char* px = stbi_load((dir / "frame2.png").c_str(), &w, &h, &n, 4);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    // Pixels are stored as 0xAARRGGBB and come back as R, G, B, A with alpha forced to 255:
    // 0x80FFFFFF becomes 255, 255, 255, 255 and 0xFF102030 becomes 16, 32, 48, 255.
    const unsigned char want[] = {255, 0,   0,   255, 0, 255, 0, 255, 0,  0,  255, 255,
                                  255, 255, 255, 255, 0, 0,   0, 255, 16, 32, 48,  255};
    // 3 * 2 pixels of 4 bytes make 24.
    EXPECT_EQ(std::vector<unsigned char>(px, px + 24), std::vector<unsigned char>(want, want + 24));
    stbi_image_free(px);
    EXPECT_FALSE(back.locked);
    EXPECT_EQ(Finish(0), 0);
}

TEST_F(PresentTest, DumpWritesEveryTargetInCreationOrderWithItsAlpha) {
    Options o;
    o.dumpFrame = 1;
    // Neither folder exists yet, so the dump has to create both levels. A capture, in contrast,
    // fails when its folder is missing.
    o.dumpDir = (dir / "new" / "targets").string();
    Start(o);
    FakeSurface a(1, 1, D3DFMT_A8R8G8B8, {0x40102030});
    FakeSurface b(2, 1, D3DFMT_X8R8G8B8, {0x00FFFFFF, 0x00000000});
    FakeTexture ta(a), tb(b);
    // The position in this list gives the file name: ta becomes rt00.png and tb becomes rt01.png.
    Present(nullptr, {&ta, &tb});
    int w, h, n;
    unsigned char* p0 = stbi_load((dir / "new/targets/rt00.png").c_str(), &w, &h, &n, 4);
    ASSERT_NE(p0, nullptr);
    EXPECT_EQ(w, 1);
    // Unlike a capture, a dump keeps the alpha of an A8R8G8B8 target: 0x40102030 has alpha 0x40
    // and red 0x10.
    EXPECT_EQ(p0[3], 0x40);
    EXPECT_EQ(p0[0], 0x10);
    stbi_image_free(p0);
    unsigned char* p1 = stbi_load((dir / "new/targets/rt01.png").c_str(), &w, &h, &n, 4);
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(w, 2);
    // X8R8G8B8 has no alpha, so its unused byte, 0 in both pixels, must be written as 255. Indexes
    // 3 and 7 are the alpha bytes of the first and the second pixel.
    EXPECT_EQ(p1[3], 255);
    EXPECT_EQ(p1[7], 255);
    stbi_image_free(p1);
}

TEST_F(PresentTest, OutputThatCannotBeWrittenIsAFailureNotASuccess) {
    Options o;
    // Two ways to miss an output: the folder of the first capture does not exist, and the second
    // waits for frame 5 while just one frame is presented.
    o.captures.push_back({1, (dir / "missing" / "x.png").string()});
    o.captures.push_back({5, (dir / "late.png").string()});
    Start(o);
    FakeSurface back(1, 1, D3DFMT_X8R8G8B8, {0});
    // Spans both Present and Finish, because a failed write and a frame that was not reached can
    // be reported at different moments.
    testing::internal::CaptureStderr();
    Present(&back);
    int code = Finish(0);
    std::string err = testing::internal::GetCapturedStderr();
    // The program ended with 0, but missing output turns that into 3.
    EXPECT_EQ(code, 3);
    EXPECT_NE(err.find("capture of frame 1"), std::string::npos) << err;
    EXPECT_NE(err.find("frame 5 was never rendered"), std::string::npos) << err;
    // The program's own failure code is kept.
    EXPECT_EQ(Finish(1), 1);
}

// Every write and the close are checked, and a file is never left cut off: what is found under
// the name afterwards is either the whole new file or what was there before.
TEST_F(PresentTest, WholeFilesOrAnErrorNeverAPartOfOne) {
    const std::vector<unsigned char> bytes(100000, 0x5a);
    const std::string old = "old contents";
    struct Case {
        std::string path;
        bool ok;
        const char* reason; // what the error ends with
        const char* before; // what the file holds beforehand, or null for no file
    };
    // The cases cover a new file, the replacement of an existing one, a device that accepts
    // everything, a device on which writing fails for lack of space, a missing folder, and a path
    // that is itself a folder.
    const Case cases[] = {
        {(dir / "new.png").string(), true, "", nullptr},
        {(dir / "old.png").string(), true, "", "x"},
        {"/dev/null", true, "", nullptr},
        {"/dev/full", false, "No space left on device", nullptr},
        {(dir / "missing" / "x.png").string(), false, "No such file or directory", nullptr},
        {dir.string(), false, "Is a directory", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.before) {
            FILE* f = std::fopen(c.path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fputs(old.c_str(), f);
            std::fclose(f);
        }
        // The number of entries may grow by one just when a write succeeds under a new name inside
        // dir. So new.png adds 1, while old.png, the devices and the failed writes add 0.
        const auto entriesBefore = std::distance(fs::directory_iterator(dir), {});
        std::string error;
        EXPECT_EQ(WriteWholeFile(c.path, bytes, &error), c.ok);
        if (c.ok) {
            EXPECT_EQ(error, "");
        } else {
            // The whole text is compared, so the error has to name the path asked for and not that
            // of a temporary file.
            EXPECT_EQ(error, "cannot write '" + c.path + "': " + c.reason);
        }
        // No temporary file stays behind, whatever happened.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}),
                  entriesBefore + (c.ok && !c.before && c.path.rfind(dir.string(), 0) == 0));
        // True for paths that start with the test's folder. /dev/null also succeeds but keeps
        // nothing, so it has no size to check.
        if (c.ok && c.path.rfind(dir.string(), 0) == 0) {
            EXPECT_EQ(fs::file_size(c.path), bytes.size());
            EXPECT_EQ(fs::status(c.path).permissions() & fs::perms::owner_read,
                      fs::perms::owner_read);
        }
    }
    // The devices are still devices: nothing was renamed over them.
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(PresentTest, CaptureToAFullDiskIsAFailure) {
    Options o;
    o.captures.push_back({1, "/dev/full"});
    Start(o);
    FakeSurface back(2, 2, D3DFMT_X8R8G8B8, {0, 1, 2, 3});
    testing::internal::CaptureStderr();
    Present(&back);
    const int code = Finish(0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 3);
    // The message nests two parts: which capture failed, then the reason as WriteWholeFile words
    // it. The error from the write thus has to travel up to the report unchanged.
    EXPECT_NE(err.find("capture of frame 1 to '/dev/full' failed: cannot write '/dev/full': No "
                       "space left on device"),
              std::string::npos)
        << err;
}

TEST_F(PresentTest, StatsLineAtFinish) {
    Options o;
    o.stats = true;
    Start(o);
    Present();
    Present();
    // Starts after both frames, so the line has to be printed by Finish and not during a Present.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Finish(0), 0);
    std::string out = testing::internal::GetCapturedStdout();
    int frames = 0;
    // Negative start values cannot pass for measured times.
    double median = -1, p95 = -1;
    ASSERT_EQ(
        std::sscanf(out.c_str(), "frames %d median_ms %lf p95_ms %lf", &frames, &median, &p95), 3)
        << out;
    EXPECT_EQ(frames, 2);
    EXPECT_GE(median, 0.0);
    // Holds for the two frames here: the median is the mean of both times, while rank 0.95 * 2 =
    // 1.9 rounds up to 2, the larger one.
    EXPECT_GE(p95, median);
    EXPECT_EQ(out.back(), '\n');
}

} // namespace
