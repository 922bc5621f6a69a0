// Triangle setup: snapping to 1/16 pixel, culling, the fill-rule edge functions and the
// planes of depth, 1/w and the varyings.
#pragma once

#include "pipeline_types.h"

namespace bwd3d {

// Pixels a draw may touch: [x0, x1) by [y0, y1), the viewport inside the target.
struct RasterRect {
    int x0, y0, x1, y1;
};

struct SetupParams {
    RasterRect clip;
    DWORD cull;        // D3DCULL_*
    int varyings;      // floats per vertex
    uint64_t flatMask; // varyings that take the first vertex's value (flat shading)
};

// Pretransformed coordinates beyond this many pixels are refused rather than wrapped by the
// fixed point.
constexpr float kMaxScreenCoord = 16384.f;

// Sets up the triangle (a, b, c) in its original vertex order. `planes` receives 3 floats per
// varying: the value at (x0, y0), d/dx and d/dy. False when it is culled, degenerate or
// covers no pixel centre of the clip rectangle.
bool SetupTriangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                   const SetupParams& params, TriSetup* out, float* planes);

} // namespace bwd3d
