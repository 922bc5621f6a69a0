// The demo's effect on the software device, in the test process: a headless window with the
// program's window procedure, the device the shell creates and InitEffect, run with the
// program's folder (build/bin, where the assets, the Cg sources and cgc lie) as the working
// directory. Started once per process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "d3d8.h"

struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb; // A8R8G8B8, rows top to bottom
    uint32_t At(int x, int y) const { return argb[size_t(y) * width + x]; }
};

namespace SceneHarness {

// Makes the effect run on the device that wrap returns for the shell's device (call before
// Start): a test device that watches the calls.
void WrapDevice(IDirect3DDevice8* (*wrap)(IDirect3DDevice8* device));

// Makes Start stop after the device (call before Start): the test sets the effect up itself.
void WithoutEffect();

// Starts everything once (threads 0 = all cores; the fixed clock advances stepMs per Present).
// Returns false, with the reason, when the program's folder lacks what the effect needs.
bool Start(std::string* why, int threads = 0, int stepMs = 16);

// The device the effect runs on.
IDirect3DDevice8* Device();
// The device's own depth-stencil surface (Direct3D 8 reports only the one bound at the time).
IDirect3DSurface8* DepthSurface();

// The device's state as InitEffect left it, read before any frame ran.
struct StateAfterInit {
    bool renderTargetIsBackBuffer = false;
    bool depthIsTheDevicesDepth = false;
    DWORD zEnable = 0, lighting = 0, alphaBlend = 0, srcBlend = 0, destBlend = 0;
};
const StateAfterInit& AfterInit();

// One whole frame as the shell's loop renders it: clear, BeginScene, RenderFrame, EndScene,
// Present (which advances the fixed clock).
void RenderOneFrame();

// Reads a surface or a texture's level 0.
bool Read(IDirect3DSurface8* surface, Pixels* out);
bool Read(IDirect3DTexture8* texture, Pixels* out);

// Golden images: compares with tests/<area>/golden/<name>.png, or, when the environment
// variable BW_UPDATE_GOLDENS is 1, writes the picture there instead.
//   Tolerance: a pixel matches when every colour channel is within 8 of the golden; the
//   picture matches when at least 99.5% of its pixels do and the mean channel difference is
//   at most 1.5. This absorbs rounding differences of the rasteriser, not changed content.
::testing::AssertionResult MatchesGolden(const Pixels& picture, const std::string& goldenPath);
// The same tolerance between two pictures.
::testing::AssertionResult Similar(const Pixels& picture, const Pixels& reference);

bool WritePng(const Pixels& picture, const std::string& path);

// Runs a program in a folder with the given arguments (argv[0] is the program's path) and,
// when env is not null, exactly that environment; standard input is empty, standard output and
// error go to `output`. Returns the exit code, or -1 when it did not exit normally.
int RunProgram(const std::vector<std::string>& argv, const std::string& folder,
               const std::vector<std::string>* env, std::string* output);
bool ReadPng(const std::string& path, Pixels* out);

} // namespace SceneHarness

// Skips the calling test when the effect cannot be started here.
#define REQUIRE_SCENE()                                                                            \
    do {                                                                                           \
        std::string why_;                                                                          \
        if (!SceneHarness::Start(&why_)) GTEST_SKIP() << why_;                                     \
    } while (0)
