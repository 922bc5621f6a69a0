/*
 * Brings up the window, the device and the effect for the scene tests, and helps them read
 * pictures back, compare them and run programs. Start lets StartOnce do the work on its first call
 * and repeats the stored outcome later, so WrapDevice and WithoutEffect count only when called
 * earlier. The globals below hold that single setup, and Device, AfterInit and DepthSurface merely
 * hand it out. Read copies a surface or texture into Pixels, which MatchesGolden writes as a
 * golden or passes to Similar for comparison.
 */
#include "SceneHarness.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include <stb_image.h>
#include <stb_image_write.h>

#include "app/App.h"
#include "platform/win32/automation.h"
#include "scene/Effect.h"

namespace SceneHarness {
namespace {

// Keeps its default values when WithoutEffect was called, since StartOnce then returns before
// reading any state.
StateAfterInit g_afterInit;
IDirect3DSurface8* g_ownDepth = nullptr;
IDirect3DDevice8* (*g_wrap)(IDirect3DDevice8*) = nullptr;
// What wrap returned, or g_device itself without a wrap; null until StartOnce has a device.
IDirect3DDevice8* g_effectDevice = nullptr;
bool g_withoutEffect = false;
bool g_started = false;
bool g_ok = false;
std::string g_why;

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool StartOnce(int threads, int stepMs) {
    const std::string bin = BW_BIN_DIR;
    // InitEffect ends the process when a program cannot be loaded: look before leaping.
    for (const char* name : {"cgc", "vs.cg", "ps.cg", "CollisionV.cg", "BurnV.cg", "BurnP.cg",
                             "BlackV.cg", "map.x", "sky.bmp", "earth.bmp", "fire.bmp"}) {
        if (!Exists(bin + "/" + name)) {
            g_why = "the program's folder " + bin + " has no " + name + " (build brandwake_all)";
            return false;
        }
    }
    // The folder stays current for the rest of the process, which is why tests can load "map.x" by
    // its bare name.
    if (::chdir(bin.c_str()) != 0) {
        g_why = "cannot enter " + bin;
        return false;
    }
    bw::automation::Options options;
    options.headless = true;
    options.stepMs = stepMs;
    options.threads = threads;
    bw::automation::Install(options);
    // A fixed seed makes rand() give the same sequence in every run, so pictures that depend on it
    // can be repeated.
    std::srand(0);

    WNDCLASSA wc{};
    wc.lpfnWndProc = MainWndProc;
    wc.lpszClassName = "BrandwakeTest";
    if (!RegisterClassA(&wc)) {
        g_why = "RegisterClassA failed";
        return false;
    }
    // The creation message places the camera as the program's window does.
    HWND window = CreateWindowExA(0, "BrandwakeTest", "Brandwake test", WS_CAPTION, 0, 0, 512, 512,
                                  nullptr, nullptr, nullptr, nullptr);
    if (window == nullptr) {
        g_why = "CreateWindowExA failed";
        return false;
    }
    if (FAILED(InitDevice(window)) || g_device == nullptr) {
        g_why = "InitDevice failed";
        return false;
    }
    // The automatic depth-stencil surface, before the effect binds anything else.
    IDirect3DSurface8* ownDepth = nullptr;
    g_device->GetDepthStencilSurface(&ownDepth);
    // Chosen before InitEffect, so that a wrapping device also sees the calls made during setup.
    g_effectDevice = g_wrap != nullptr ? g_wrap(g_device) : g_device;
    if (g_withoutEffect) {
        g_ownDepth = ownDepth;
        return true;
    }
    if (FAILED(InitEffect(g_effectDevice))) {
        g_why = "InitEffect failed";
        return false;
    }
    IDirect3DSurface8* target = nullptr;
    IDirect3DSurface8* depth = nullptr;
    // These reads go to g_device directly, so a wrapping device does not count them as calls of
    // the effect.
    g_device->GetRenderTarget(&target);
    g_device->GetDepthStencilSurface(&depth); // the one bound now
    g_afterInit.renderTargetIsBackBuffer = target != nullptr && target == g_backBuffer;
    g_afterInit.depthIsTheDevicesDepth = depth != nullptr && depth == ownDepth;
    // Both getters added a reference. The pointers were needed only for the comparisons above,
    // whereas ownDepth keeps its reference.
    for (IDirect3DSurface8* s : {target, depth})
        if (s) s->Release();
    g_ownDepth = ownDepth; // kept for the whole run
    g_device->GetRenderState(D3DRS_ZENABLE, &g_afterInit.zEnable);
    g_device->GetRenderState(D3DRS_LIGHTING, &g_afterInit.lighting);
    g_device->GetRenderState(D3DRS_ALPHABLENDENABLE, &g_afterInit.alphaBlend);
    g_device->GetRenderState(D3DRS_SRCBLEND, &g_afterInit.srcBlend);
    g_device->GetRenderState(D3DRS_DESTBLEND, &g_afterInit.destBlend);
    return true;
}

} // namespace

// Only the first call's threads and stepMs take effect. The reason is written to why on failure
// alone, and why may be null.
bool Start(std::string* why, int threads, int stepMs) {
    if (!g_started) {
        // Set before the attempt, so a failed start is not tried again: each later call gets the
        // same reason at once.
        g_started = true;
        g_ok = StartOnce(threads, stepMs);
    }
    if (!g_ok && why != nullptr) *why = g_why;
    return g_ok;
}

void WrapDevice(IDirect3DDevice8* (*wrap)(IDirect3DDevice8*)) {
    g_wrap = wrap;
}

void WithoutEffect() {
    g_withoutEffect = true;
}

IDirect3DDevice8* Device() {
    return g_effectDevice;
}

const StateAfterInit& AfterInit() {
    return g_afterInit;
}

IDirect3DSurface8* DepthSurface() {
    return g_ownDepth;
}

// Needs a successful Start. Every call goes through g_effectDevice, so a wrapping device sees the
// whole frame.
void RenderOneFrame() {
    IDirect3DDevice8* device = g_effectDevice;
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.0f, 0);
    device->BeginScene();
    RenderFrame(device);
    device->EndScene();
    device->Present(nullptr, nullptr, nullptr, nullptr);
}

