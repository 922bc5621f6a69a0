// Clipping in clip space against 0 <= z <= w, w > 0 and a guard band in x and y (inside it the
// rasteriser's fixed point reaches, so x and y need no exact clipping), and the viewport
// transform to screen space.
#pragma once

#include "pipeline_types.h"

namespace bwd3d {

struct Viewport {
    float x, y, halfW, halfH, minZ, rangeZ;
    float guardX, guardY; // |x| <= guardX * w keeps the screen x inside the guard band
};

Viewport MakeViewport(const D3DVIEWPORT8& vp);

// Outcode bits of one vertex; 0 = inside every plane.
uint32_t Outcode(const float pos[4], const Viewport& vp);

// Screen-space vertex of a clip-space vertex with w > 0, varyings multiplied by q = 1/w.
void Project(const ClipVertex& v, const Viewport& vp, int varyings, ScreenVertex* out);
// Pretransformed: x, y, z taken as they are, q = rhw.
void ProjectPretransformed(const ClipVertex& v, int varyings, ScreenVertex* out);

// Clips the triangle (a, b, c) whose outcodes are not all 0 and share no plane. Writes the
// polygon's screen vertices to out (at most kMaxClipVerts) and returns their number (0 if
// nothing is left).
constexpr int kMaxClipVerts = 12;
int ClipTriangle(const ClipVertex& a, const ClipVertex& b, const ClipVertex& c, const Viewport& vp,
                 int varyings, ScreenVertex* out);

// Clips the segment (a, b) against the same planes; false when nothing is left.
bool ClipSegment(const ClipVertex& a, const ClipVertex& b, const Viewport& vp, int varyings,
                 ScreenVertex* outA, ScreenVertex* outB);

} // namespace bwd3d
