// Which pixel centres of a 4 by 4 block a set-up triangle covers, and which blocks of a row
// of blocks it may cover at all.
#pragma once

#include "pipeline_types.h"

#include <algorithm>
#include <cstdint>

#include <emmintrin.h>

namespace bwd3d {

namespace coverage_detail {

// An edge's value at a block's corner, brought into 32 bits. A lane adds at most 3|a| + 3|b|
// to it, under 2^26 for coordinates within the fixed point's reach, so a value clamped to
// +-2^30 gives every lane the sign of the exact 64-bit sum and never wraps.
inline __m128i Corner(const TriSetup& t, int e, int bx, int by) {
    const int64_t v = t.ea[e] * bx + t.eb[e] * by + t.ec[e];
    constexpr int64_t kLimit = int64_t(1) << 30;
    return _mm_set1_epi32(int32_t(std::clamp(v, -kLimit, kLimit)));
}

// The edge at the block's four rows of lanes, each row's four values ORed into o0..o3: a lane
// is outside some edge exactly when its sign bit ends up set.
inline void OrEdgeRows(const TriSetup& t, int e, int bx, int by, __m128i& o0, __m128i& o1,
                       __m128i& o2, __m128i& o3) {
    const __m128i a = _mm_set1_epi32(int32_t(t.ea[e]));
    const __m128i b = _mm_set1_epi32(int32_t(t.eb[e]));
    // (0, a, 2a, 3a) without a 32-bit multiply, which SSE2 lacks.
    const __m128i ax =
        _mm_add_epi32(_mm_and_si128(a, _mm_set_epi32(-1, 0, -1, 0)),
                      _mm_and_si128(_mm_add_epi32(a, a), _mm_set_epi32(-1, -1, 0, 0)));
    const __m128i r0 = _mm_add_epi32(Corner(t, e, bx, by), ax);
    const __m128i r1 = _mm_add_epi32(r0, b);
    const __m128i r2 = _mm_add_epi32(r1, b);
    const __m128i r3 = _mm_add_epi32(r2, b);
    o0 = _mm_or_si128(o0, r0);
    o1 = _mm_or_si128(o1, r1);
    o2 = _mm_or_si128(o2, r2);
    o3 = _mm_or_si128(o3, r3);
}

// Bit i set for each lane i whose combined value is not negative. Saturating packs keep each
// value's sign, and leave lane y * 4 + x in byte y * 4 + x.
inline uint32_t NonNegative(__m128i o0, __m128i o1, __m128i o2, __m128i o3) {
    const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(o0, o1), _mm_packs_epi32(o2, o3));
    return ~uint32_t(_mm_movemask_epi8(bytes)) & 0xffff;
}

// The smallest integer x with a * x + rest >= 0 (a > 0), when it lies in [lo, hi]; otherwise
// some value below lo or above hi on the same side. The double quotient is within one of the
// true one there (both operands are exact in double), and the three integer checks settle it.
inline int64_t FirstPassing(int64_t a, int64_t rest, int lo, int hi) {
    const double r = std::clamp(double(-rest) / double(a), double(lo) - 4, double(hi) + 4);
    const int64_t q = int64_t(r);
    return q - 1 + (a * (q - 1) + rest < 0) + (a * q + rest < 0) + (a * (q + 1) + rest < 0);
}

} // namespace coverage_detail

// Coverage of the block at (bx, by): bit y * 4 + x for each pixel centre inside all edges.
inline uint32_t Coverage(const TriSetup& t, int bx, int by) {
    __m128i o0 = _mm_setzero_si128(), o1 = o0, o2 = o0, o3 = o0;
    for (int e = 0; e < 3; ++e)
        coverage_detail::OrEdgeRows(t, e, bx, by, o0, o1, o2, o3);
    return coverage_detail::NonNegative(o0, o1, o2, o3);
}

