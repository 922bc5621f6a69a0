// Which pixel centres of a 4 by 4 block a set-up triangle covers, and which blocks of a row
// of blocks it may cover at all.
#pragma once

#include "pipeline_types.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <emmintrin.h>

namespace bwd3d {

// Coverage of the block at (bx, by): bit y * 4 + x for each pixel centre inside all edges.
inline uint32_t Coverage(const TriSetup& t, int bx, int by) {
    uint32_t mask = 0xffff;
    for (int e = 0; e < 3; ++e) {
        int64_t a = t.ea[e], b = t.eb[e];
        int64_t e0 = a * bx + b * by + t.ec[e];
        int64_t lo = e0 + std::min<int64_t>(0, 3 * a) + std::min<int64_t>(0, 3 * b);
        int64_t hi = e0 + std::max<int64_t>(0, 3 * a) + std::max<int64_t>(0, 3 * b);
        if (hi < 0) return 0;
        if (lo >= 0) continue;
        // Partly covered: every lane value lies between lo and hi, which fit in 32 bits here
        // because a block spans less than 2^25 of an edge's units.
        const int32_t ia = int32_t(a), ib = int32_t(b);
        const __m128i lanes =
            _mm_add_epi32(_mm_set1_epi32(int32_t(e0)), _mm_set_epi32(3 * ia, 2 * ia, ia, 0));
        const __m128i step = _mm_set1_epi32(ib), minusOne = _mm_set1_epi32(-1);
        const __m128i r1 = _mm_add_epi32(lanes, step), r2 = _mm_add_epi32(r1, step);
        const __m128i r3 = _mm_add_epi32(r2, step);
        auto bits = [&](__m128i r) {
            return uint32_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(r, minusOne))));
        };
        mask &= bits(lanes) | bits(r1) << 4 | bits(r2) << 8 | bits(r3) << 12;
        if (!mask) return 0;
    }
    return mask;
}

// The corners of the blocks of the row at `by` that the triangle's edges do not rule out,
// narrowed from [x0, x1]: a long thin triangle then skips the empty blocks of its bounding box
// row by row. Conservative by a block on each side; Coverage decides the rest.
inline void RowBlocks(const TriSetup& t, int by, int* x0, int* x1) {
    if (*x1 - *x0 < 12) return; // three blocks or fewer: not worth the divisions
    double lo = *x0, hi = *x1;
    for (int e = 0; e < 3; ++e) {
        const int64_t a = t.ea[e], b = t.eb[e];
        // At the block's most favourable lane the edge is a * bx + rest.
        const double rest =
            double(b * by + t.ec[e] + std::max<int64_t>(0, 3 * a) + std::max<int64_t>(0, 3 * b));
        if (a > 0)
            lo = std::max(lo, -rest / double(a));
        else if (a < 0)
            hi = std::min(hi, rest / double(-a));
        else if (rest < 0)
            hi = lo - 8;
    }
    if (hi < lo) {
        *x1 = *x0 - 4;
        return;
    }
    *x0 = std::max(*x0, (int(std::floor(lo)) - 4) & ~3);
    *x1 = std::min(*x1, int(std::ceil(hi)) + 4);
}

inline uint32_t RectMask(int bx, int by, int x0, int x1, int y0, int y1) {
    // Lanes whose pixel lies in [x0, x1] by [y0, y1].
    uint32_t cols = 0;
    for (int lx = 0; lx < 4; ++lx)
        if (bx + lx >= x0 && bx + lx <= x1) cols |= 1u << lx;
    uint32_t mask = 0;
    for (int ly = 0; ly < 4; ++ly)
        if (by + ly >= y0 && by + ly <= y1) mask |= cols << (4 * ly);
    return mask;
}

// The covered lanes of the block at (bx, by), inside the triangle's box and rows [ry0, ry1].
inline uint32_t BlockMask(const TriSetup& t, int bx, int by, int ry0, int ry1) {
    uint32_t mask = Coverage(t, bx, by);
    if (mask && (bx < t.minX || bx + 3 > t.maxX || by < ry0 || by + 3 > ry1))
        mask &= RectMask(bx, by, t.minX, t.maxX, ry0, ry1);
    return mask;
}

} // namespace bwd3d
