// The program in a real window on an Xvfb server of its own, driven with xdotool as a user
// would: a left click marks the map under the cursor, the space bar clears the mark, a right
// drag orbits the view, the wheel zooms, and closing the window ends the program with 0.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "SceneHarness.h"

namespace {

const std::string kBin = BW_BIN_DIR;

bool HaveTool(const char* name) {
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

void Sleep(double seconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(int(seconds * 1000)));
}

class Window : public ::testing::Test {
  protected:
    void SetUp() override {
        struct stat st;
        if (::stat((kBin + "/brandwake").c_str(), &st) != 0)
            GTEST_SKIP() << "no program in " << kBin;
        for (const char* tool : {"Xvfb", "xdotool"})
            if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
        StartServer();
        ASSERT_NE(display, nullptr) << "could not start Xvfb";
        StartProgram();
        ASSERT_NE(window, 0u) << "no window appeared";
    }
    void TearDown() override {
        if (program > 0) {
            ::kill(program, SIGKILL);
            ::waitpid(program, nullptr, 0);
        }
        if (display) XCloseDisplay(display);
        if (server > 0) {
            ::kill(server, SIGTERM);
            ::waitpid(server, nullptr, 0);
        }
    }

    // The server picks its own display number and writes it once it accepts connections, so
    // no other test (of this tree or another) can be on the same number and nobody connects
    // too early; -noreset keeps it from refusing clients while it resets after the last one
    // has left. The same start as the shell window tests'.
    void StartServer() {
        int numberPipe[2];
        if (::pipe2(numberPipe, O_CLOEXEC) != 0) return;
        server = ::fork();
        if (server == 0) {
            ::fcntl(numberPipe[1], F_SETFD, 0);
            std::freopen("/dev/null", "w", stderr);
            const std::string fd = std::to_string(numberPipe[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24",
                     "-nolisten", "tcp", "-noreset", (char*)nullptr);
            ::_exit(127);
        }
        ::close(numberPipe[1]);
        std::string number;
        bool complete = false;
        // The pipe ends without a number when the server cannot start.
        pollfd ready{numberPipe[0], POLLIN, 0};
        while (server > 0 && !complete && ::poll(&ready, 1, 30000) > 0) {
            char c;
            if (::read(numberPipe[0], &c, 1) != 1) break;
            if (c == '\n')
                complete = !number.empty();
            else
                number += c;
        }
        ::close(numberPipe[0]);
        if (complete) {
            displayName = ":" + number;
            display = XOpenDisplay(displayName.c_str());
        }
        if (display == nullptr && server > 0) {
            ::kill(server, SIGTERM);
            ::waitpid(server, nullptr, 0);
            server = -1;
        }
    }

    void StartProgram() {
        program = ::fork();
        if (program == 0) {
            ::setenv("DISPLAY", displayName.c_str(), 1);
            ::setenv("SDL_VIDEODRIVER", "x11", 1);
            if (::chdir(kBin.c_str()) != 0) ::_exit(127);
            std::freopen("/dev/null", "w", stdout);
            ::execl((kBin + "/brandwake").c_str(), "brandwake", "--step-ms", "16", (char*)nullptr);
            ::_exit(127);
        }
        // The program compiles its shaders before it shows the window, which takes long on a
        // loaded machine. SDL may replace the first window it maps with another: the window is
        // the one still found after a pause.
        unsigned long seen = 0;
        for (int i = 0; i < 600 && window == 0; ++i) {
            Sleep(0.1);
            const std::string found = Xdo("search --onlyvisible --name '^Brandwake - '");
            const size_t last = found.find_last_of("0123456789");
            const size_t first = found.find_last_not_of("0123456789", last);
            const unsigned long id =
                last == std::string::npos
                    ? 0
                    : std::strtoul(found.c_str() + (first == std::string::npos ? 0 : first + 1),
                                   nullptr, 10);
            if (id != 0 && id == seen) window = id;
            seen = id;
            if (::waitpid(program, nullptr, WNOHANG) == program) {
                program = -1;
                break;
            }
        }
        Sleep(1.0); // let the first frames reach the window
    }

    std::string Xdo(const std::string& args) {
        const std::string command = "DISPLAY=" + displayName + " xdotool " + args + " 2>/dev/null";
        std::string out;
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char buf[256];
            while (std::fgets(buf, sizeof buf, p))
                out += buf;
            ::pclose(p);
        }
        return out;
    }

    Pixels Grab() {
        Pixels p;
        XSync(display, False);
        XImage* img = XGetImage(display, window, 0, 0, 512, 512, AllPlanes, ZPixmap);
        if (img == nullptr) return p;
        p.width = p.height = 512;
        p.argb.resize(512 * 512);
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 512; ++x)
                p.argb[y * 512 + x] = uint32_t(XGetPixel(img, x, y)) & 0xFFFFFF;
        XDestroyImage(img);
        return p;
    }

