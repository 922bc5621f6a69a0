#include "setup.h"

#include <emmintrin.h>

#include <algorithm>

namespace bwd3d {

namespace {

// x and y of the three vertices in 1/16 pixel. A coordinate times 16 is exact in float within
// kMaxScreenCoord, and cvtps2dq rounds it to nearest-even as lrint does; false when any
// coordinate lies outside the fixed point's reach (NaN included).
inline bool Snap(const ScreenVertex* const v[3], int32_t X[3], int32_t Y[3]) {
    __m128 xy01 =
        _mm_loadh_pi(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(&v[0]->x))),
                     reinterpret_cast<const __m64*>(&v[1]->x));
    __m128 xy2 = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(&v[2]->x)));
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 limit = _mm_set1_ps(kMaxScreenCoord);
    // Unordered compares are false for NaN, so NaN fails the test like an outside value.
    __m128 in01 = _mm_cmple_ps(_mm_and_ps(xy01, absMask), limit);
    __m128 in2 = _mm_cmple_ps(_mm_and_ps(xy2, absMask), limit);
    if ((_mm_movemask_ps(in01) & 0xf) != 0xf || (_mm_movemask_ps(in2) & 0x3) != 0x3) return false;
    const __m128 sixteen = _mm_set1_ps(16.f);
    alignas(16) int32_t a[4], b[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(a), _mm_cvtps_epi32(_mm_mul_ps(xy01, sixteen)));
    _mm_store_si128(reinterpret_cast<__m128i*>(b), _mm_cvtps_epi32(_mm_mul_ps(xy2, sixteen)));
    X[0] = a[0];
    Y[0] = a[1];
    X[1] = a[2];
    Y[1] = a[3];
    X[2] = b[0];
    Y[2] = b[1];
    return true;
}

// The plane of one value over the triangle: d/dx = (d1 * y2 - d2 * y1) * inv and
// d/dy = (d2 * x1 - d1 * x2) * inv, with d1 = a1 - a0 and d2 = a2 - a0. With `ex` = (y2, -x2)
// and `ey` = (-y1, x1) both come out of one pair of lanes; adding a negated product is the same
// IEEE operation as subtracting it, so the figures are those of the scalar formula bit for bit.
// The base goes through double as the others do, so that even a signalling NaN comes out as
// the pair path below writes it.
inline void Plane(double a0, double a1, double a2, __m128d ex, __m128d ey, __m128d inv, float* base,
                  float* d) {
    __m128d d1 = _mm_set1_pd(a1 - a0), d2 = _mm_set1_pd(a2 - a0);
    __m128d r = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(d1, ex), _mm_mul_pd(d2, ey)), inv);
    __m128 f = _mm_cvtpd_ps(r);
    _mm_storel_pi(reinterpret_cast<__m64*>(d), f);
    *base = float(a0);
}

// The triangle's shape for the planes, each figure in both lanes, so that two values' planes
// come out of the same operations the one-value form above makes per lane.
struct PlaneFrame {
    __m128d y2, negY1, negX2, x1, inv;
};

// The planes of two values at once, a0..a2 holding them in their two lanes: the value at the
// origin, d/dx and d/dy of each, as (base, d/dx, d/dy) pairs: dx = d1 * y2 + d2 * -y1 and
// dy = d1 * -x2 + d2 * x1 lane by lane, then times inv, as Plane makes them.
struct PlanePair {
    __m128 base, dx, dy; // two floats each, in the low lanes
};

inline PlanePair Planes2(__m128d a0, __m128d a1, __m128d a2, const PlaneFrame& f) {
    const __m128d d1 = _mm_sub_pd(a1, a0), d2 = _mm_sub_pd(a2, a0);
    const __m128d dx = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(d1, f.y2), _mm_mul_pd(d2, f.negY1)), f.inv);
    const __m128d dy = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(d1, f.negX2), _mm_mul_pd(d2, f.x1)), f.inv);
    return {_mm_cvtpd_ps(a0), _mm_cvtpd_ps(dx), _mm_cvtpd_ps(dy)};
}

// Writes the two values' planes as six floats: base, d/dx, d/dy of the first, then the second.
inline void StorePair(const PlanePair& p, float* out) {
    const __m128 bx = _mm_unpacklo_ps(p.base, p.dx);                         // b0 dx0 b1 dx1
    const __m128 yb = _mm_shuffle_ps(p.dy, p.base, _MM_SHUFFLE(1, 1, 1, 0)); // dy0 dy1 b1 b1
    _mm_storeu_ps(out, _mm_shuffle_ps(bx, yb, _MM_SHUFFLE(2, 0, 1, 0)));     // b0 dx0 dy0 b1
    _mm_storel_pi(reinterpret_cast<__m64*>(out + 4),
                  _mm_unpacklo_ps(_mm_shuffle_ps(p.dx, p.dx, 1), _mm_shuffle_ps(p.dy, p.dy, 1)));
}

