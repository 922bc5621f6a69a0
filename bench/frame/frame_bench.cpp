// Whole frames of the demo (clear, the seven passes, present) on the software device, headless
// at 512 by 512, with 0, 1 and 10 flying shots resting across the map surface (so that every
// shot goes through the whole collision pass), at 1, 2 and all threads.
//
// The device's thread count is fixed when it is created, so each thread count runs in a child
// process of its own. Every benchmark reports the median of its repetitions (wall-clock time:
// the device's workers do the drawing); "fps" is frames per second.
//
// With --profile the frame's passes are run one by one and the time each takes is printed.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "SceneHarness.h"
#include "device.h"
#include "mmsystem.h"
#include "platform/win32/automation.h"
#include "scene/Effect.h"
#include "scene/Passes.h"
#include "scene/Shots.h"

namespace {

void PlaceShots(int count) {
    g_shots.ResetAll();
    for (int i = 0; i < count; ++i)
        g_shots.Fire(D3DXVECTOR4(-2.0f + 0.45f * i, 0.45f, 0.3f * i - 1.2f, 0),
                     D3DXVECTOR4(0, 0, 0, 0));
}

void Settle(IDirect3DDevice8* device) {
    bwd3d::FlushDraws(*static_cast<bwd3d::Device*>(device));
}

void BM_Frame(benchmark::State& state) {
    const int shots = int(state.range(0));
    PlaceShots(shots);
    for (int i = 0; i < 3; ++i)
        SceneHarness::RenderOneFrame();
    for (auto _ : state) {
        g_lastAutoShotTime = timeGetTime(); // the shot count stays as placed
        SceneHarness::RenderOneFrame();
    }
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(std::to_string(shots) + " shots");
}

// The frame's sequence as RenderFrame runs it in a normal frame, timed pass by pass. The device
// records draws and executes them when their pixels are needed; here every pass's draws are
// executed before its time is taken, so that each pass's time is its own (a pass then cannot
// overlap the next, as it may in a normal frame).
void Profile(int threads) {
    const char* names[] = {"clear",     "fire pattern", "depth", "collision", "scorch",
                           "burn view", "flame",        "final", "present"};
    constexpr int kPasses = 9;
    for (int shots : {0, 1, 10}) {
        PlaceShots(shots);
        // Whole frames first, the first of them a reset, as in a running program.
        for (int i = 0; i < 3; ++i)
            SceneHarness::RenderOneFrame();
        double total[kPasses] = {};
        const int frames = 30;
        IDirect3DDevice8* device = SceneHarness::Device();
        for (int f = 0; f < frames; ++f) {
            using Clock = std::chrono::steady_clock;
            Clock::time_point marks[kPasses + 1];
            IDirect3DSurface8* depth = SceneHarness::DepthSurface();
            const DWORD p = g_pingPong;
            D3DXMATRIX mainViewProjection;
            marks[0] = Clock::now();
            device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.0f, 0);
            device->BeginScene();
            marks[1] = Clock::now();
            RunFirePatternPass(device, p, false);
            Settle(device);
            marks[2] = Clock::now();
            RunDepthPass(device, depth);
            Settle(device);
            marks[3] = Clock::now();
            RunCollisionPasses(device, depth);
            Settle(device);
            marks[4] = Clock::now();
            RunScorchPass(device);
            Settle(device);
            marks[5] = Clock::now();
            RunBurnViewPass(device, depth, &mainViewProjection);
            Settle(device);
            marks[6] = Clock::now();
            RunFlamePass(device, p, false);
            Settle(device);
            marks[7] = Clock::now();
            RunFinalPass(device, depth, p, mainViewProjection);
            Settle(device);
            marks[8] = Clock::now();
            device->EndScene();
            device->Present(nullptr, nullptr, nullptr, nullptr);
            g_pingPong = 1 - g_pingPong;
            marks[9] = Clock::now();
            for (int i = 0; i < kPasses; ++i)
                total[i] +=
                    std::chrono::duration<double, std::milli>(marks[i + 1] - marks[i]).count();
        }
        double sum = 0;
        for (double t : total)
            sum += t / frames;
        std::printf("profile, threads %s, %d shots: %.1f ms per frame\n",
                    threads == 0 ? "all" : std::to_string(threads).c_str(), shots, sum);
        for (int i = 0; i < kPasses; ++i)
            std::printf("  %-13s %7.2f ms  %5.1f%%\n", names[i], total[i] / frames,
                        100.0 * total[i] / frames / sum);
    }
    std::fflush(stdout);
}

int RunFor(int threads, int argc, char** argv) {
    std::string why;
    if (!SceneHarness::Start(&why, threads)) {
        std::fprintf(stderr, "frame_bench: %s\n", why.c_str());
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--profile") == 0) {
            Profile(threads);
            return 0;
        }
    }
    const std::string name =
        "frame/threads:" + (threads == 0 ? std::string("all") : std::to_string(threads));
    benchmark::RegisterBenchmark(name.c_str(), BM_Frame)
        ->Arg(0)
        ->Arg(1)
        ->Arg(10)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(1.0)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("min", [](const std::vector<double>& v) {
            return *std::min_element(v.begin(), v.end());
        });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::printf("all threads = %u on this machine\n", std::thread::hardware_concurrency());
    std::fflush(stdout);
    int status = 0;
    for (int threads : {1, 2, 0}) {
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(RunFor(threads, argc, argv));
        int child = 0;
        ::waitpid(pid, &child, 0);
        if (!WIFEXITED(child) || WEXITSTATUS(child) != 0) status = 1;
    }
    return status;
}