    // Sends the window manager's close request, as a close box would.
    void Close() {
        Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
        Atom remove = XInternAtom(display, "WM_DELETE_WINDOW", False);
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window;
        e.xclient.message_type = protocols;
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(remove);
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &e);
        XFlush(display);
    }

    // Exit code, or -1 when the program is still running after the wait.
    int WaitForExit(double seconds) {
        for (int i = 0; i < int(seconds * 10); ++i) {
            int status = 0;
            if (::waitpid(program, &status, WNOHANG) == program) {
                program = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
            }
            Sleep(0.1);
        }
        return -1;
    }

    std::string displayName;
    Display* display = nullptr;
    pid_t server = -1, program = -1;
    unsigned long window = 0;
};

// Mean absolute channel difference inside a box, and the share of pixels of the whole window
// that changed by more than 40 in some channel.
double BoxDifference(const Pixels& a, const Pixels& b, int cx, int cy, int half) {
    double sum = 0;
    int n = 0;
    for (int y = std::max(0, cy - half); y < std::min(512, cy + half); ++y)
        for (int x = std::max(0, cx - half); x < std::min(512, cx + half); ++x, ++n)
            for (int s = 0; s < 24; s += 8)
                sum += std::abs(int((a.At(x, y) >> s) & 0xFF) - int((b.At(x, y) >> s) & 0xFF));
    return n ? sum / (3.0 * n) : 0;
}
// Flame-coloured pixels (red to orange, unlike the grass, sand and sky) inside a box.
int FlamePixels(const Pixels& p, int cx, int cy, int half) {
    int n = 0;
    for (int y = std::max(0, cy - half); y < std::min(512, cy + half); ++y)
        for (int x = std::max(0, cx - half); x < std::min(512, cx + half); ++x) {
            const int r = (p.At(x, y) >> 16) & 0xFF, g = (p.At(x, y) >> 8) & 0xFF,
                      b = p.At(x, y) & 0xFF;
            n += r >= 170 && r - b >= 100 && g * 100 <= r * 85;
        }
    return n;
}
double ChangedShare(const Pixels& a, const Pixels& b) {
    int changed = 0;
    for (size_t i = 0; i < a.argb.size(); ++i)
        for (int s = 0; s < 24; s += 8)
            if (std::abs(int((a.argb[i] >> s) & 0xFF) - int((b.argb[i] >> s) & 0xFF)) > 40) {
                ++changed;
                break;
            }
    return double(changed) / a.argb.size();
}

TEST_F(Window, ClickMarksSpaceClearsDragOrbitsWheelZoomsCloseExits) {
    // Over the map, below the centre of the view.
    const int cx = 300, cy = 360;
    Xdo("mousemove --window " + std::to_string(window) + " " + std::to_string(cx) + " " +
        std::to_string(cy));
    Sleep(0.5);
    const Pixels before = Grab();
    ASSERT_EQ(before.width, 512);

    Xdo("click --window " + std::to_string(window) + " 1");
    // The shot flies 5 units per (fixed-clock) second, straight away from the eye, so its
    // globe covers the cursor until it reaches the ground; then flames rise from the mark.
    Pixels marked;
    int flames = 0;
    for (int i = 0, steady = 0; i < 100 && steady < 3; ++i) {
        Sleep(0.3);
        marked = Grab();
        flames = FlamePixels(marked, cx, cy, 40);
        steady = flames >= 15 ? steady + 1 : 0;
    }
    EXPECT_GE(flames, 15) << "no burning mark appeared under the cursor";
    EXPECT_EQ(FlamePixels(before, cx, cy, 40), 0);

    Xdo("key --window " + std::to_string(window) + " space");
    Sleep(1.0);
    const Pixels cleared = Grab();
    EXPECT_EQ(FlamePixels(cleared, cx, cy, 40), 0) << "the space bar left the flames";
    EXPECT_LT(BoxDifference(before, cleared, cx, cy + 16, 24), 4.0)
        << "the space bar left the mark";

    const std::string w = std::to_string(window);
    Xdo("mousemove --window " + w + " 256 200 mousedown 3");
    for (int y = 210; y <= 320; y += 10) {
        Xdo("mousemove --window " + w + " " + std::to_string(256 + (y - 200)) + " " +
            std::to_string(y));
        Sleep(0.05);
    }
    Xdo("mouseup 3");
    Sleep(0.8);
    const Pixels orbited = Grab();
    EXPECT_GT(ChangedShare(cleared, orbited), 0.25) << "the right drag did not orbit the view";

    for (int i = 0; i < 8; ++i)
        Xdo("click --window " + w + " 5"); // towards the user: closer
    Sleep(0.8);
    const Pixels zoomed = Grab();
    EXPECT_GT(ChangedShare(orbited, zoomed), 0.15) << "the wheel did not zoom";

    Close();
    EXPECT_EQ(WaitForExit(10.0), 0);
}

} // namespace
