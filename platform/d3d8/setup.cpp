#include "setup.h"

#include <algorithm>
#include <cmath>

namespace bwd3d {

static int64_t FloorDiv16(int64_t v) {
    return v >= 0 ? v / 16 : -((-v + 15) / 16);
}

static int64_t CeilDiv16(int64_t v) {
    return -FloorDiv16(-v);
}

static bool Snap(float v, int64_t* out) {
    if (!(std::fabs(v) <= kMaxScreenCoord)) return false; // also refuses NaN
    *out = int64_t(std::lrint(double(v) * 16.0));
    return true;
}

bool SetupTriangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                   const SetupParams& params, TriSetup* out, float* planes) {
    const ScreenVertex* v[3] = {&a, &b, &c};
    int64_t X[3], Y[3];
    for (int i = 0; i < 3; ++i)
        if (!Snap(v[i]->x, &X[i]) || !Snap(v[i]->y, &Y[i])) return false;
    // Positive: clockwise on the screen (y grows downwards).
    int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
    if (area == 0) return false;
    if (params.cull == D3DCULL_CCW && area < 0) return false;
    if (params.cull == D3DCULL_CW && area > 0) return false;
    if (area < 0) {
        std::swap(v[1], v[2]);
        std::swap(X[1], X[2]);
        std::swap(Y[1], Y[2]);
        area = -area;
    }
    int64_t minX = std::min({X[0], X[1], X[2]}), maxX = std::max({X[0], X[1], X[2]});
    int64_t minY = std::min({Y[0], Y[1], Y[2]}), maxY = std::max({Y[0], Y[1], Y[2]});
    int64_t px0 = std::max<int64_t>(CeilDiv16(minX), params.clip.x0);
    int64_t px1 = std::min<int64_t>(FloorDiv16(maxX), params.clip.x1 - 1);
    int64_t py0 = std::max<int64_t>(CeilDiv16(minY), params.clip.y0);
    int64_t py1 = std::min<int64_t>(FloorDiv16(maxY), params.clip.y1 - 1);
    if (px0 > px1 || py0 > py1) return false;
    out->minX = int(px0);
    out->maxX = int(px1);
    out->minY = int(py0);
    out->maxY = int(py1);

    for (int e = 0; e < 3; ++e) {
        int i = e, j = (e + 1) % 3;
        int64_t dx = X[j] - X[i], dy = Y[j] - Y[i];
        // E(p) = dx * (p.y - y_i) - dy * (p.x - x_i): positive inside a clockwise triangle.
        int64_t A = -dy, B = dx;
        int64_t C = -(A * X[i] + B * Y[i]);
        // Top-left rule: pixel centres on a top or left edge belong to this triangle, those
        // on other edges to the neighbour.
        bool topLeft = dy < 0 || (dy == 0 && dx > 0);
        out->ea[e] = A * 16;
        out->eb[e] = B * 16;
        out->ec[e] = C + (topLeft ? 0 : -1);
    }

    // Planes in float over the snapped positions, relative to the first (reordered) vertex.
    double x0 = double(X[0]) / 16, y0 = double(Y[0]) / 16;
    double x1 = double(X[1]) / 16 - x0, y1 = double(Y[1]) / 16 - y0;
    double x2 = double(X[2]) / 16 - x0, y2 = double(Y[2]) / 16 - y0;
    double inv = 1.0 / (x1 * y2 - x2 * y1);
    out->x0 = float(x0);
    out->y0 = float(y0);
    auto plane = [&](double a0, double a1, double a2, float* base, float* ddx, float* ddy) {
        double d1 = a1 - a0, d2 = a2 - a0;
        *ddx = float((d1 * y2 - d2 * y1) * inv);
        *ddy = float((d2 * x1 - d1 * x2) * inv);
        *base = float(a0);
    };
    plane(v[0]->z, v[1]->z, v[2]->z, &out->z0, &out->zdx, &out->zdy);
    out->perspective = !(v[0]->q == v[1]->q && v[0]->q == v[2]->q);
    if (out->perspective) {
        plane(v[0]->q, v[1]->q, v[2]->q, &out->q0, &out->qdx, &out->qdy);
    } else {
        out->q0 = 1.f;
        out->qdx = out->qdy = 0.f;
    }
    // Flat shading takes the colour of the first vertex as the draw gave it.
    float firstQ = a.q;
    for (int k = 0; k < params.varyings; ++k) {
        float* p = planes + 3 * k;
        if (params.flatMask & (uint64_t(1) << k)) {
            float value = out->perspective ? a.var[k] : a.var[k] / firstQ;
            p[0] = value;
            p[1] = p[2] = 0.f;
            if (out->perspective) {
                // Keep it constant after the division by the interpolated q.
                p[0] = value * out->q0;
                p[1] = value * out->qdx;
                p[2] = value * out->qdy;
            }
            continue;
        }
        double s = out->perspective ? 1.0 : 1.0 / double(v[0]->q);
        plane(v[0]->var[k] * s, v[1]->var[k] * s, v[2]->var[k] * s, &p[0], &p[1], &p[2]);
    }
    return true;
}

} // namespace bwd3d
