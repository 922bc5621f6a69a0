// Compile time of the six programs: once as the runtime sees it (one cgc
// process per compile, start-up and file writes included) and once for the
// compiler's phases alone, in process.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "driver.h"

extern char** environ;

namespace {

struct Program {
    const char* file;
    const char* profile;
};

// The position in this table is the benchmark argument: 3 compiles BurnV.cg with dx8vs.
const Program kPrograms[] = {{"vs", "dx8vs"},    {"ps", "dx8ps"},    {"CollisionV", "dx8vs"},
                             {"BurnV", "dx8vs"}, {"BurnP", "dx8ps"}, {"BlackV", "dx8vs"}};

// Waits for the compiler to end and returns its exit code, or -1 when it could not be started or
// did not exit normally.
int runCompiler(const std::string& src, const char* profile, const std::string& obj,
                const std::string& lst) {
    // argv only points into these strings, so they have to outlive the posix_spawn call.
    std::string exe = BW_CGC_EXE;
    std::string prof = profile;
    const char* argv[] = {exe.c_str(), src.c_str(), "-o",       obj.c_str(),  "-l",
                          lst.c_str(), "-q",        "-profile", prof.c_str(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return -1;
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void BM_CompileProcess(benchmark::State& state) {
    const Program& p = kPrograms[state.range(0)];
    std::string src = std::string(BW_DATA_DIR) + "/" + p.file + ".cg";
    // The process id keeps the output files of benchmark runs going on at the same time apart; the
    // iterations of one run share the same two paths.
    std::string tmp = "/tmp/cgc_bench_" + std::to_string(getpid());
    std::string obj = tmp + ".obj", lst = tmp + ".lst";
    for (auto _ : state) {
        if (runCompiler(src, p.profile, obj, lst) != 0) {
            state.SkipWithError("cgc failed");
            break;
        }
    }
    // A failed compile leaves only the loop, so the files are removed in that case too.
    std::remove(obj.c_str());
    std::remove(lst.c_str());
    state.SetLabel(std::string(p.file) + ".cg");
}

void BM_CompileInProcess(benchmark::State& state) {
    // The source is read once, ahead of the timed loop, so that file access stays out of the
    // figure.
    const Program& p = kPrograms[state.range(0)];
    std::ifstream f(std::string(BW_DATA_DIR) + "/" + p.file + ".cg");
    std::stringstream ss;
    ss << f.rdbuf();
    std::string text = ss.str();
    cgc::CompileOptions o;
    o.profile = p.profile;
    for (auto _ : state) {
        cgc::CompileResult r = cgc::compileSource(text, o);
        if (!r.ok) {
            state.SkipWithError("compile failed");
            break;
        }
        benchmark::DoNotOptimize(r.object.data());
    }
    state.SetLabel(std::string(p.file) + ".cg");
}

} // namespace

// Both ends of DenseRange are included, so 0 to 5 covers the six entries of kPrograms; the range
// has to change with the table, as the index is not checked.
BENCHMARK(BM_CompileProcess)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileInProcess)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
