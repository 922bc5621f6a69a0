// Whole frames of the demo (clear, the seven passes, present) on the software device, headless
// at 512 by 512, with 0, 1 and 10 flying shots resting across the map surface (so that every
// shot goes through the whole collision pass), at 1, 2 and all threads.
//
// The device's thread count is fixed when it is created, so each thread count runs in a child
// process of its own. Every benchmark reports the median of its repetitions; "fps" is frames
// per second of that median.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "SceneHarness.h"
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

int RunFor(int threads, int argc, char** argv) {
    std::string why;
    if (!SceneHarness::Start(&why, threads)) {
        std::fprintf(stderr, "frame_bench: %s\n", why.c_str());
        return 1;
    }
    const std::string name =
        "frame/threads:" + (threads == 0 ? std::string("all") : std::to_string(threads));
    benchmark::RegisterBenchmark(name.c_str(), BM_Frame)
        ->Arg(0)
        ->Arg(1)
        ->Arg(10)
        ->Unit(benchmark::kMillisecond)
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
