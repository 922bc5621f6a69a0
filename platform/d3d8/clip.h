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

// The smallest w a vertex may have to be projected.
constexpr float kClipMinW = 1e-6f;

// Outcode bits of one vertex; 0 = inside every plane. Bit n is set when distance n to the
// planes w >= kClipMinW, z >= 0, z <= w, x >= -guardX w, x <= guardX w, y >= -guardY w and
// y <= guardY w is not >= 0 (so NaN counts as outside). Inline: it runs once per vertex.
inline uint32_t Outcode(const float p[4], const Viewport& vp) {
    const float gx = vp.guardX * p[3], gy = vp.guardY * p[3];
    const float d[7] = {p[3] - kClipMinW, p[2],      p[3] - p[2], p[0] + gx,
                        gx - p[0],        p[1] + gy, gy - p[1]};
    uint32_t code = 0;
    for (int i = 0; i < 7; ++i)
        code |= uint32_t(!(d[i] >= 0.f)) << i;
    return code;
}

// Screen-space vertex of a clip-space vertex with w > 0, varyings multiplied by q = 1/w.
inline void Project(const ClipVertex& v, const Viewport& vp, int varyings, ScreenVertex* out) {
    const float q = 1.f / v.pos[3];
    out->x = vp.x + (v.pos[0] * q + 1.f) * vp.halfW;
    out->y = vp.y + (1.f - v.pos[1] * q) * vp.halfH;
    out->z = vp.minZ + v.pos[2] * q * vp.rangeZ;
    out->q = q;
    for (int i = 0; i < varyings; ++i)
        out->var[i] = v.var[i] * q;
}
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
