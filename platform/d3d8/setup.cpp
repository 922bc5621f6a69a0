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
inline void Plane(double a0, double a1, double a2, __m128d ex, __m128d ey, __m128d inv, float* base,
                  float* d) {
    __m128d d1 = _mm_set1_pd(a1 - a0), d2 = _mm_set1_pd(a2 - a0);
    __m128d r = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(d1, ex), _mm_mul_pd(d2, ey)), inv);
    __m128 f = _mm_cvtpd_ps(r);
    _mm_storel_pi(reinterpret_cast<__m64*>(d), f);
    *base = float(a0);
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
    if (area < 0) {
        std::swap(v[1], v[2]);
        std::swap(X[1], X[2]);
        std::swap(Y[1], Y[2]);
        area = -area;
    }
    // The planes' determinant, x1 * y2 - x2 * y1 over the snapped positions below, is exactly
    // area / 256 in double (|area| < 2^40). The division is started here so that its latency
    // passes while the bounding box and the edges are worked out.
    const double invD = 1.0 / (double(area) * (1.0 / 256));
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
        bool any = false;
        for (int32_t y = py0; y <= py1 && !any; ++y)
            for (int32_t x = px0; x <= px1 && !any; ++x) {
                bool inside = true;
                for (int e = 0; e < 3; ++e)
                    inside &= out->ea[e] * x + out->eb[e] * y + out->ec[e] >= 0;
                any = inside;
            }
        if (!any) return false;
    }

    // Planes in double over the snapped positions, relative to the first (reordered) vertex.
    // Every figure here is exact in double: multiples of 1/16 well within 2^31.
    double x0 = double(X[0]) / 16, y0 = double(Y[0]) / 16;
    double x1 = double(X[1]) / 16 - x0, y1 = double(Y[1]) / 16 - y0;
    double x2 = double(X[2]) / 16 - x0, y2 = double(Y[2]) / 16 - y0;
    const __m128d inv = _mm_set1_pd(invD);
    const __m128d ex = _mm_set_pd(-x2, y2), ey = _mm_set_pd(x1, -y1);
    out->x0 = float(x0);
    out->y0 = float(y0);
    float d[2];
    Plane(v[0]->z, v[1]->z, v[2]->z, ex, ey, inv, &out->z0, d);
    out->zdx = d[0];
    out->zdy = d[1];
    out->perspective = !(v[0]->q == v[1]->q && v[0]->q == v[2]->q);
    if (out->perspective) {
        Plane(v[0]->q, v[1]->q, v[2]->q, ex, ey, inv, &out->q0, d);
        out->qdx = d[0];
        out->qdy = d[1];
    } else {
        out->q0 = 1.f;
        out->qdx = out->qdy = 0.f;
    }
    const int n = params.varyings;
    if (n == 0) return true;
    const float* v0 = v[0]->var;
    const float* v1 = v[1]->var;
    const float* v2 = v[2]->var;
    const uint64_t flat = params.flatMask;
    if (out->perspective) {
        for (int k = 0; k < n; ++k) {
            float* p = planes + 3 * k;
            if (flat & (uint64_t(1) << k)) {
                // Flat shading takes the first vertex's value as the draw gave it, kept
                // constant after the division by the interpolated q.
                float value = a.var[k];
                p[0] = value * out->q0;
                p[1] = value * out->qdx;
                p[2] = value * out->qdy;
                continue;
            }
            Plane(v0[k], v1[k], v2[k], ex, ey, inv, &p[0], &p[1]);
        }
    } else {
        float firstQ = a.q;
        double s = 1.0 / double(v[0]->q);
        for (int k = 0; k < n; ++k) {
            float* p = planes + 3 * k;
            if (flat & (uint64_t(1) << k)) {
                p[0] = a.var[k] / firstQ;
                p[1] = p[2] = 0.f;
                continue;
            }
            Plane(v0[k] * s, v1[k] * s, v2[k] * s, ex, ey, inv, &p[0], &p[1]);
        }
    }
    return true;
}

} // namespace bwd3d