namespace {

// Expects four bytes per pixel and does not check the format, so callers must lock a 32-bit
// surface.
bool ReadLocked(const D3DLOCKED_RECT& locked, int width, int height, Pixels* out) {
    out->width = width;
    out->height = height;
    out->argb.resize(size_t(width) * height);
    // Rows are copied one at a time because Pitch may be larger than the row: with width 3 and
    // Pitch 16, 12 bytes are copied and 4 skipped. The result has no gaps, as Pixels::At expects.
    for (int y = 0; y < height; ++y)
        std::memcpy(&out->argb[size_t(y) * width],
                    static_cast<const uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch,
                    size_t(width) * 4);
    return true;
}

} // namespace

// A null surface or a failed call returns false with out untouched and nothing left locked.
bool Read(IDirect3DSurface8* surface, Pixels* out) {
    D3DSURFACE_DESC desc{};
    D3DLOCKED_RECT locked{};
    if (surface == nullptr || FAILED(surface->GetDesc(&desc)) ||
        FAILED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
        return false;
    ReadLocked(locked, int(desc.Width), int(desc.Height), out);
    surface->UnlockRect();
    return true;
}

bool Read(IDirect3DTexture8* texture, Pixels* out) {
    D3DSURFACE_DESC desc{};
    D3DLOCKED_RECT locked{};
    if (texture == nullptr || FAILED(texture->GetLevelDesc(0, &desc)) ||
        FAILED(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY)))
        return false;
    ReadLocked(locked, int(desc.Width), int(desc.Height), out);
    texture->UnlockRect(0);
    return true;
}

// Alpha is dropped: 0x80FF2010 is stored as the bytes FF 20 10. Goldens therefore hold colour
// only.
bool WritePng(const Pixels& picture, const std::string& path) {
    std::vector<uint8_t> rgb(size_t(picture.width) * picture.height * 3);
    for (size_t i = 0; i < picture.argb.size(); ++i) {
        rgb[3 * i + 0] = uint8_t(picture.argb[i] >> 16);
        rgb[3 * i + 1] = uint8_t(picture.argb[i] >> 8);
        rgb[3 * i + 2] = uint8_t(picture.argb[i]);
    }
    return stbi_write_png(path.c_str(), picture.width, picture.height, 3, rgb.data(),
                          picture.width * 3) != 0;
}

bool ReadPng(const std::string& path, Pixels* out) {
    int w = 0, h = 0, n = 0;
    // The 4 asks for RGBA whatever the file holds; a file without alpha gets 255 there.
    unsigned char* data = stbi_load(path.c_str(), &w, &h, &n, 4);
    if (data == nullptr) return false;
    out->width = w;
    out->height = h;
    out->argb.resize(size_t(w) * h);
    for (size_t i = 0; i < out->argb.size(); ++i) {
        const unsigned char* p = data + 4 * i;
        // Reorders RGBA bytes into A8R8G8B8: 10 20 30 FF becomes 0xFF102030.
        out->argb[i] = (uint32_t(p[3]) << 24) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) |
                       uint32_t(p[2]);
    }
    stbi_image_free(data);
    return true;
}

