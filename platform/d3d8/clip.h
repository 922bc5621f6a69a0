// Clipping in clip space against 0 <= z <= w, w > 0 and a guard band in x and y (inside it the
// rasteriser's fixed point reaches, so x and y need no exact clipping), and the viewport
// transform to screen space.
#pragma once

#include "pipeline_types.h"

#include <xmmintrin.h>

namespace bwd3d {

constexpr int kMaxUserClipPlanes = 6;

struct Viewport {
    float x, y, halfW, halfH, minZ, rangeZ;
    float guardX, guardY; // |x| <= guardX * w keeps the screen x inside the guard band
    // The enabled user clip planes in clip space: a point p is kept where user[k] . p >= 0.
    // Their outcode bits follow the seven of Outcode (bit 7 + k).
    int userPlanes = 0;
    float user[kMaxUserClipPlanes][4] = {};
};

Viewport MakeViewport(const D3DVIEWPORT8& vp);

// The smallest w a vertex may have to be projected.
constexpr float kClipMinW = 1e-6f;

// Outcode bits of one vertex; 0 = inside every plane. Bit n is set when distance n to the
// planes w >= kClipMinW, z >= 0, z <= w, x >= -guardX w, x <= guardX w, y >= -guardY w and
// y <= guardY w is not >= 0 (so NaN counts as outside). Inline: it runs once per vertex.
inline uint32_t Outcode(const float p[4], const Viewport& vp) {
    // Seven distances in two vectors. A sum a + b is worked out as a - (-b), the same IEEE
    // result, so that every lane is a subtraction.
    const __m128 v = _mm_loadu_ps(p); // x y z w
    const __m128 w = _mm_shuffle_ps(v, v, 0xff);
    const __m128 g = _mm_mul_ps(_mm_setr_ps(vp.guardX, vp.guardX, vp.guardY, vp.guardY), w);
    const __m128 n = _mm_xor_ps(g, _mm_set1_ps(-0.f));
    // Planes 0..3: (w, z, w, x) - (kClipMinW, 0, z, -guardX w).
    const __m128 zn = _mm_shuffle_ps(v, n, _MM_SHUFFLE(0, 0, 2, 2)); // z z -gx -gx
    const __m128 d0 = _mm_sub_ps(
        _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 3, 2, 3)),
        _mm_shuffle_ps(_mm_setr_ps(kClipMinW, 0.f, 0.f, 0.f), zn, _MM_SHUFFLE(2, 0, 1, 0)));
    // Planes 4, 6, 5: (guardX w, guardY w, y) - (x, y, -guardY w).
    const __m128 d1 = _mm_sub_ps(_mm_shuffle_ps(g, v, _MM_SHUFFLE(1, 1, 2, 0)),
                                 _mm_shuffle_ps(v, n, _MM_SHUFFLE(2, 2, 1, 0)));
    // Not >= 0, NaN included.
    const __m128 zero = _mm_setzero_ps();
    const uint32_t low = uint32_t(_mm_movemask_ps(_mm_cmpnge_ps(d0, zero)));
    const uint32_t high = uint32_t(_mm_movemask_ps(_mm_cmpnge_ps(d1, zero)));
    return low | (high & 1) << 4 | (high & 4) << 3 | (high & 2) << 5;
}

// Screen-space vertex of a clip-space vertex with w > 0, varyings multiplied by q = 1/w.
inline void Project(const ClipVertex& v, const Viewport& vp, int varyings, ScreenVertex* out) {
    const float q = 1.f / v.pos[3];
    out->x = vp.x + (v.pos[0] * q + 1.f) * vp.halfW;
    out->y = vp.y + (1.f - v.pos[1] * q) * vp.halfH;
    out->z = vp.minZ + v.pos[2] * q * vp.rangeZ;
    out->q = q;
    const __m128 q4 = _mm_set1_ps(q);
    int i = 0;
    for (; i + 4 <= varyings; i += 4)
        _mm_storeu_ps(out->var + i, _mm_mul_ps(_mm_loadu_ps(v.var + i), q4));
    for (; i < varyings; ++i)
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
