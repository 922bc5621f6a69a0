// One choice per draw of the kernels that run its blocks: the state of the draw, what the
// device knows of the surfaces it reads, and the special paths the device may take select a
// DrawPath once; the walkers and block kernels of raster.cpp then decide nothing from it.
#pragma once

#include "raster.h"
#include "state.h"

#include <cstddef>
#include <cstdint>

namespace bwd3d {

// The special paths: shortcuts giving the same pixels as the plain float path. Each may be
// turned off; the device with all of them off is the reference its tests compare against.
enum class SpecialPath : uint32_t {
    Integer = 1u << 0,      // BandWalk::Integer / DiffuseWrite, BlockShade::Integer
    KnownSource = 1u << 1,  // BlockShade::IntegerKnownSource
    KnownInputs = 1u << 2,  // BandWalk::Spans, BlockShade::Known / KnownPartial
    MergedBlocks = 1u << 3, // BandWalk::Merged
    KnownLevels = 1u << 4,  // ShadeKnownLevels
};
constexpr uint32_t kAllSpecialPaths = 0x1f;

constexpr uint32_t PathBit(SpecialPath p) {
    return uint32_t(p);
}

// The special paths a device takes when created: all of them, less those the environment
// variable BWD3D_PATHS_OFF names ("all", or names such as "integer,known-levels" separated by
// commas).
uint32_t SpecialPathsFromEnvironment();

// Float offset in PixelBlock of a stage's texture coordinate component.
inline int TexSlot(int stage, int component) {
    return int(offsetof(PixelBlock, tex) / sizeof(float)) + (stage * 4 + component) * kLanes;
}

// Whether a pixel program's result depends only on its texture samples, its constants and
// the colours v0/v1: every texture instruction is a plain tex. Sets *readsColor when some
// instruction reads v0 or v1.
bool SamplesOnly(const PixelProgram& program, bool* readsColor);

// What the pipeline knows of a draw when it chooses its path.
struct DrawFacts {
    uint32_t sampled = 0;     // stages the pixel stages sample
    bool affine = true;       // no triangle is perspective-corrected
    bool selfSampled = false; // a sampled texture is the target
};

// Chooses the draw's path into rc->path, and fills in what the chosen kernels read (the
// integer plan into *plan, which must outlive the draw's execution).
void ChooseDrawPath(const DeviceState& st, const Surface* target, const DrawFacts& facts,
                    uint32_t specialPaths, RasterContext* rc, IntPlan* plan);

} // namespace bwd3d