// The corners of the blocks of the row at `by` that the triangle's edges do not rule out,
// narrowed from [x0, x1] (x0 a multiple of 4): a long thin triangle then skips the empty
// blocks of its bounding box row by row. A block is kept when, for each edge on its own, the
// block's most favourable lane is inside it; Coverage decides the rest. An empty row leaves x0
// and sets x1 below it.
inline void RowBlocks(const TriSetup& t, int by, int* x0, int* x1) {
    if (*x1 - *x0 < 12) return; // three blocks or fewer: not worth the divisions
    int64_t lo = *x0, hi = *x1;
    for (int e = 0; e < 3; ++e) {
        const int64_t a = t.ea[e], b = t.eb[e];
        // At the block's most favourable lane the edge is a * bx + rest.
        const int64_t rest =
            b * by + t.ec[e] + std::max<int64_t>(0, 3 * a) + std::max<int64_t>(0, 3 * b);
        if (a > 0) {
            // The first block corner at or after the first passing column.
            const int64_t first = coverage_detail::FirstPassing(a, rest, *x0, *x1);
            lo = std::max(lo, (first + 3) & ~int64_t(3));
        } else if (a < 0) {
            // a * x + rest >= 0 is -a * (-x) + rest >= 0: the last passing column.
            hi = std::min(hi, -coverage_detail::FirstPassing(-a, rest, -*x1, -*x0));
        } else if (rest < 0) {
            hi = lo - 4;
        }
    }
    if (hi < lo) {
        *x1 = *x0 - 4;
        return;
    }
    *x0 = int(lo);
    *x1 = int(hi);
}

// Rows of blocks from this wide on (x1 - x0, as RowBlocks takes them) are also searched for
// the blocks the triangle covers whole; narrower rows rarely hold one worth the search.
constexpr int kWholeBlocksFrom = 28;

// RowBlocks, and with it the blocks of the row that the triangle covers whole: every block
// corner in [*in0, *in1] (multiples of 4) has all 16 lanes inside every edge, and in a row
// kWholeBlocksFrom wide or more those are all such blocks; narrower rows give none
// (*in1 < *in0). A lane least favoured by an edge lies 3|a| + 3|b| below its most favoured
// one, so one division of both by a gives the two bounds.
inline void RowBlocks(const TriSetup& t, int by, int* x0, int* x1, int* in0, int* in1) {
    *in0 = 0;
    *in1 = -4;
    if (*x1 - *x0 < kWholeBlocksFrom) {
        RowBlocks(t, by, x0, x1);
        return;
    }
    int64_t lo = *x0, hi = *x1, ilo = *x0, ihi = *x1;
    for (int e = 0; e < 3; ++e) {
        const int64_t a = t.ea[e], b = t.eb[e];
        const int64_t spread = 3 * (a < 0 ? -a : a) + 3 * (b < 0 ? -b : b);
        const int64_t best =
            b * by + t.ec[e] + std::max<int64_t>(0, 3 * a) + std::max<int64_t>(0, 3 * b);
        const int64_t worst = best - spread;
        if (a == 0) {
            if (best < 0) hi = lo - 4;
            if (worst < 0) ihi = ilo - 4;
            continue;
        }
        // a * x + rest >= 0 is, for a < 0, -a * (-x) + rest >= 0: first passing values of -x.
        const bool rising = a > 0;
        const int64_t slope = rising ? a : -a;
        const int lower = rising ? *x0 : -*x1, upper = rising ? *x1 : -*x0;
        alignas(16) double q[2];
        _mm_store_pd(
            q, _mm_div_pd(_mm_set_pd(double(-worst), double(-best)), _mm_set1_pd(double(slope))));
        auto settle = [&](double r, int64_t rest) {
            const int64_t k = int64_t(std::clamp(r, double(lower) - 4, double(upper) + 4));
            return k - 1 + (slope * (k - 1) + rest < 0) + (slope * k + rest < 0) +
                   (slope * (k + 1) + rest < 0);
        };
        const int64_t some = settle(q[0], best), all = settle(q[1], worst);
        if (rising) {
            lo = std::max(lo, (some + 3) & ~int64_t(3));
            ilo = std::max(ilo, (all + 3) & ~int64_t(3));
        } else {
            hi = std::min(hi, -some);
            ihi = std::min(ihi, -all);
        }
    }
    if (hi < lo) {
        *x1 = *x0 - 4;
        return;
    }
    *x0 = int(lo);
    *x1 = int(hi);
    ihi &= ~int64_t(3);
    if (ihi < ilo) return;
    *in0 = int(ilo);
    *in1 = int(ihi);
}