// Two consecutive floats widened to double.
inline __m128d Load2(const float* p) {
    return _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p))));
}

} // namespace

bool SetupTriangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                   const SetupParams& params, TriSetup* out, float* planes) {
    const ScreenVertex* v[3] = {&a, &b, &c};
    // Draws mostly walk their vertex array forwards (lists, strips, grids row by row), and a
    // vertex's first line is what setup reads: fetch the lines a few vertices on while this
    // triangle is worked out. A prefetch never faults, wherever the address lands.
    constexpr uintptr_t kAhead = 6 * sizeof(ScreenVertex);
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(&a) + kAhead));
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(&c) + kAhead));
    int32_t X[3], Y[3];
    if (!Snap(v, X, Y)) return false;
    // Positive: clockwise on the screen (y grows downwards).
    int64_t area = int64_t(X[1] - X[0]) * (Y[2] - Y[0]) - int64_t(X[2] - X[0]) * (Y[1] - Y[0]);
    if (area == 0) return false;
    if (params.cull == D3DCULL_CCW && area < 0) return false;
    if (params.cull == D3DCULL_CW && area > 0) return false;
    {
        // Counter-clockwise triangles turn clockwise by swapping their last two vertices. Both
        // windings come interleaved in a mesh seen from all sides, so the swap is made by
        // selects rather than a branch.
        const bool turn = area < 0;
        const int32_t x1 = X[1], x2 = X[2], y1 = Y[1], y2 = Y[2];
        X[1] = turn ? x2 : x1;
        X[2] = turn ? x1 : x2;
        Y[1] = turn ? y2 : y1;
        Y[2] = turn ? y1 : y2;
        v[1] = turn ? &c : &b;
        v[2] = turn ? &b : &c;
        area = turn ? -area : area;
    }
    // The planes' determinant, x1 * y2 - x2 * y1 over the snapped positions below, is exactly
    // area / 256 in double (|area| < 2^40). The division is started here so that its latency
    // passes while the bounding box and the edges are worked out.
    double invD = 1.0 / (double(area) * (1.0 / 256));
    // Keeps the compiler from sinking the division to its first use.
    asm("" : "+x"(invD));
    // Pixel centres covered lie in [ceil(min / 16), floor(max / 16)]; an arithmetic shift is
    // floor division by 16.
    int32_t minX = std::min({X[0], X[1], X[2]}), maxX = std::max({X[0], X[1], X[2]});
    int32_t minY = std::min({Y[0], Y[1], Y[2]}), maxY = std::max({Y[0], Y[1], Y[2]});
    int32_t px0 = std::max((minX + 15) >> 4, int32_t(params.clip.x0));
    int32_t px1 = std::min(maxX >> 4, int32_t(params.clip.x1 - 1));
    int32_t py0 = std::max((minY + 15) >> 4, int32_t(params.clip.y0));
    int32_t py1 = std::min(maxY >> 4, int32_t(params.clip.y1 - 1));
    if (px0 > px1 || py0 > py1) return false;
    out->minX = px0;
    out->maxX = px1;
    out->minY = py0;
    out->maxY = py1;

    for (int e = 0; e < 3; ++e) {
        int i = e, j = e == 2 ? 0 : e + 1;
        int32_t dx = X[j] - X[i], dy = Y[j] - Y[i];
        // E(p) = dx * (p.y - y_i) - dy * (p.x - x_i): positive inside a clockwise triangle.
        int64_t A = -dy, B = dx;
        int64_t C = -(A * X[i] + B * Y[i]);
        // Top-left rule: pixel centres on a top or left edge belong to this triangle, those
        // on other edges to the neighbour.
        bool topLeft = dy < 0 || (dy == 0 && dx > 0);
        out->ea[e] = A * 16;
        out->eb[e] = B * 16;
        out->ec[e] = C - (topLeft ? 0 : 1);
    }
    // A triangle whose box holds only a few pixel centres (far, finely tessellated meshes)
    // often covers none of them; such a triangle is dropped here, before its planes, with the
    // very test the rasteriser makes per pixel.
    if ((px1 - px0) <= 1 && (py1 - py0) <= 1) {
        // A centre is inside when no edge value has its sign bit set, so the OR of the three
        // values is negative exactly for a centre outside; the box's centres are all outside
        // when the AND of their ORs is. A box one pixel wide or high names its centres twice.
        const int64_t stepX = -int64_t(px1 - px0), stepY = -int64_t(py1 - py0); // 0 or all ones
        int64_t c00 = 0, c10 = 0, c01 = 0, c11 = 0;
        for (int e = 0; e < 3; ++e) {
            const int64_t c = out->ea[e] * px0 + out->eb[e] * py0 + out->ec[e];
            const int64_t ax = out->ea[e] & stepX, by = out->eb[e] & stepY;
            c00 |= c;
            c10 |= c + ax;
            c01 |= c + by;
            c11 |= c + ax + by;
        }
        if ((c00 & c10 & c01 & c11) < 0) return false;
    }

    // Planes in double over the snapped positions, relative to the first (reordered) vertex.
    // Every figure here is exact in double: multiples of 1/16 well within 2^31.
    double x0 = double(X[0]) / 16, y0 = double(Y[0]) / 16;
    double x1 = double(X[1]) / 16 - x0, y1 = double(Y[1]) / 16 - y0;
    double x2 = double(X[2]) / 16 - x0, y2 = double(Y[2]) / 16 - y0;
    out->x0 = float(x0);
    out->y0 = float(y0);
    const PlaneFrame frame{_mm_set1_pd(y2), _mm_set1_pd(-y1), _mm_set1_pd(-x2), _mm_set1_pd(x1),
                           _mm_set1_pd(invD)};
    // z and q sit side by side in a vertex: their planes come out as one pair.
    const PlanePair zq = Planes2(Load2(&v[0]->z), Load2(&v[1]->z), Load2(&v[2]->z), frame);
    alignas(16) float zqBase[4], zqDx[4], zqDy[4];
    _mm_store_ps(zqBase, zq.base);
    _mm_store_ps(zqDx, zq.dx);
    _mm_store_ps(zqDy, zq.dy);
    out->z0 = zqBase[0];
    out->zdx = zqDx[0];
    out->zdy = zqDy[0];
    out->perspective = !(v[0]->q == v[1]->q && v[0]->q == v[2]->q);
    if (out->perspective) {
        out->q0 = zqBase[1];
        out->qdx = zqDx[1];
        out->qdy = zqDy[1];
    } else {
        out->q0 = 1.f;
        out->qdx = out->qdy = 0.f;
    }
    const int n = params.varyings;
    if (n == 0) return true;
    const float* v0 = v[0]->var;
    const float* v1 = v[1]->var;
    const float* v2 = v[2]->var;
    const __m128d ex = _mm_set_pd(-x2, y2), ey = _mm_set_pd(x1, -y1);
    if (out->perspective) {
        int k = 0;
        for (; k + 2 <= n; k += 2)
            StorePair(Planes2(Load2(v0 + k), Load2(v1 + k), Load2(v2 + k), frame), planes + 3 * k);
        if (k < n)
            Plane(v0[k], v1[k], v2[k], ex, ey, frame.inv, &planes[3 * k], &planes[3 * k + 1]);
    } else {
        // Without perspective the values are taken back out of their multiplication by the
        // shared q, in double.
        const double s = 1.0 / double(v[0]->q);
        const __m128d s2 = _mm_set1_pd(s);
        int k = 0;
        for (; k + 2 <= n; k += 2)
            StorePair(Planes2(_mm_mul_pd(Load2(v0 + k), s2), _mm_mul_pd(Load2(v1 + k), s2),
                              _mm_mul_pd(Load2(v2 + k), s2), frame),
                      planes + 3 * k);
        if (k < n)
            Plane(v0[k] * s, v1[k] * s, v2[k] * s, ex, ey, frame.inv, &planes[3 * k],
                  &planes[3 * k + 1]);
    }
    // Flat varyings (the colours, under flat shading) take the first vertex's value as the
    // draw gave it, whatever the order set-up turned the vertices into.
    uint64_t flat = params.flatMask & (n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1);
    while (flat) {
        const int k = __builtin_ctzll(flat);
        flat &= flat - 1;
        float* p = planes + 3 * k;
        const float value = a.var[k];
        if (out->perspective) {
            // Kept constant after the division by the interpolated q.
            p[0] = value * out->q0;
            p[1] = value * out->qdx;
            p[2] = value * out->qdy;
        } else {
            p[0] = value / a.q;
            p[1] = p[2] = 0.f;
        }
    }
    return true;
}

} // namespace bwd3d
