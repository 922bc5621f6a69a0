// The demo's whole frames (clear, the seven passes, present; 512 by 512, headless) on both
// devices in one run: REF, the software device, and HAL, the OpenGL device (on a machine
// without a GPU it runs on Mesa's llvmpipe, on the CPU too; with a GPU its figure is the one a
// user sees). Each device runs in a child process of its own, as the program would, with 0, 1
// and 10 flying shots resting across the map. Prints the median, best and mean frame time of
// `--frames N` frames (default 200) after 5 frames to warm up.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "SceneHarness.h"
#include "gl_execution.h"
#include "mmsystem.h"
#include "scene/Effect.h"
#include "scene/Shots.h"

namespace {

void PlaceShots(int count) {
    g_shots.ResetAll();
    for (int i = 0; i < count; ++i)
        g_shots.Fire(D3DXVECTOR4(-2.0f + 0.45f * i, 0.45f, 0.3f * i - 1.2f, 0),
                     D3DXVECTOR4(0, 0, 0, 0));
}

int RunOn(const char* device, int frames) {
    setenv("BRANDWAKE_DEVICE", device, 1);
    std::string why;
    if (!SceneHarness::Start(&why)) {
        std::printf("%s: not run (%s)\n", device, why.c_str());
        return 0;
    }
    D3DDEVICE_CREATION_PARAMETERS cp{};
    SceneHarness::Device()->GetCreationParameters(&cp);
    std::string name = cp.DeviceType == D3DDEVTYPE_HAL ? "HAL" : "REF";
    if (cp.DeviceType == D3DDEVTYPE_HAL) name += " (" + bwd3d::gl::ProbeHal().renderer + ")";
    for (int shots : {0, 1, 10}) {
        PlaceShots(shots);
        for (int i = 0; i < 5; ++i)
            SceneHarness::RenderOneFrame();
        std::vector<double> ms;
        for (int i = 0; i < frames; ++i) {
            g_lastAutoShotTime = timeGetTime(); // the shot count stays as placed
            const auto t0 = std::chrono::steady_clock::now();
            SceneHarness::RenderOneFrame();
            ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count());
        }
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        double sum = 0;
        for (double v : ms)
            sum += v;
        std::printf("%-28s %2d shots: median %7.2f ms, best %7.2f ms, mean %7.2f ms per frame\n",
                    name.c_str(), shots, sorted[sorted.size() / 2], sorted.front(),
                    sum / double(ms.size()));
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    int frames = 200;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(1, std::atoi(argv[i + 1]));
    int status = 0;
    for (const char* device : {"ref", "hal"}) {
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(RunOn(device, frames));
        int child = 0;
        ::waitpid(pid, &child, 0);
        if (!WIFEXITED(child) || WEXITSTATUS(child) != 0) status = 1;
    }
    return status;
}