// The blocks of the row at `by` to walk with ForRowBlocks: narrowed by RowBlocks, with the whole
// blocks, from kWholeBlocksFrom wide on; a narrower row is walked as it is, since stepping over
// its few empty blocks costs less than the divisions that would skip them.
inline void WalkedRow(const TriSetup& t, int by, int* x0, int* x1, int* in0, int* in1) {
    if (*x1 - *x0 < kWholeBlocksFrom) {
        *in0 = 0;
        *in1 = -4;
        return;
    }
    RowBlocks(t, by, x0, x1, in0, in1);
}

// Lanes whose pixel lies in [x0, x1] by [y0, y1].
inline uint32_t RectMask(int bx, int by, int x0, int x1, int y0, int y1) {
    const int skipLeft = std::clamp(x0 - bx, 0, 4), skipRight = std::clamp(bx + 3 - x1, 0, 4);
    const int skipTop = std::clamp(y0 - by, 0, 4), skipBottom = std::clamp(by + 3 - y1, 0, 4);
    const uint32_t cols = (0xfu << skipLeft) & (0xfu >> skipRight) & 0xf;
    const uint32_t rows = (0xffffu << 4 * skipTop) & (0xffffu >> 4 * skipBottom);
    return cols * 0x1111u & rows;
}

// The covered lanes of the block at (bx, by), inside the triangle's box and rows [ry0, ry1].
inline uint32_t BlockMask(const TriSetup& t, int bx, int by, int ry0, int ry1) {
    uint32_t mask = Coverage(t, bx, by);
    if (mask && (bx < t.minX || bx + 3 > t.maxX || by < ry0 || by + 3 > ry1))
        mask &= RectMask(bx, by, t.minX, t.maxX, ry0, ry1);
    return mask;
}

// BlockMask for a block of a row whose blocks [in0, in1] are covered whole (RowBlocks): those
// are only clipped to the box and the rows.
inline uint32_t BlockMask(const TriSetup& t, int bx, int by, int ry0, int ry1, int in0, int in1) {
    if (bx < in0 || bx > in1) return BlockMask(t, bx, by, ry0, ry1);
    if (bx < t.minX || bx + 3 > t.maxX || by < ry0 || by + 3 > ry1)
        return RectMask(bx, by, t.minX, t.maxX, ry0, ry1);
    return 0xffff;
}

// Walks a triangle's rows of blocks: Row calls f(bx, mask) for every block of the row at `by`
// with corners in [x0, x1] (multiples of 4) whose BlockMask (with the whole blocks [in0, in1]
// of RowBlocks) is not empty, in order. Rows and columns lie inside the triangle's box. Where
// every edge's value at the box's block corners lies within Corner's clamp, the edges are
// stepped along a row in 32 bits, four columns a block: the values are then the exact ones,
// and so are their signs. What does not change from row to row is worked out once.
class RowWalker {
  public:
    explicit RowWalker(const TriSetup& t) : m_t(t) {
        constexpr int64_t kLimit = int64_t(1) << 30;
        const int64_t x0 = t.minX & ~3, y0 = t.minY & ~3;
        const int64_t w = (t.maxX & ~3) - x0, h = (t.maxY & ~3) - y0;
        // A box one or two blocks wide gains nothing from stepping: its blocks take Coverage.
        if (w <= 4) {
            m_exact = false;
            return;
        }
        for (int e = 0; e < 3; ++e) {
            // No block corner of the box lies further from the value at its first corner.
            const int64_t v = t.ea[e] * x0 + t.eb[e] * y0 + t.ec[e];
            const int64_t reach = (v < 0 ? -v : v) + (t.ea[e] < 0 ? -t.ea[e] : t.ea[e]) * w +
                                  (t.eb[e] < 0 ? -t.eb[e] : t.eb[e]) * h;
            m_exact &= reach < kLimit;
            // From the corner to the block's lane most favoured by the edge: 3|a| + 3|b| at
            // most, so the sum is the exact value there too.
            m_best[e] =
                uint32_t(std::max<int64_t>(0, 3 * t.ea[e]) + std::max<int64_t>(0, 3 * t.eb[e]));
            const __m128i a = _mm_set1_epi32(int32_t(t.ea[e]));
            m_across[e] =
                _mm_add_epi32(_mm_and_si128(a, _mm_set_epi32(-1, 0, -1, 0)),
                              _mm_and_si128(_mm_add_epi32(a, a), _mm_set_epi32(-1, -1, 0, 0)));
            m_down[e] = _mm_set1_epi32(int32_t(t.eb[e]));
            m_step[e] = uint32_t(t.ea[e]) * 4u;
            if (t.ea[e] <= 0) m_falling |= 1u << e;
        }
    }

