// The rasteriser: walks the 4 by 4 blocks of each set-up triangle inside one band of rows,
// finds the covered pixel centres and runs the pixel stages over each block.
#pragma once

#include "output_merge.h"
#include "pipeline_types.h"
#include "sampler.h"
#include "texture_stages.h"

#include <cstdint>

#include <vector>

namespace bwd3d {

class Surface;

struct ConstFill {
    int offset; // float offset into PixelBlock
    float value;
};

// Opaque draws into one target whose shading may wait (see pipeline.cpp): this many wait, and
// each later one passes through them, shaded at the end of its own walk.
constexpr int kMaxWaiting = 1;

// A block of opaque draws waiting to be shaded: which triangle of which waiting draw owns which
// of its lanes, in the order they were drawn.
struct MergedBlock {
    static constexpr int kOwners = 4;
    int count = 0;
    uint32_t lanes[kOwners];
    const TriSetup* tri[kOwners];
    const float* planes[kOwners];
    uint8_t draw[kOwners];
    bool queued = false; // on the band's pending list
};

// A band's waiting blocks, one for each block of its rows (4 * blocks across the target), and
// the ones that hold lanes, in the order they were first reached.
struct MergeStash {
    std::vector<MergedBlock> blocks;
    std::vector<uint32_t> pending;
};

struct RasterContext;

// Whether blending a known colour leaves the target as it is.
enum class Keeps : uint8_t {
    Never,       // it changes the target
    Always,      // it adds nothing
    WhereOpaque, // it leaves only pixels whose alpha is already 255
};

// How the blocks of a band are walked.
enum class BandWalk : uint8_t {
    Merged,       // opaque lanes gathered over the draw's triangles, shaded once per block
    Integer,      // the integer kernels, depth settled before shading
    DiffuseWrite, // the integer Gouraud pass, written row by row
    Spans,        // runs of four blocks first tested at once against what the device knows
    Blocks,       // block by block
};

// How a block is shaded.
enum class BlockShade : uint8_t {
    Integer,            // the integer kernels of fast_paths.h
    IntegerKnownSource, // the same, over a source level the device knows one value of
    KnownPartial,       // a result bounds show independent of the texels not known
    Known,              // a result depending only on known texels
    Float,              // the float pixel stages
};

using BandKernel = void (*)(const RasterContext& ctx, int band, int y0, int y1);
using PixelKernel = void (*)(const RasterContext& ctx, PixelBlock& block);

// The kernels chosen for a draw (see ChooseDrawPath): nothing below re-tests the draw's state
// to pick them.
struct DrawPath {
    BandWalk walk = BandWalk::Blocks;
    BlockShade shade = BlockShade::Float;
    BandKernel band = nullptr;
    PixelKernel pixels = nullptr;
};

// The band walker of a walk and a block shading; null for a pair no draw takes.
BandKernel BandKernelFor(BandWalk walk, BlockShade shade);

// The pixel stages with the draw's sampler, and with one that takes the known value of the
// stages in knownLevel.
void ShadeSampled(const RasterContext& ctx, PixelBlock& block);
void ShadeKnownLevels(const RasterContext& ctx, PixelBlock& block);

struct RasterContext {
    DrawPath path;
    MergeState merge;
    bool shade = true; // false: depth and stencil only (colour writes off, nothing to test)
    // Shading may drop lanes after the depth test (an alpha test, a discarding program): depth
    // is then written only once the colour is settled.
    bool lateDepth = false;
    const PixelProgram* program = nullptr; // null: the stage cascade
    const float (*psConst)[4] = nullptr;
    Cascade cascade;
    DeviceSampler sampler;
    FixedList<BlockFill, kMaxBlockFills> fills; // interpolated values
    // Per fill: 1 + the index of an earlier fill of the same varying, whose lanes it copies;
    // 0 for none.
    uint8_t fillCopyOf[kMaxBlockFills] = {};
    FixedList<ConstFill, kMaxBlockFills> constFills; // values no vertex carries
    uint32_t colorsInterpolated = 0;                 // bit c: block.color[c] is interpolated
    const std::vector<SetupChunk>* chunks = nullptr;
    // The integer path of fast_paths.h; null when the draw does not fit it.
    const struct IntPlan* intPlan = nullptr;
    // An integer-path copy of stage 0's texels whose level is known to hold one value outside
    // a touched rectangle (see Surface): a block reading only untouched texels takes that
    // value without sampling. Null when the draw does not fit.
    const Surface* knownSource = nullptr;
    uint32_t knownSourceAlphaOr = 0; // X8R8G8B8 texels read with opaque alpha
    // Blending the known value leaves the target as it is: always (1), or where the
    // target's alpha is already 255 (2); 0 when it changes the target.
    Keeps knownSourceKeeps = Keeps::Never;
    // Shading whose result depends only on the texels it samples (see raster.cpp): a block
    // whose samples all read known values reuses the result of the last such block with the
    // same values, and leaves a target block that already holds what it would store alone.
    struct KnownStage {
        int stage;
        const Surface* level; // null: an unbound stage
        int uVar, vVar;       // varyings of the stage's coordinates
        uint32_t alphaOr;     // X8R8G8B8 texels read with opaque alpha
        DWORD addressU, addressV;
    };
    FixedList<KnownStage, 8> knownStages;
    // What a block stores does not depend on what the target held (no blending, every
    // channel written).
    bool knownStoreFree = false;
    // Per band: what blocks of known samples stored under knownStoreFree.
    struct KnownSeen {
        enum class Count : uint8_t { None, One, Several };
        Count count;
        uint32_t value; // the one value
    };
    KnownSeen* knownSeen = nullptr;
    // Per band; shared by the waiting draws, every count 0 and no block pending without them.
    std::vector<MergeStash>* stash = nullptr;
    // Stages sampling one level the device knows one value of outside a touched part (see
    // Surface), through a filter SampleKnownTexel stands in for; null elsewhere. A block whose
    // coordinates reach only the known part takes the value without reading texels.
    const Surface* knownLevel[8] = {};
    uint32_t knownAlphaOr[8] = {};
    // The waiting draws, this one at waiting[drawIndex].
    const RasterContext* const* waiting = nullptr;
    int drawIndex = 0;
    // Shaded at the end of its own walk rather than waiting, having taken over the lanes it
    // covers from the waiting draws.
    bool passing = false;
};

// Sorts a chunk's triangles into bands of `bandRows` rows starting at row y0, so that a band
// reads only the triangles that touch it.
void BinChunk(SetupChunk& chunk, int y0, int bandRows, int bands);

// Rasterises the triangles binned into band `band`, over rows [y0, y1); y0 is a multiple
// of 4. A draw with mergeBlocks leaves its visible lanes waiting in the band's stash.
void RasterBand(const RasterContext& ctx, int band, int y0, int y1);

// Shades the blocks waiting in a band whose first row is y0, each lane by the draw that owns
// it, and empties the stash.
void ShadeWaitingBand(const RasterContext* const* waiting, MergeStash& stash, int y0);

} // namespace bwd3d