int RunProgram(const std::vector<std::string>& argv, const std::string& folder,
               const std::vector<std::string>* env, std::string* output) {
    // mkstemp overwrites the X's in place, so this must be a writable array. A file, unlike a
    // pipe, cannot fill up and block the child while the parent waits.
    char pattern[] = "/tmp/bw_run_XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int nul = ::open("/dev/null", O_RDONLY);
        ::dup2(nul, 0);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        // Since the folder changes first, a relative argv[0] is looked up from there. _exit ends
        // the child without running the test process's exit handlers; 127 reports a failed chdir
        // or exec.
        if (::chdir(folder.c_str()) != 0) ::_exit(127);
        // exec wants writable char pointers ending in null, so they point into copies that live
        // until the call.
        std::vector<std::string> args = argv;
        std::vector<char*> argp;
        for (std::string& a : args)
            argp.push_back(a.data());
        argp.push_back(nullptr);
        if (env != nullptr) {
            std::vector<std::string> vars = *env;
            std::vector<char*> envp;
            for (std::string& v : vars)
                envp.push_back(v.data());
            envp.push_back(nullptr);
            ::execve(argp[0], argp.data(), envp.data());
        } else {
            ::execv(argp[0], argp.data());
        }
        ::_exit(127);
    }
    int status = 0;
    // After a failed fork there is no child to wait for; status stays 0, which is why the return
    // below tests pid as well.
    if (pid > 0) ::waitpid(pid, &status, 0);
    ::close(fd);
    // Opened anew by name, because fd shares its offset with the child and stands at the end of
    // what was written.
    std::ifstream in(pattern, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (output != nullptr) *output = text.str();
    ::unlink(pattern);
    return pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

::testing::AssertionResult MatchesGolden(const Pixels& picture, const std::string& goldenPath) {
    const char* update = std::getenv("BW_UPDATE_GOLDENS");
    // Only the exact value "1" rewrites goldens. The mkdir result is ignored because the folder
    // usually exists; a folder that is really absent shows up as a failed WritePng.
    if (update != nullptr && std::strcmp(update, "1") == 0) {
        ::mkdir(goldenPath.substr(0, goldenPath.find_last_of('/')).c_str(), 0755);
        if (!WritePng(picture, goldenPath))
            return ::testing::AssertionFailure() << "cannot write " << goldenPath;
        return ::testing::AssertionSuccess() << "golden written: " << goldenPath;
    }
    Pixels golden;
    if (!ReadPng(goldenPath, &golden))
        return ::testing::AssertionFailure()
               << "no golden image " << goldenPath
               << " (make one with: ninja update_goldens, or BW_UPDATE_GOLDENS=1)";
    ::testing::AssertionResult similar = Similar(picture, golden);
    if (!similar) {
        const std::string name = goldenPath.substr(goldenPath.find_last_of('/') + 1);
        const std::string where = std::string(::testing::TempDir()) + "actual_" + name;
        WritePng(picture, where);
        return similar << "; the picture is in " << where;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Similar(const Pixels& picture, const Pixels& golden) {
    // Must come first: the loop below indexes both pictures with the same i.
    if (golden.width != picture.width || golden.height != picture.height)
        return ::testing::AssertionFailure()
               << "size " << picture.width << "x" << picture.height << ", expected " << golden.width
               << "x" << golden.height;
    size_t mismatched = 0;
    double total = 0;
    for (size_t i = 0; i < picture.argb.size(); ++i) {
        int worst = 0;
        // Shifts 0, 8 and 16 visit blue, green and red, leaving alpha out. For 0xFF102030 against
        // 0xFF102839 the differences are 9, 8 and 0: worst is 9, so the pixel is a mismatch, and
        // total grows by 17.
        for (int shift = 0; shift < 24; shift += 8) {
            const int d = std::abs(int((picture.argb[i] >> shift) & 0xFF) -
                                   int((golden.argb[i] >> shift) & 0xFF));
            worst = std::max(worst, d);
            total += d;
        }
        if (worst > 8) ++mismatched;
    }
    const double mean = total / (3.0 * picture.argb.size());
    const double mismatchedShare = double(mismatched) / picture.argb.size();
    // The two limits catch different changes. At 512x512 up to 1310 of 262144 pixels may mismatch,
    // yet a picture with every channel off by 2 has no mismatch at all and still fails on its
    // mean.
    if (mismatchedShare > 0.005 || mean > 1.5)
        return ::testing::AssertionFailure()
               << mismatched << " pixels (" << mismatchedShare * 100
               << "%) differ by more than 8, mean difference " << mean;
    return ::testing::AssertionSuccess();
}

} // namespace SceneHarness