    template <class F>
    void Row(int by, int x0, int x1, int ry0, int ry1, int in0, int in1, F&& f) const {
        const TriSetup& t = m_t;
        if (x1 < x0) return;
        const bool clipRows = by < ry0 || by + 3 > ry1;
        auto deliver = [&](int bx, uint32_t mask) {
            if (mask && (bx < t.minX || bx + 3 > t.maxX || clipRows))
                mask &= RectMask(bx, by, t.minX, t.maxX, ry0, ry1);
            if (mask) f(bx, mask);
        };
        if (!m_exact) {
            for (int bx = x0; bx <= x1; bx += 4)
                deliver(bx, bx >= in0 && bx <= in1 ? 0xffffu : Coverage(t, bx, by));
            return;
        }
        // Each edge's value at the current block's corner; wrapping past the row's last block
        // is harmless.
        uint32_t corner[3];
        for (int e = 0; e < 3; ++e)
            corner[e] = uint32_t(t.ea[e] * x0 + t.eb[e] * by + t.ec[e]);
        // The blocks covered whole need no edges: they are walked on their own, the corners
        // stepped over them at once.
        const int w0 = std::max(in0, x0), w1 = std::min(in1, x1);
        const int split = w0 <= w1 ? w0 : x1 + 4;
        for (int bx = x0; bx <= x1; bx += 4) {
            if (bx == split) {
                const bool inBox = w0 >= t.minX && w1 + 3 <= t.maxX && !clipRows;
                for (int wx = w0; wx <= w1; wx += 4)
                    if (inBox)
                        f(wx, 0xffffu);
                    else
                        deliver(wx, 0xffffu);
                const uint32_t blocks = uint32_t((w1 - w0) / 4 + 1);
                for (int e = 0; e < 3; ++e)
                    corner[e] += m_step[e] * blocks;
                bx = w1;
                continue;
            }
            // A block wholly outside one edge is empty; when that edge falls to the right, so
            // is every block after it in the row.
            uint32_t outside = 0;
            for (int e = 0; e < 3; ++e)
                if (int32_t(corner[e] + m_best[e]) < 0) outside |= 1u << e;
            if (outside) {
                if (outside & m_falling) return;
                for (int e = 0; e < 3; ++e)
                    corner[e] += m_step[e];
                continue;
            }
            __m128i o0 = _mm_setzero_si128(), o1 = o0, o2 = o0, o3 = o0;
            for (int e = 0; e < 3; ++e) {
                const __m128i r0 = _mm_add_epi32(_mm_set1_epi32(int32_t(corner[e])), m_across[e]);
                const __m128i r1 = _mm_add_epi32(r0, m_down[e]);
                const __m128i r2 = _mm_add_epi32(r1, m_down[e]);
                o0 = _mm_or_si128(o0, r0);
                o1 = _mm_or_si128(o1, r1);
                o2 = _mm_or_si128(o2, r2);
                o3 = _mm_or_si128(o3, _mm_add_epi32(r2, m_down[e]));
            }
            for (int e = 0; e < 3; ++e)
                corner[e] += m_step[e];
            deliver(bx, coverage_detail::NonNegative(o0, o1, o2, o3));
        }
    }

  private:
    const TriSetup& m_t;
    bool m_exact = true;
    uint32_t m_falling = 0; // bit e: edge e does not rise to the right
    __m128i m_across[3], m_down[3];
    uint32_t m_best[3], m_step[3];
};

} // namespace bwd3d
