// No leak or growth: 20 000 frames under the fixed clock end with the memory the process had
// after its first 100 frames. The figures are printed for the record.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "SceneHarness.h"

namespace {

// Resident and virtual size of this process, in KiB.
void MemoryKiB(long* resident, long* virtualSize) {
    std::ifstream status("/proc/self/status");
    std::string line;
    *resident = *virtualSize = -1;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) *resident = std::stol(line.substr(6));
        if (line.rfind("VmSize:", 0) == 0) *virtualSize = std::stol(line.substr(7));
    }
}

TEST(FrameMemory, TwentyThousandFramesEndWithTheMemoryOfTheFirstHundred) {
    const char* enabled = std::getenv("BW_LONG_TESTS");
    if (enabled == nullptr || std::string(enabled) != "1")
        GTEST_SKIP() << "a quarter of an hour of frames: set BW_LONG_TESTS=1 to run it";
    std::string why;
    // Two render threads, so that the run leaves the machine's other cores alone.
    if (!SceneHarness::Start(&why, 2)) GTEST_SKIP() << why;
    for (int i = 0; i < 100; ++i)
        SceneHarness::RenderOneFrame();
    long rss100, vm100;
    MemoryKiB(&rss100, &vm100);
    for (int i = 100; i < 20000; ++i)
        SceneHarness::RenderOneFrame();
    long rss, vm;
    MemoryKiB(&rss, &vm);
    std::printf("memory after 100 frames: RSS %ld KiB, VmSize %ld KiB\n", rss100, vm100);
    std::printf("memory after 20000 frames: RSS %ld KiB, VmSize %ld KiB\n", rss, vm);
    // A page or two of noise; a per-frame leak of even 16 bytes would add 300 KiB.
    EXPECT_LE(rss - rss100, 64);
    EXPECT_LE(vm - vm100, 64);
}

} // namespace
